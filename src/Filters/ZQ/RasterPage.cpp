/*
 * Checks a CUPS raster page header and reads the page's lines into a bottom-up RGB image whose
 * rows are padded to 4 bytes. Refusal must accept the header before ReadImage runs: its bounds
 * keep ReadImage's size products from overflowing and cap the allocation. Stride gives the row
 * pitch that both the size check and PlaceLine use. ReadImage fills the image one line at a time
 * through PlaceLine, optionally turned by 180 degrees.
 */
#include "RasterPage.h"

#include <cstdlib>
#include <cstring>

namespace RasterPage {

std::string Refusal(const cups_page_header2_t& header) {
    const uint32_t space = FieldNumber(header.cupsColorSpace);
    const uint32_t order = FieldNumber(header.cupsColorOrder);
    const bool rgb = space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_ADOBERGB;
    if (!rgb || header.cupsBitsPerColor != 8 || header.cupsBitsPerPixel != 24 || order != CUPS_ORDER_CHUNKED) {
        return "page is not 8-bit chunky RGB (colour space " + std::to_string(space) + ", " +
               std::to_string(header.cupsBitsPerColor) + " bits per colour, " +
               std::to_string(header.cupsBitsPerPixel) + " bits per pixel, colour order " + std::to_string(order) +
               ")";
    }
    const std::string size = std::to_string(header.cupsWidth) + " x " + std::to_string(header.cupsHeight);
    if (header.cupsWidth > kMaxSide || header.cupsHeight > kMaxSide ||
        static_cast<uint64_t>(Stride(header.cupsWidth)) * header.cupsHeight > kMaxImageBytes) {
        return "page of " + size + " pixels is too large to print";
    }
    // Writing 3ull makes the multiplication 64-bit, so 3 x width cannot wrap around in 32 bits.
    if (static_cast<uint64_t>(header.cupsBytesPerLine) < 3ull * header.cupsWidth) {
        return "raster lines of " + std::to_string(header.cupsBytesPerLine) + " bytes cannot hold " +
               std::to_string(header.cupsWidth) + " RGB pixels";
    }
    // Lines may be padded, but the filter and libcups each hold a line, and
    // libcups copies a repeated line whole: lines far beyond the pixels (up
    // to 4 GB in a few bytes of header) are refused like an oversized page.
    if (header.cupsBytesPerLine > 3ull * kMaxSide ||
        static_cast<uint64_t>(header.cupsBytesPerLine) * header.cupsHeight > kMaxImageBytes) {
        return "raster lines of " + std::to_string(header.cupsBytesPerLine) + " bytes are too long for " +
               std::to_string(header.cupsWidth) + " RGB pixels";
    }
    return {};
}

// Rounds 24 bits per pixel up to whole 32-bit words; for example, width 5 gives (120+31)/32*4 = 16
// bytes.
size_t Stride(uint32_t width) { return (static_cast<size_t>(width) * 24 + 31) / 32 * 4; }

void PlaceLine(uint8_t* image, uint32_t width, uint32_t height, uint32_t index, const uint8_t* line, bool halfTurn) {
    const size_t stride = Stride(width);
    if (!halfTurn) {
        // Only width*3 bytes are copied, so the row padding keeps its zero from calloc.
        std::memcpy(image + static_cast<size_t>(height - 1 - index) * stride, line, static_cast<size_t>(width) * 3);
        return;
    }
    // Turned: line index lands on row index, the top of the flipped bottom-up image, and pixel k
    // moves to column width-1-k.
    uint8_t* row = image + static_cast<size_t>(index) * stride;
    for (uint32_t k = 0; k < width; ++k) std::memcpy(row + static_cast<size_t>(width - 1 - k) * 3, line + k * 3, 3);
}

uint8_t* ReadImage(cups_raster_t* raster, const cups_page_header2_t& header, bool halfTurn,
                   const volatile sig_atomic_t* stop) {
    const size_t imageBytes = Stride(header.cupsWidth) * header.cupsHeight;
    // Asking for at least 1 byte keeps a zero-sized page's image non-null; the zeroed memory is
    // the black of unread rows.
    auto* image = static_cast<uint8_t*>(std::calloc(imageBytes > 0 ? imageBytes : 1, 1));
    auto* line = static_cast<uint8_t*>(std::calloc(header.cupsBytesPerLine > 0 ? header.cupsBytesPerLine : 1, 1));
    if (image == nullptr || line == nullptr) {
        std::free(image);
        std::free(line);
        return nullptr;
    }
    const auto stopped = [stop] { return stop != nullptr && *stop != 0; };
    // The first line is placed before the stop flag is checked. Later lines end on the flag or on
    // a zero return at the raster's end.
    if (header.cupsHeight > 0 && cupsRasterReadPixels(raster, line, header.cupsBytesPerLine) != 0) {
        PlaceLine(image, header.cupsWidth, header.cupsHeight, 0, line, halfTurn);
        for (uint32_t placed = 1; placed < header.cupsHeight && !stopped(); ++placed) {
            if (cupsRasterReadPixels(raster, line, header.cupsBytesPerLine) == 0) break;
            PlaceLine(image, header.cupsWidth, header.cupsHeight, placed, line, halfTurn);
        }
    }
    // Only the line buffer is freed here; the caller owns the image.
    std::free(line);
    return image;
}

}  // namespace RasterPage
