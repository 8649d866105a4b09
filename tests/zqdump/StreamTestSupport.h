// Building blocks of the zqdump tests: packets made with the project's own
// DeviceCmd, small hand-made plane bitmaps, a temporary folder and a PNG
// reader, so each test states only what it is about.
#pragma once

#include "PngRead.h"

#include "TempDir.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zqtest {

using Bytes = std::vector<uint8_t>;

// The bytes of a string, embedded NULs included.
Bytes B(const std::string& text);

// One packet as DeviceCmd builds it; an empty payload gives a header-only
// packet (length field of eight spaces). A null param leaves it blank.
Bytes Cmd(const char* name, const char* param, const Bytes& payload = {});

// The packets one after the other.
Bytes Join(const std::vector<Bytes>& parts);

// A plane bitmap as the printer takes it: 8-bit, identity grey palette,
// bottom row first, rows padded to four bytes (padding filled with 0xEE so a
// reader that forgets the stride shows it). value(x, yFromTop) gives pixels.
constexpr int kPpm300 = 11811;
constexpr int kPpm600 = 23622;
Bytes Bmp(int width, int height, const std::function<uint8_t(int x, int yFromTop)>& value, int yPpm = kPpm600);

using testsupport::TempDir;

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

using testsupport::PngPicture;
using testsupport::ReadPng;

}  // namespace zqtest
