// The simulated printer's input side: command packets cut out of the byte
// stream the host writes, however that stream is split into writes. A print
// arrives as a handful of small packets and three planes of several
// megabytes, each plane in many pieces; a query is one 32-byte write, or two
// pieces when the host splits it. The reader keeps whatever is incomplete
// until the next piece arrives.
//
// A header that cannot be a packet header means the stream is out of step
// (bytes lost, or a payload length that lied). The reader reports it once,
// then skips ahead to the next ESC 'P' that starts a well-formed header, as
// a printer must to ever understand its host again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zqsim {

struct CommandPacket {
    uint64_t offset = 0;    // of the packet's first byte in the whole stream
    std::string name;       // trailing spaces removed
    std::string param;      // trailing spaces removed; empty when blank
    bool hasPayload = false;             // false: the length field was 8 spaces
    std::vector<uint8_t> payload;
};

// One thing the reader found, in stream order: a packet, or (when `problem`
// is not empty) the point where the stream went out of step.
struct ReaderEvent {
    CommandPacket packet;
    std::string problem;
    bool IsPacket() const { return problem.empty(); }
};

class PacketReader {
public:
    static constexpr size_t kHeaderSize = 32;

    // Takes the next piece of the stream; appends every packet it completes,
    // and every loss of step, to events.
    void Feed(const uint8_t* data, size_t length, std::vector<ReaderEvent>& events);

    // Why a 32-byte header is not a plausible packet header; empty when it is.
    static std::string CheckHeader(const uint8_t* header);

private:
    void StartPacket(std::vector<ReaderEvent>& events);

    uint64_t received_ = 0;       // bytes fed so far, up to the current position
    std::vector<uint8_t> header_; // the header being collected (fewer than 32 bytes)
    uint64_t headerOffset_ = 0;   // stream offset of header_[0]
    bool outOfStep_ = false;      // a bad header was reported; searching for the next good one

    bool inPayload_ = false;
    size_t payloadLeft_ = 0;
    CommandPacket packet_;        // the packet whose payload is arriving
};

}  // namespace zqsim
