// A PNG read back with libpng, in the file's own layout (grey or RGB, no
// alpha added), so a test sees which kind of PNG was written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct PngPicture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;  // top row first
    std::string error;            // set (and width 0) when the file does not read
    uint8_t At(int x, int y, int channel = 0) const {
        return pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(channel)];
    }
};

PngPicture ReadPng(const std::filesystem::path& path);

}  // namespace testsupport
