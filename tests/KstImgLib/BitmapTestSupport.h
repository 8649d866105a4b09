// Helpers shared by the bitmap library's tests: record comparison, random
// pixels, and 24-bit pictures over test-owned memory.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "KstImgLib.h"

namespace bitmaptest {

constexpr uint32_t kRecord = sizeof(_tagBITMAPHANDLE);

// Rows are padded to 4 bytes.
inline size_t Stride(int bitsPerPixel, int width) { return ((static_cast<size_t>(bitsPerPixel) * width + 31) / 32) * 4; }

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(byte(gen));
    }
    return v;
}

// Member by member: a record's padding bytes need not survive a copy.
inline bool SameRecord(const _tagBITMAPHANDLE& a, const _tagBITMAPHANDLE& b)
{
    return a.Handle == b.Handle && a.Data == b.Data && a.Width == b.Width && a.Height == b.Height &&
           a.BitsPerPixel == b.BitsPerPixel && a.BytesPerLine == b.BytesPerLine && a.ColorCount == b.ColorCount &&
           a.Palette == b.Palette && a.RowLayout == b.RowLayout && a.ColorOrder == b.ColorOrder &&
           a.DataSize == b.DataSize;
}

// A 24-bit picture over test-owned memory, row padding included (random
// unless the pixels are given), so that a read or write of padding shows.
// Whatever the bitmap ends up owning (after a resize) is released at the
// end; the test's own buffer is never handed to the library to free.
struct Picture {
    int width;
    int height;
    size_t stride;  // of `bytes`, whatever the bitmap later becomes
    std::vector<uint8_t> bytes;
    _tagBITMAPHANDLE bmp{};

    Picture(int w, int h, int order, std::vector<uint8_t> data)
        : width(w), height(h), stride(Stride(24, w)), bytes(std::move(data))
    {
        EXPECT_EQ(bytes.size(), stride * h);
        EXPECT_EQ(IL_CreateBitmap(&bmp, kRecord, IL_MEMORY_USER, w, h, 24, order, nullptr, IL_ROWS_BOTTOM_UP,
                                  bytes.data(), static_cast<int64_t>(bytes.size())),
                  IL_SUCCESS);
    }
    Picture(int w, int h, int order, uint32_t seed) : Picture(w, h, order, RandomBytes(Stride(24, w) * h, seed)) {}
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { IL_FreeBitmap(&bmp); }

    const uint8_t* Row(int y) const { return bytes.data() + static_cast<size_t>(y) * stride; }
    uint8_t* Pixel(int x, int y) { return bytes.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3; }
};

}  // namespace bitmaptest
