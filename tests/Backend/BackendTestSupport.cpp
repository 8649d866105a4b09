/*
 * Builds backend test streams by having DeviceCmd encode each packet and joining the bytes, splits
 * such streams back into packet offsets, and captures a run's messages through an open_memstream
 * FILE that Text and Lines read.
 */
#include "BackendTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "DeviceCmd.h"
#include "PlaneBmp.h"

namespace backendtest {

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Packet(const char* name, const char* param, const Bytes& payload) {
    DeviceCmd cmd;
    cmd.MakeCmd(name, param, payload.empty() ? -1 : int(payload.size()), payload.empty() ? nullptr : payload.data());
    // A length of zero or less means MakeCmd refused the packet, which fails the test.
    EXPECT_GT(cmd.length, 0) << "DeviceCmd refused " << name;
    Bytes bytes(cmd.buffer, cmd.buffer + cmd.length);
    cmd.Free();
    return bytes;
}

Bytes Packet(const char* name, const char* param, const std::string& payload) {
    return Packet(name, param, Bytes(payload.begin(), payload.end()));
}

Bytes SmallPrint(int rows, uint8_t shade) {
    const auto plane = [rows, shade](const char* which, uint8_t base) {
        return Packet("IMAGE", which,
                      testsupport::PlaneBmp(
                          1920, rows, [=](int x, int y) { return uint8_t(base + shade + 10 * y + x % 7); },
                          testsupport::kPixelsPerMetre300));
    };
    return Join({Packet("CNTRL", "CUTTER", "00000120"), Packet("CNTRL", "OVERCOAT", "00000022"),
                 Packet("CNTRL", "BUFFCNTRL", "00000001"), Packet("CNTRL", "PRINTSPEED", "00000010"),
                 Packet("IMAGE", "MULTICUT", "00000012"), plane("YPLANE", 200), plane("MPLANE", 100),
                 plane("CPLANE", 0), Packet("CNTRL", "START")});
}

std::vector<size_t> PacketStarts(const Bytes& stream) {
    std::vector<size_t> starts;
    size_t at = 0;
    // Bytes 24 to 31 of each 32-byte header hold the payload length in decimal, or eight spaces
    // for none. A tail shorter than a header ends the walk.
    while (at + 32 <= stream.size()) {
        starts.push_back(at);
        const std::string field(stream.begin() + long(at) + 24, stream.begin() + long(at) + 32);
        at += 32 + (field == "        " ? 0 : size_t(std::strtoul(field.c_str(), nullptr, 10)));
    }
    starts.push_back(at);
    return starts;
}

Messages::Messages() : file_(open_memstream(&buffer_, &size_)) {}

Messages::~Messages() {
    if (file_) std::fclose(file_);
    std::free(buffer_);
}

std::string Messages::Text() const {
    // open_memstream updates buffer_ and size_ only on flush, so the flush must come before they
    // are read.
    std::fflush(file_);
    return std::string(buffer_, size_);
}

std::vector<std::string> Messages::Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

}  // namespace backendtest
