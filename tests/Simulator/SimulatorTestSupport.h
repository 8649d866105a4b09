// The host's side of the simulated ZQ, for its tests: packets built with the
// project's own DeviceCmd, writes split the way the host splits them, replies
// read the way the host reads them, small plane bitmaps and whole prints,
// and a PNG reader to look at saved prints.
#pragma once

#include "PngRead.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SimulatedPrinter.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& text);
std::string S(const Bytes& bytes);
Bytes Join(const std::vector<Bytes>& parts);

// One packet as DeviceCmd builds it; an empty payload gives a header-only
// packet (length field of eight spaces).
Bytes Cmd(const char* name, const char* param, const Bytes& payload = {});
// A query as the status daemon sends it: header only, blank when param is null.
Bytes Query(const char* name, const char* param = nullptr);

// Hands bytes to the printer in pieces of `pieces(remaining)` bytes.
using Chunker = std::function<size_t(size_t remaining)>;
void Write(zqsim::SimulatedPrinter& printer, const Bytes& bytes, const Chunker& pieces);
// Pieces as the host's USB write makes them: everything when under 512
// bytes, otherwise all but 256, at most 65,536 (600 bytes go as 344 + 256).
size_t HostChunk(size_t remaining);
void Write(zqsim::SimulatedPrinter& printer, const Bytes& bytes);

// Everything the printer has queued, read `capacity` bytes at a time.
std::string ReadAll(zqsim::SimulatedPrinter& printer, size_t capacity = 4096);
// One reply read as the host does: 8 bytes, then as many as they announce.
struct HostRead {
    std::string header;
    std::string body;
};
HostRead ReadLikeHost(zqsim::SimulatedPrinter& printer);

// An 8-bit plane bitmap as the filter writes it: identity grey palette,
// bottom row first, rows padded to four bytes. value(x, yFromTop).
constexpr int kPpm300 = 11811;
constexpr int kPpm600 = 23622;
Bytes Bmp(int width, int height, const std::function<uint8_t(int x, int yFromTop)>& value, int yPpm = kPpm300);

// Distinct pictures per plane, so that a mix-up of planes shows.
uint8_t YellowValue(int x, int y);
uint8_t MagentaValue(int x, int y);
uint8_t CyanValue(int x, int y);

// The packets of one print as the filter sends them, small: 1920 dots
// across, `rows` lines.
Bytes Controls();   // CUTTER 120, OVERCOAT 22, BUFFCNTRL 1, PRINTSPEED 10
Bytes MultiCut(int value);
Bytes Plane(const char* param, int rows = 4, int yPpm = kPpm300);
Bytes Start();
// Controls, MULTICUT 12, the three planes, START.
Bytes GoodPrint(int rows = 4);

using testsupport::PngPicture;
using testsupport::ReadPng;

}  // namespace simtest
