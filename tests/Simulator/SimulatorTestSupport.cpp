/*
 * Builds host-side byte streams for simulated-printer tests and passes them through
 * zqsim::SimulatedPrinter. Cmd and Query wrap DeviceCmd packets as Bytes, Join concatenates them,
 * and GoodPrint puts controls, MULTICUT, three planes and START into one print. Write feeds
 * ReceiveFromHost in pieces a Chunker picks, and ReadAll and ReadLikeHost drain SendToHost.
 */
#include "PlaneBmp.h"
#include "SimulatorTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DeviceCmd.h"
#include "PacketFields.h"

namespace simtest {

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string S(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Cmd(const char* name, const char* param, const Bytes& payload) {
    DeviceCmd cmd(name, param, int(payload.size()), payload.empty() ? nullptr : payload.data());
    EXPECT_GT(cmd.length, 0) << "DeviceCmd refused " << name;
    // The packet is copied out before Free, since the returned bytes outlive cmd.
    Bytes bytes(cmd.buffer, cmd.buffer + cmd.length);
    cmd.Free();
    return bytes;
}

Bytes Query(const char* name, const char* param) {
    DeviceCmd cmd;
    EXPECT_EQ(cmd.MakeCmd(name, param, -1, nullptr), DeviceCmd::kOK) << name;
    Bytes bytes(cmd.buffer, cmd.buffer + cmd.length);
    cmd.Free();
    return bytes;
}

void Write(zqsim::SimulatedPrinter& printer, const Bytes& bytes, const Chunker& pieces) {
    size_t offset = 0;
    while (offset < bytes.size()) {
        // A chunker returning 0 still moves on by one byte, and no piece runs past the end of
        // bytes.
        const size_t piece = std::min(std::max<size_t>(1, pieces(bytes.size() - offset)), bytes.size() - offset);
        printer.ReceiveFromHost(bytes.data() + offset, piece);
        offset += piece;
    }
}

// Example: 70,000 bytes go as 65,536, then 4,208 (4,464 less 256), then the last 256.
size_t HostChunk(size_t remaining) { return std::min<size_t>(remaining < 512 ? remaining : remaining - 256, 65536); }

void Write(zqsim::SimulatedPrinter& printer, const Bytes& bytes) { Write(printer, bytes, HostChunk); }

std::string ReadAll(zqsim::SimulatedPrinter& printer, size_t capacity) {
    std::string all;
    std::vector<uint8_t> buffer(capacity);
    while (size_t got = printer.SendToHost(buffer.data(), capacity)) all.append(buffer.begin(), buffer.begin() + long(got));
    return all;
}

HostRead ReadLikeHost(zqsim::SimulatedPrinter& printer) {
    HostRead read;
    char header[8] = {};
    const size_t got = printer.SendToHost(reinterpret_cast<uint8_t*>(header), 8);
    read.header.assign(header, got);
    // A short header returns with an empty body and only the bytes that arrived in header.
    if (got != 8) return read;
    const int n = _TextToInt(header, 8);
    if (n <= 0) return read;
    // One SendToHost call fills the body; read.body keeps only what that call returned, which may
    // be fewer than n.
    std::vector<uint8_t> body(size_t(n), 0);
    read.body.assign(body.begin(), body.begin() + long(printer.SendToHost(body.data(), body.size())));
    return read;
}

Bytes Bmp(int width, int height, const std::function<uint8_t(int, int)>& value, int yPpm) {
    return testsupport::PlaneBmp(width, height, value, yPpm);
}

// With the default 4 rows the planes span 200–236, 100–136 and 0–36, so no two planes share a
// value.
uint8_t YellowValue(int x, int y) { return uint8_t(200 + 10 * y + x % 7); }
uint8_t MagentaValue(int x, int y) { return uint8_t(100 + 10 * y + x % 7); }
uint8_t CyanValue(int x, int y) { return uint8_t(10 * y + x % 7); }

Bytes Controls() {
    return Join({Cmd("CNTRL", "CUTTER", B("00000120")), Cmd("CNTRL", "OVERCOAT", B("00000022")),
                 Cmd("CNTRL", "BUFFCNTRL", B("00000001")), Cmd("CNTRL", "PRINTSPEED", B("00000010"))});
}

Bytes MultiCut(int value) {
    char digits[16];
    // 12 becomes "00000012", eight digits.
    std::snprintf(digits, sizeof digits, "%08d", value);
    return Cmd("IMAGE", "MULTICUT", B(digits));
}

Bytes Plane(const char* param, int rows, int yPpm) {
    const std::string p = param;
    // Any param other than YPLANE or MPLANE gets the cyan picture.
    const auto value = p == "YPLANE" ? YellowValue : p == "MPLANE" ? MagentaValue : CyanValue;
    return Cmd("IMAGE", param, Bmp(1920, rows, value, yPpm));
}

Bytes Start() { return Query("CNTRL", "START"); }

Bytes GoodPrint(int rows) {
    return Join({Controls(), MultiCut(12), Plane("YPLANE", rows), Plane("MPLANE", rows), Plane("CPLANE", rows),
                 Start()});
}


}  // namespace simtest
