/*
 * Writes test pages to a CUPS raster file through libcups. Each page gets a header at 300 dpi with
 * 8 bits per colour in chunked order. Then come up to linesWritten rows, built from the page's
 * colour function.
 */
#include "RasterFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport {

void WriteRaster(const std::string& path, const std::vector<RasterPageSpec>& pages) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (const auto& page : pages) {
        cups_page_header2_t header{};
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsBitsPerColor = 8;
        header.cupsBitsPerPixel = page.bitsPerPixel;
        // A page 5 pixels wide at 24 bits takes 5 * 24 / 8 = 15 bytes a line.
        header.cupsBytesPerLine = page.width * page.bitsPerPixel / 8;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        header.cupsColorSpace = page.colourSpace;
        // This gives 3 colours at 24 bits and 1 at 8 bits.
        header.cupsNumColors = page.bitsPerPixel / 8;
        header.NumCopies = page.copies;
        header.HWResolution[0] = 300;
        header.HWResolution[1] = 300;
        // PageSize is in points: 1200 pixels at 300 dpi gives 1200 * 72 / 300 = 288.
        header.PageSize[0] = page.width * 72 / 300;
        header.PageSize[1] = page.height * 72 / 300;
        cupsRasterWriteHeader2(raster, &header);
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        // linesWritten defaults to ~0u, which caps at height. A smaller value writes fewer rows
        // than the header declares, so the page ends early.
        const unsigned lines = std::min(page.linesWritten, page.height);
        for (unsigned y = 0; y < lines; ++y) {
            for (unsigned x = 0; x < page.width; ++x) {
                // The colour is packed as 0xRRGGBB. A 24-bit line stores red, green, blue, and an
                // 8-bit line keeps only the low byte.
                const uint32_t c = page.colour(x, y);
                if (page.bitsPerPixel == 24) {
                    line[x * 3] = static_cast<uint8_t>(c >> 16);
                    line[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
                    line[x * 3 + 2] = static_cast<uint8_t>(c);
                } else {
                    line[x] = static_cast<uint8_t>(c);
                }
            }
            cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine);
        }
    }
    cupsRasterClose(raster);
    ::close(fd);
}

}  // namespace testsupport
