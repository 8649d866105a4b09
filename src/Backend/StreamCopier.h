// Carries the filter's command stream to the printer, byte for byte and in
// order, while following its packets: each one is a 32-byte header (ESC 'P',
// a 6-byte command name, a 16-byte parameter, an 8-digit payload length or 8
// spaces) and its payload.
//
// Following the packets is what keeps the printer in step with its host.
// The printer reads its input as packets too; if it ever got half a packet
// it would take whatever comes next (the next job, or the status daemon's
// questions) as the rest of that packet's payload. So:
// - a header is checked whole before any byte of it is sent, and a stream
//   with a header that cannot be one stops right there (damaged input);
// - a cancelled job stops at a packet boundary: a packet already begun is
//   completed from the input already read, and beyond that with zero bytes
//   (no CNTRL START follows, so the unfinished print never starts);
// - input that ends inside a payload is completed the same way.
// Every CNTRL START packet sent is one print, reported as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PacketHeader.h"

namespace backend {

using ::CheckPacketHeader;
using ::kPacketHeaderSize;
using ::PacketHeader;

// Where the stream comes from.
class ByteSource {
public:
    static constexpr long kInterrupted = -2;  // a signal came: look at the cancel flag, then read again
    virtual ~ByteSource() = default;
    // Up to capacity bytes; 0 at the end of the input; -1 when it cannot be read.
    virtual long Read(uint8_t* buffer, size_t capacity) = 0;
};

// Where it goes.
class ByteSink {
public:
    enum class Result { kSent, kPrinterGone, kFailed };
    virtual ~ByteSink() = default;
    // Sends all of it, or says why not.
    virtual Result Write(const uint8_t* data, size_t size) = 0;
};

struct CopyResult {
    enum class Status {
        kComplete,         // the whole input was sent
        kCancelled,        // stopped at a packet boundary on request
        kDamagedInput,     // the input is not a command stream from here on
        kUnreadableInput,  // reading the input failed
        kPrinterGone,      // the printer went away
        kWriteFailed,      // the printer stopped taking data
    };
    Status status = Status::kComplete;
    int prints = 0;          // CNTRL START packets sent
    uint64_t bytesSent = 0;  // input bytes sent, not counting padding
    uint64_t padding = 0;    // zero bytes sent to complete a packet
    std::string problem;     // what was wrong with the input, for the log
};

class StreamCopier {
public:
    // Reads the input this many bytes at a time.
    static constexpr size_t kBlockSize = 256 * 1024;

    // cancelled is asked before every write; printSent is called with the
    // running print number (1, 2, ...) as each CNTRL START has been sent.
    StreamCopier(ByteSource& source, ByteSink& sink, std::function<bool()> cancelled,
                 std::function<void(int)> printSent);

    // Copies the input to its end (or until it stops); may be called again
    // for another copy of a file, continuing the print count.
    CopyResult Run();

    // Called whenever the printer has been sent whole packets only and the
    // next one is about to begin: the one moment the printer may be asked
    // something in the middle of a job.
    void SetBetweenPackets(std::function<void()> hook) { betweenPackets_ = std::move(hook); }

private:
    enum class Step { kContinue, kStop };
    Step SendPacketBytes(const uint8_t* data, size_t size, CopyResult& result);
    // Completes the packet under way from `available` (bytes already read),
    // then with zeros.
    void FinishPacket(const uint8_t* available, size_t size, CopyResult& result);
    bool Send(const uint8_t* data, size_t size, CopyResult& result);
    CopyResult Finish(CopyResult& result);

    ByteSource& source_;
    ByteSink& sink_;
    std::function<bool()> cancelled_;
    std::function<void(int)> printSent_;
    std::function<void()> betweenPackets_;
    int prints_ = 0;

    uint8_t header_[kPacketHeaderSize] = {};
    size_t headerFill_ = 0;       // bytes of a header split between reads, collected here
    uint64_t packetLeft_ = 0;     // bytes of the current packet (header and payload) not yet sent
    bool packetIsStart_ = false;  // the current packet is CNTRL START
    bool midPacket_ = false;      // part of the current packet has been sent
    uint64_t offset_ = 0;         // input offset of the next packet's header
    std::vector<uint8_t> block_;
};

}  // namespace backend
