/*
 * Builds an 8-bit BMP in memory: a 14-byte file header, a 40-byte info header, a 256-entry grey
 * palette from offset 54, zero bytes up to offset 1088, then the pixel rows. Put16 and Put32 store
 * little-endian fields into the zero-filled buffer, and PlaneBmp takes each pixel from the
 * caller's function.
 */
#include "PlaneBmp.h"

namespace testsupport {

namespace {
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
}  // namespace

std::vector<uint8_t> PlaneBmp(int width, int height, const std::function<uint8_t(int, int)>& value,
                              int yPixelsPerMetre) {
    // Rows round up to a multiple of four bytes: width 5 gives (5 + 3) / 4 * 4 = 8.
    const size_t stride = (size_t(width) + 3) / 4 * 4;
    const size_t pixelBytes = stride * size_t(height);
    std::vector<uint8_t> b(1088 + pixelBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, 1088);
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, 8);
    Put32(b, 34, uint32_t(pixelBytes));
    // Only the vertical resolution comes from the caller.
    Put32(b, 38, kPixelsPerMetre300);
    Put32(b, 42, uint32_t(yPixelsPerMetre));
    Put32(b, 46, 256);
    Put32(b, 50, 256);
    for (int i = 0; i < 256; ++i) {
        const size_t at = 54 + size_t(i) * 4;
        // Entry i is grey i in blue, green and red; its fourth byte stays 0.
        b[at] = b[at + 1] = b[at + 2] = uint8_t(i);
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &b[1088 + size_t(height - 1 - y) * stride];  // bottom row first
        // Bytes past the width are padding.
        for (size_t x = 0; x < stride; ++x) row[x] = x < size_t(width) ? value(int(x), y) : 0xEE;
    }
    return b;
}

}  // namespace testsupport
