// CUPS raster files written through libcups, for tests that feed the filter
// pages of exactly known content.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// One raster page: size, copies, and the colour of pixel (x, y from the top).
struct RasterPageSpec {
    unsigned width = 4;
    unsigned height = 4;
    unsigned copies = 1;
    std::function<uint32_t(unsigned, unsigned)> colour = [](unsigned, unsigned) { return 0x808080u; };
    unsigned linesWritten = ~0u;  // fewer than height: the raster ends early
    // Overrides for refused pages.
    cups_cspace_t colourSpace = CUPS_CSPACE_RGB;
    unsigned bitsPerPixel = 24;
};

// Writes pages as a CUPS raster file through libcups.
void WriteRaster(const std::string& path, const std::vector<RasterPageSpec>& pages);

}  // namespace testsupport
