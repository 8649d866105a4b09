// What the backend's tests share: small command streams built with the
// project's own packet code (prints the simulated ZQ accepts), the messages
// a run wrote for CUPS, and input files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace backendtest {

using Bytes = std::vector<uint8_t>;

Bytes Join(const std::vector<Bytes>& parts);
// One packet as DeviceCmd builds it; no payload: length field of 8 spaces.
Bytes Packet(const char* name, const char* param, const std::string& payload = {});
Bytes Packet(const char* name, const char* param, const Bytes& payload);
// A whole print the printer accepts: controls, IMAGE MULTICUT, three small
// planes (1920 dots across, `rows` lines; `shade` tells prints apart) and
// CNTRL START.
Bytes SmallPrint(int rows = 4, uint8_t shade = 0);
// Offsets where each packet of a stream begins, and the stream's end.
std::vector<size_t> PacketStarts(const Bytes& stream);

// Collects what a run writes for CUPS (standard error of a backend).
class Messages {
public:
    Messages();
    ~Messages();
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;

    FILE* file() const { return file_; }
    std::string Text() const;
    // The lines that begin with prefix (e.g. "STATE:"), in order.
    std::vector<std::string> Lines(const std::string& prefix) const;

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* file_ = nullptr;
};

}  // namespace backendtest
