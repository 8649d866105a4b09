// Tests of the filter's bitmap library: creating bitmaps over caller memory,
// releasing them, cubic resampling, and separating pictures into planes and
// merging them back.
#include "KstImgLib.h"
#include "BitmapTestSupport.h"
#include "KstImgLib_LinuxDef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace bitmaptest;

// Releases plane records (and a merged picture) on every path.
struct Planes {
    // Zero-initialised plane records; a separation fills them, and the destructor below releases
    // whatever they hold on every exit path.
    _tagBITMAPHANDLE rec[3]{};
    // Pointers to the three records, passed as the planes argument. A test may null an entry here
    // without losing the record, because the destructor frees through rec rather than through this
    // array.
    pBITMAPHANDLE array[3]{&rec[0], &rec[1], &rec[2]};
    Planes() = default;
    Planes(const Planes&) = delete;
    Planes& operator=(const Planes&) = delete;
    // Frees each record, including any still zeroed after a failed call or cleared by a test. This
    // relies on IL_FreeBitmap accepting an emptied record, as the Free tests check.
    ~Planes()
    {
        for (auto& r : rec) {
            IL_FreeBitmap(&r);
        }
    }
};

// Holds one record, such as a merge target, and frees it when the test scope ends, also after a
// failed assertion.
struct Owned {
    _tagBITMAPHANDLE bmp{};
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { IL_FreeBitmap(&bmp); }
};

// ---------------------------------------------------------------------------
// A plain transcription of the resampler, one sample at a time, for
// comparing the library against on small pictures. Returns tightly packed
// rows of newWidth * 3 bytes.
double Kernel(double d, bool& skip)
{
    // The piecewise cubic t³ − 2t² + 1 within one sample and −t³ + 5t² − 8t + 4 up to two. t * (d
    // * d) equals t³ because d² = t². At t = 0 the weight is 1, and at t = 1 and t = 2 it is 0. So
    // a sample on an exact pixel position copies that pixel.
    const double t = std::fabs(d);
    skip = false;
    if (t <= 1) {
        return t * (d * d) + (1 - 2 * (t * t));
    }
    // Example: at t = 1.5 this gives −3.375 + 11.25 − 12 + 4 = −0.125, the negative lobe that can
    // push a sum below 0 or above 255.
    if (t <= 2) {
        return -(t * t) * t + (5 * (t * t) - 8 * t + 4);
    }
    // Beyond two samples the tap contributes nothing, and the flag tells the caller to skip it
    // rather than add a zero.
    skip = true;
    return 0;
}

// Works in two passes, horizontal then vertical. Between them the values stay as doubles and are
// rounded only once at the end, so the library must keep that precision to match byte for byte.
std::vector<uint8_t> ReferenceResize(const std::vector<uint8_t>& src, int w, int h, int nw, int nh)
{
    // Source rows are padded, for example width 5 gives 16 bytes per row, so rows are addressed by
    // stride and not by w * 3.
    const size_t stride = Stride(24, w);
    // Horizontal pass output: nw columns for each of the h source rows, three channels each,
    // unrounded.
    std::vector<double> inter(static_cast<size_t>(nw) * h * 3, 0.0);
    for (int y = 0; y < h; ++y) {
        for (int j = 0; j < nw; ++j) {
            // Source position of output column j. Example: w = 2, nw = 4 gives x = 0, 0.5, 1, 1.5.
            const double x = (static_cast<double>(w) / nw) * j;
            const int x0 = static_cast<int>(std::trunc(x));
            // Four taps around the sample, from one pixel before the base pixel x0 to two after
            // it.
            for (int k = x0 - 1; k <= x0 + 2; ++k) {
                bool skip = false;
                const double weight = Kernel(k - x, skip);
                if (skip) {
                    continue;
                }
                // A tap outside the row reads the base pixel x0, not the nearest edge pixel;
                // OutsideTapsReadTheBasePixelNotTheEdge depends on this.
                const int at = (k < 0 || k >= w) ? x0 : k;
                for (int c = 0; c < 3; ++c) {
                    inter[(static_cast<size_t>(y) * nw + j) * 3 + c] += weight * src[y * stride + at * 3 + c];
                }
            }
        }
    }
    // Output rows are packed without padding, to compare with Packed().
    std::vector<uint8_t> out(static_cast<size_t>(nw) * nh * 3);
    for (int i = 0; i < nh; ++i) {
        // Source row position of output row i, scaled like the columns.
        const double y = (static_cast<double>(h) / nh) * i;
        const int y0 = static_cast<int>(std::trunc(y));
        for (int j = 0; j < nw; ++j) {
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int r = y0 - 1; r <= y0 + 2; ++r) {
                    bool skip = false;
                    const double weight = Kernel(r - y, skip);
                    if (skip) {
                        continue;
                    }
                    // The same out-of-range rule holds for rows: a tap above or below the picture
                    // reads row y0.
                    const int at = (r < 0 || r >= h) ? y0 : r;
                    v += weight * inter[(static_cast<size_t>(at) * nw + j) * 3 + c];
                }
                // Clamps to 0..255 and rounds halves up. Examples: 159.375 becomes 159, 286.875
                // becomes 255, and negative sums become 0.
                const int byte = v > 255 ? 255 : v < 0 ? 0 : static_cast<int>(std::trunc(v + 0.5));
                out[(static_cast<size_t>(i) * nw + j) * 3 + c] = static_cast<uint8_t>(byte);
            }
        }
    }
    return out;
}

// The picture's pixel bytes without row padding.
std::vector<uint8_t> Packed(const _tagBITMAPHANDLE& bmp)
{
    // Assumes a 24-bit picture: it copies Width * 3 bytes per row and skips the padding up to
    // BytesPerLine.
    std::vector<uint8_t> out;
    for (int y = 0; y < bmp.Height; ++y) {
        const uint8_t* row = bmp.Data + static_cast<size_t>(y) * bmp.BytesPerLine;
        out.insert(out.end(), row, row + static_cast<size_t>(bmp.Width) * 3);
    }
    return out;
}

// ===========================================================================
// IL_CreateBitmap

struct CreateCase {
    const char* what;
    int bitsPerPixel = 24;
    int colorOrder = IL_ORDER_BGR;
    bool palette = false;
    int width = 5;
    int height = 3;
    // kRecord is the size the library accepts; the other values test the record-size check.
    uint32_t recordSize = kRecord;
    int memoryKind = IL_MEMORY_USER;
    int rowLayout = IL_ROWS_BOTTOM_UP;
    bool data = true;
    // Negative or positive values claim a data size one byte short of or over the exact stride *
    // height.
    int64_t sizeOff = 0;  // added to the correct data size
    int result = IL_SUCCESS;
    int32_t stride = 0;      // expected on success
    // On success 24-bit pictures store BGR or RGB; IL_ORDER_GRAY on 24 bits is stored as
    // IL_ORDER_BGR, and 8-bit planes store 0.
    int32_t storedOrder = 0; // expected on success
};

TEST(KstImgLibCreate, ChecksRunInOrderAndFillTheRecord)
{
    // Cases that break more than one rule fix which check wins. Record size beats memory kind,
    // width and depth. Width 0 beats depth, and depth beats row layout. A palette on 24 bits beats
    // a bad colour order. An 8-bit plane needs IL_ORDER_GRAY and a palette.
    const CreateCase cases[] = {
        {.what = "24-bit BGR, width 5", .stride = 16, .storedOrder = IL_ORDER_BGR},
        {.what = "24-bit RGB kept", .colorOrder = IL_ORDER_RGB, .stride = 16, .storedOrder = IL_ORDER_RGB},
        {.what = "24-bit order 2 becomes 1", .colorOrder = IL_ORDER_GRAY, .stride = 16, .storedOrder = IL_ORDER_BGR},
        {.what = "24-bit width 1", .width = 1, .stride = 4, .storedOrder = IL_ORDER_BGR},
        {.what = "8-bit plane", .bitsPerPixel = 8, .colorOrder = IL_ORDER_GRAY, .palette = true, .stride = 8,
         .storedOrder = 0},
        {.what = "24-bit order 3", .colorOrder = 3, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "24-bit order -1", .colorOrder = -1, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "8-bit with order 0", .bitsPerPixel = 8, .colorOrder = IL_ORDER_RGB, .palette = true,
         .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "8-bit without palette", .bitsPerPixel = 8, .colorOrder = IL_ORDER_GRAY,
         .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "palette on 24-bit", .palette = true, .result = IL_ERROR_UNSUPPORTED_DEPTH},
        {.what = "palette wins over a bad order", .colorOrder = 7, .palette = true,
         .result = IL_ERROR_UNSUPPORTED_DEPTH},
        {.what = "1 bit", .bitsPerPixel = 1, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "16 bits", .bitsPerPixel = 16, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "32 bits", .bitsPerPixel = 32, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "48 bits", .bitsPerPixel = 48, .result = IL_ERROR_DEEP_COLOR},
        {.what = "64 bits", .bitsPerPixel = 64, .result = IL_ERROR_DEEP_COLOR},
        {.what = "4 bits", .bitsPerPixel = 4, .result = IL_ERROR_UNSUPPORTED_DEPTH},
        {.what = "depth checked before layout", .bitsPerPixel = 48, .rowLayout = 0, .result = IL_ERROR_DEEP_COLOR},
        {.what = "wrong record size", .recordSize = kRecord - 1, .result = IL_ERROR_RECORD_SIZE},
        {.what = "record size checked first", .bitsPerPixel = 48, .width = 0, .recordSize = kRecord + 8,
         .memoryKind = 1, .result = IL_ERROR_RECORD_SIZE},
        {.what = "memory kind 1", .memoryKind = 1, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "width 0 before depth", .bitsPerPixel = 48, .width = 0, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "height 0", .height = 0, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "rows top-down", .rowLayout = 0, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "no data", .data = false, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "data size one short", .sizeOff = -1, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "data size one over", .sizeOff = 1, .result = IL_ERROR_INVALID_PARAMETER},
        {.what = "8-bit data size one over", .bitsPerPixel = 8, .colorOrder = IL_ORDER_GRAY, .palette = true,
         .sizeOff = 1, .result = IL_ERROR_INVALID_PARAMETER},
    };

    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The exact data size the library demands: the padded stride times height, for example 16
        // * 3 = 48 for a 24-bit picture of width 5.
        const size_t bytes = Stride(c.bitsPerPixel, c.width) * static_cast<size_t>(c.height);
        // Eight spare bytes, so a case claiming one byte more than needed still points into
        // allocated memory.
        std::vector<uint8_t> pixels(bytes + 8);
        // Room for 256 palette entries of 4 bytes each.
        std::vector<uint8_t> palette(1024);

        _tagBITMAPHANDLE bmp;
        // A byte pattern that a valid creation would overwrite, so SameRecord can show whether a
        // failed call wrote anything.
        std::memset(&bmp, 0x5A, sizeof bmp);
        const _tagBITMAPHANDLE before = bmp;

        const int rc = IL_CreateBitmap(&bmp, c.recordSize, c.memoryKind, c.width, c.height, c.bitsPerPixel,
                                       c.colorOrder, c.palette ? palette.data() : nullptr, c.rowLayout,
                                       c.data ? pixels.data() : nullptr, static_cast<int64_t>(bytes) + c.sizeOff);
        // ASSERT stops the whole table at the first wrong code, because the later expectations
        // would be meaningless.
        ASSERT_EQ(rc, c.result);
        if (rc != IL_SUCCESS) {
            EXPECT_TRUE(SameRecord(bmp, before)) << "a failed creation must not touch the record";
            continue;
        }
        // Creation over caller memory takes no ownership, so Handle stays null and freeing must
        // not release the buffer.
        EXPECT_EQ(bmp.Handle, nullptr);
        EXPECT_EQ(bmp.Data, pixels.data());
        EXPECT_EQ(bmp.Palette, c.palette ? palette.data() : nullptr);
        EXPECT_EQ(bmp.Width, c.width);
        EXPECT_EQ(bmp.Height, c.height);
        EXPECT_EQ(bmp.BitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(bmp.BytesPerLine, c.stride);
        // 8-bit planes get 256 colours, and 24-bit pictures get 0.
        EXPECT_EQ(bmp.ColorCount, c.bitsPerPixel == 8 ? 256 : 0);
        EXPECT_EQ(bmp.ColorOrder, c.storedOrder);
        EXPECT_EQ(bmp.RowLayout, IL_ROWS_BOTTOM_UP);
        // DataSize is derived from the computed stride, not copied from the caller's argument. On
        // success they agree, since sizeOff is 0.
        EXPECT_EQ(bmp.DataSize, static_cast<int64_t>(c.stride) * c.height);
    }
}

TEST(KstImgLibCreate, NullRecordIsRejected)
{
    uint8_t pixels[16] = {};
    EXPECT_EQ(IL_CreateBitmap(nullptr, kRecord, IL_MEMORY_USER, 5, 1, 24, IL_ORDER_BGR, nullptr, IL_ROWS_BOTTOM_UP,
                              pixels, 16),
              IL_ERROR_INVALID_PARAMETER);
}

// ===========================================================================
// IL_FreeBitmap

TEST(KstImgLibFree, CallerMemoryStaysWithTheCaller)
{
    // malloc'd by the test and freed by the test: were the library to free it
    // too, the sanitizer (or the allocator) would report a double free.
    auto* pixels = static_cast<uint8_t*>(std::malloc(16 * 2));
    ASSERT_NE(pixels, nullptr);
    // 32 bytes is the stride of 16 for width 5 times 2 rows.
    std::memset(pixels, 0x11, 32);
    _tagBITMAPHANDLE bmp{};
    ASSERT_EQ(IL_CreateBitmap(&bmp, kRecord, IL_MEMORY_USER, 5, 2, 24, IL_ORDER_BGR, nullptr, IL_ROWS_BOTTOM_UP,
                              pixels, 32),
              IL_SUCCESS);

    // Clears the pointers but keeps the sizes, as the following checks show.
    IL_FreeBitmap(&bmp);

    EXPECT_EQ(bmp.Data, nullptr);
    EXPECT_EQ(bmp.Palette, nullptr);
    EXPECT_EQ(bmp.Handle, nullptr);
    EXPECT_EQ(bmp.Width, 5);
    EXPECT_EQ(bmp.Height, 2);
    EXPECT_EQ(bmp.BytesPerLine, 16);
    EXPECT_EQ(bmp.DataSize, 32);
    // The buffer is still valid after the release, because the library did not free caller memory.
    EXPECT_EQ(pixels[31], 0x11);  // still readable ...
    pixels[0] = 0x22;              // ... and writable
    EXPECT_EQ(pixels[0], 0x22);
    std::free(pixels);
}

TEST(KstImgLibFree, OwnedBlockIsReleasedAndSizesKept)
{
    // Ownership handed over as the image buffer does it: Handle set to the
    // block after creation. Not releasing it would show up as a leak.
    void* block = GlobalAlloc(0, 16 * 2);
    // The block comes from GlobalAlloc and its pixel pointer from GlobalLock, the same pair the
    // checks below compare Data with.
    ASSERT_NE(block, nullptr);
    _tagBITMAPHANDLE bmp{};
    ASSERT_EQ(IL_CreateBitmap(&bmp, kRecord, IL_MEMORY_USER, 5, 2, 24, IL_ORDER_RGB, nullptr, IL_ROWS_BOTTOM_UP,
                              GlobalLock(block), 32),
              IL_SUCCESS);
    // Setting Handle after a successful creation is what makes IL_FreeBitmap release the block.
    bmp.Handle = block;

    IL_FreeBitmap(&bmp);

    EXPECT_EQ(bmp.Handle, nullptr);
    EXPECT_EQ(bmp.Data, nullptr);
    EXPECT_EQ(bmp.Palette, nullptr);
    EXPECT_EQ(bmp.Width, 5);
    EXPECT_EQ(bmp.BitsPerPixel, 24);
    EXPECT_EQ(bmp.ColorOrder, IL_ORDER_RGB);

    // Handle is now null, so the second release finds nothing to free.
    IL_FreeBitmap(&bmp);  // an emptied record may be released again
    IL_FreeBitmap(nullptr);
}

// ===========================================================================
// IL_SizeBitmap

TEST(KstImgLibSize, SameSizeReproducesThePicture)
{
    // At equal size every sample lands on a pixel, where the kernel weighs it 1 and its neighbours
    // 0. The result must therefore equal the source, padding aside.
    for (const int order : {IL_ORDER_RGB, IL_ORDER_BGR}) {
        for (const int width : {1, 2, 5, 37}) {
            SCOPED_TRACE(testing::Message() << "order " << order << ", width " << width);
            Picture pic(width, 7, order, 100 + width);
            const std::vector<uint8_t> before = Packed(pic.bmp);
            ASSERT_EQ(IL_SizeBitmap(&pic.bmp, width, 7, IL_ROWS_BOTTOM_UP), IL_SUCCESS);
            EXPECT_EQ(Packed(pic.bmp), before);
            EXPECT_EQ(pic.bmp.ColorOrder, order);
        }
    }
}

// Enlarging width 1 to 9 puts every sample between 0 and 1. Taps -1, 1 and 2 fall outside the row
// and read pixel 0, so all four taps read one value and the weights sum to 1.
TEST(KstImgLibSize, WidthOneEnlargedRepeatsTheValue)
{
    Picture pic(1, 4, IL_ORDER_BGR, 7);
    ASSERT_EQ(IL_SizeBitmap(&pic.bmp, 9, 4, IL_ROWS_BOTTOM_UP), IL_SUCCESS);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(pic.bmp.Data[y * pic.bmp.BytesPerLine + x * 3 + c], pic.Row(y)[c])
                    << "row " << y << " column " << x << " byte " << c;
            }
        }
    }
}

// At x = 1.5 the taps read 0, 255, 255 and 255 with weights −0.125, 0.625, 0.625 and −0.125. That
// gives 286.875, which is clamped to 255.
TEST(KstImgLibSize, OutsideTapsReadTheBasePixelNotTheEdge)
{
    // Samples at x = 0, 0.5, 1, 1.5. At 0.5 the tap past the right edge reads
    // pixel 0 (value 0), so the sample is 255 * 0.625 rather than 128.
    uint8_t pixels[8] = {0, 0, 0, 255, 255, 255, 0, 0};
    _tagBITMAPHANDLE bmp{};
    ASSERT_EQ(IL_CreateBitmap(&bmp, kRecord, IL_MEMORY_USER, 2, 1, 24, IL_ORDER_BGR, nullptr, IL_ROWS_BOTTOM_UP,
                              pixels, 8),
              IL_SUCCESS);
    ASSERT_EQ(IL_SizeBitmap(&bmp, 4, 1, IL_ROWS_BOTTOM_UP), IL_SUCCESS);
    const uint8_t expected[4] = {0, 159, 255, 255};
    for (int x = 0; x < 4; ++x) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(bmp.Data[x * 3 + c], expected[x]) << "column " << x;
        }
    }
    IL_FreeBitmap(&bmp);
}

// Covers enlarging, reducing, mixed directions and a single pixel, all against the two-pass
// transcription above.
TEST(KstImgLibSize, MatchesPlainTranscriptionOfTheKernel)
{
    struct Target {
        int width, height;
    };
    const Target targets[] = {{18, 29}, {70, 11}, {5, 3}, {37, 46}, {111, 23}, {1, 1}};
    for (const Target& t : targets) {
        SCOPED_TRACE(testing::Message() << "37x23 -> " << t.width << "x" << t.height);
        Picture pic(37, 23, IL_ORDER_RGB, 2024);
        // The expectation is taken from pic.bytes before the call, since the resize replaces
        // pic.bmp's data but leaves that buffer as it was.
        const std::vector<uint8_t> expected = ReferenceResize(pic.bytes, 37, 23, t.width, t.height);

        ASSERT_EQ(IL_SizeBitmap(&pic.bmp, t.width, t.height, IL_ROWS_BOTTOM_UP), IL_SUCCESS);
        EXPECT_EQ(pic.bmp.Width, t.width);
        EXPECT_EQ(pic.bmp.Height, t.height);
        // The stride is recomputed for the new width, and DataSize follows from it.
        EXPECT_EQ(pic.bmp.BytesPerLine, static_cast<int32_t>(Stride(24, t.width)));
        EXPECT_EQ(pic.bmp.DataSize, static_cast<int64_t>(Stride(24, t.width)) * t.height);
        EXPECT_EQ(Packed(pic.bmp), expected);
    }
}

// Every failure here returns IL_ERROR_INVALID_PARAMETER, unlike creation, which distinguishes
// several codes.
TEST(KstImgLibSize, FailedChecksLeaveTheBitmapUnchanged)
{
    struct Case {
        const char* what;
        void (*spoil)(_tagBITMAPHANDLE&);
        int width, height, rowLayout;
    };
    const Case cases[] = {
        {"no data", [](_tagBITMAPHANDLE& b) { b.Data = nullptr; }, 10, 10, IL_ROWS_BOTTOM_UP},
        {"8 bits", [](_tagBITMAPHANDLE& b) { b.BitsPerPixel = 8; }, 10, 10, IL_ROWS_BOTTOM_UP},
        {"order 2", [](_tagBITMAPHANDLE& b) { b.ColorOrder = IL_ORDER_GRAY; }, 10, 10, IL_ROWS_BOTTOM_UP},
        {"empty source", [](_tagBITMAPHANDLE& b) { b.Width = 0; }, 10, 10, IL_ROWS_BOTTOM_UP},
        {"width 0", [](_tagBITMAPHANDLE&) {}, 0, 10, IL_ROWS_BOTTOM_UP},
        {"width -1", [](_tagBITMAPHANDLE&) {}, -1, 10, IL_ROWS_BOTTOM_UP},
        {"height 0", [](_tagBITMAPHANDLE&) {}, 10, 0, IL_ROWS_BOTTOM_UP},
        {"rows top-down", [](_tagBITMAPHANDLE&) {}, 10, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(6, 4, IL_ORDER_BGR, 3);
        const std::vector<uint8_t> pixels = pic.bytes;
        c.spoil(pic.bmp);
        // The snapshot is taken after spoiling, so the check covers the spoiled fields too.
        const _tagBITMAPHANDLE before = pic.bmp;
        EXPECT_EQ(IL_SizeBitmap(&pic.bmp, c.width, c.height, c.rowLayout), IL_ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(SameRecord(pic.bmp, before));
        // The caller's pixel buffer must be untouched as well as the record.
        EXPECT_EQ(pic.bytes, pixels);
    }
    EXPECT_EQ(IL_SizeBitmap(nullptr, 10, 10, IL_ROWS_BOTTOM_UP), IL_ERROR_INVALID_PARAMETER);
}

TEST(KstImgLibSize, ResultOwnsNewMemoryAndOwnedMemoryIsReplaced)
{
    // Over caller memory: the caller's buffer is left as it was and the
    // bitmap now owns a block of its own.
    Picture pic(8, 6, IL_ORDER_RGB, 9);
    const std::vector<uint8_t> pixels = pic.bytes;
    ASSERT_EQ(IL_SizeBitmap(&pic.bmp, 4, 12, IL_ROWS_BOTTOM_UP), IL_SUCCESS);
    // A non-null Handle shows the result lives in a block the bitmap now owns.
    EXPECT_NE(pic.bmp.Handle, nullptr);
    // Data is the locked pointer of that new block.
    EXPECT_EQ(pic.bmp.Data, GlobalLock(pic.bmp.Handle));
    EXPECT_EQ(pic.bytes, pixels);
    EXPECT_EQ(pic.bmp.BitsPerPixel, 24);
    EXPECT_EQ(pic.bmp.ColorOrder, IL_ORDER_RGB);
    EXPECT_EQ(pic.bmp.RowLayout, IL_ROWS_BOTTOM_UP);

    // Owned memory: resizing again releases the first result (a leak or a
    // double free would be reported by the sanitizer) and the picture equals
    // a direct resize of the intermediate result.
    const std::vector<uint8_t> first = Packed(pic.bmp);
    // Kept to show the second resize moves to a different block.
    void* firstHandle = pic.bmp.Handle;
    // The reference reads rows at Stride(24, 4), so the packed intermediate is copied back into
    // rows of that stride.
    std::vector<uint8_t> padded(Stride(24, 4) * 12);
    for (int y = 0; y < 12; ++y) {
        std::memcpy(padded.data() + y * Stride(24, 4), first.data() + y * 12, 12);
    }
    ASSERT_EQ(IL_SizeBitmap(&pic.bmp, 3, 5, IL_ROWS_BOTTOM_UP), IL_SUCCESS);
    EXPECT_NE(pic.bmp.Handle, nullptr);
    // The first result's block was released during this call; the sanitizer would report a leak or
    // a double free otherwise.
    EXPECT_NE(pic.bmp.Handle, firstHandle);
    EXPECT_EQ(pic.bmp.Palette, nullptr);
    EXPECT_EQ(Packed(pic.bmp), ReferenceResize(padded, 4, 12, 3, 5));
}

// ===========================================================================
// IL_ColorSeparateBitmap and IL_ColorMergeBitmap

TEST(KstImgLibSeparate, PlanesHoldBlueGreenRedWithIdentityPalettes)
{
    for (const int order : {IL_ORDER_BGR, IL_ORDER_RGB}) {
        SCOPED_TRACE(order == IL_ORDER_BGR ? "BGR" : "RGB");
        Picture pic(5, 3, order, 55);  // 24-bit stride 16, plane stride 8
        Planes planes;
        // Flags must be 0 and the record size kRecord; any other value is refused, as the later
        // table shows.
        ASSERT_EQ(IL_ColorSeparateBitmap(&pic.bmp, planes.array, kRecord, 0), IL_SUCCESS);

        // Plane 0 is blue: the first byte of a BGR pixel, the third of an RGB one.
        const int byteOfPlane[3] = {order == IL_ORDER_BGR ? 0 : 2, 1, order == IL_ORDER_BGR ? 2 : 0};
        for (int p = 0; p < 3; ++p) {
            const _tagBITMAPHANDLE& plane = planes.rec[p];
            SCOPED_TRACE(testing::Message() << "plane " << p);
            // Each plane gets its own block, freed by the Planes destructor.
            EXPECT_NE(plane.Handle, nullptr);
            EXPECT_EQ(plane.Data, GlobalLock(plane.Handle));
            EXPECT_EQ(plane.Width, 5);
            EXPECT_EQ(plane.Height, 3);
            EXPECT_EQ(plane.BitsPerPixel, 8);
            EXPECT_EQ(plane.BytesPerLine, 8);
            // 8 bytes per row times 3 rows.
            EXPECT_EQ(plane.DataSize, 24);
            EXPECT_EQ(plane.ColorCount, 256);
            EXPECT_EQ(plane.ColorOrder, 0);
            EXPECT_EQ(plane.RowLayout, IL_ROWS_BOTTOM_UP);
            ASSERT_EQ(plane.Palette, plane.Data + 24) << "palette right after the pixels, same block";
            for (int j = 0; j < 256; ++j) {
                for (int b = 0; b < 3; ++b) {
                    // An identity palette: bytes 0 to 2 of entry j all hold j, and the fourth byte
                    // of each entry is not checked.
                    ASSERT_EQ(plane.Palette[j * 4 + b], j) << "entry " << j;
                }
            }
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 5; ++x) {
                    // Plane rows use the plane stride of 8, while the source uses Row(y) with its
                    // own stride of 16.
                    EXPECT_EQ(plane.Data[y * 8 + x], pic.Row(y)[x * 3 + byteOfPlane[p]]) << y << "," << x;
                }
            }
        }
    }
}

TEST(KstImgLibSeparate, RoundTripKeepsEveryByte)
{
    // Widths 1..9 cover every amount of row padding in both kinds of rows.
    for (int width = 1; width <= 9; ++width) {
        for (const int order : {IL_ORDER_BGR, IL_ORDER_RGB}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " order " << order);
            Picture pic(width, 4, order, 300 + width);
            Planes planes;
            ASSERT_EQ(IL_ColorSeparateBitmap(&pic.bmp, planes.array, kRecord, 0), IL_SUCCESS);
            // The target starts as an empty record, and Owned frees the block the merge allocates.
            Owned merged;
            ASSERT_EQ(IL_ColorMergeBitmap(&merged.bmp, planes.array, kRecord, 0), IL_SUCCESS);

            EXPECT_NE(merged.bmp.Handle, nullptr);
            EXPECT_EQ(merged.bmp.Width, width);
            EXPECT_EQ(merged.bmp.Height, 4);
            EXPECT_EQ(merged.bmp.BitsPerPixel, 24);
            EXPECT_EQ(merged.bmp.BytesPerLine, pic.bmp.BytesPerLine);
            EXPECT_EQ(merged.bmp.DataSize, pic.bmp.DataSize);
            // The merge always writes blue first, whatever order the separated picture had.
            EXPECT_EQ(merged.bmp.ColorOrder, IL_ORDER_BGR);
            EXPECT_EQ(merged.bmp.RowLayout, IL_ROWS_BOTTOM_UP);

            // A BGR picture comes back byte for byte; an RGB one comes back as
            // the same colours in blue-first order.
            std::vector<uint8_t> expected = Packed(pic.bmp);
            if (order == IL_ORDER_RGB) {
                for (size_t i = 0; i < expected.size(); i += 3) {
                    // Swapping bytes 0 and 2 turns each RGB pixel into the BGR result.
                    std::swap(expected[i], expected[i + 2]);
                }
            }
            EXPECT_EQ(Packed(merged.bmp), expected);
        }
    }
}

TEST(KstImgLibMerge, PixelsPassThroughThePalettes)
{
    Picture pic(7, 5, IL_ORDER_BGR, 77);
    Planes planes;
    ASSERT_EQ(IL_ColorSeparateBitmap(&pic.bmp, planes.array, kRecord, 0), IL_SUCCESS);

    // Invert plane 0 through byte 0 of its palette and plane 2 through byte 2
    // of its own; plane 1's byte 0 is not the byte the merge reads.
    for (int j = 0; j < 256; ++j) {
        planes.rec[0].Palette[j * 4 + 0] = static_cast<uint8_t>(255 - j);
        // The merge reads plane 1 through byte 1, so zeroing byte 0 must leave green unchanged.
        planes.rec[1].Palette[j * 4 + 0] = 0;
        planes.rec[2].Palette[j * 4 + 2] = static_cast<uint8_t>(j / 2);
    }
    planes.rec[0].Palette[0 * 4 + 1] = 99;  // bytes 1 and 2 of plane 0 are unused
    Owned merged;
    ASSERT_EQ(IL_ColorMergeBitmap(&merged.bmp, planes.array, kRecord, 0), IL_SUCCESS);

    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            const uint8_t* src = pic.Row(y) + x * 3;
            const uint8_t* out = merged.bmp.Data + y * merged.bmp.BytesPerLine + x * 3;
            // Blue is inverted through plane 0's palette.
            EXPECT_EQ(out[0], 255 - src[0]);
            EXPECT_EQ(out[1], src[1]);
            // Red passes through plane 2's palette, which halves it.
            EXPECT_EQ(out[2], src[2] / 2);
        }
    }
}

TEST(KstImgLibMerge, LeavesTargetPaletteAndColorCountAlone)
{
    Picture pic(3, 2, IL_ORDER_BGR, 1);
    Planes planes;
    ASSERT_EQ(IL_ColorSeparateBitmap(&pic.bmp, planes.array, kRecord, 0), IL_SUCCESS);
    uint8_t foreign[4] = {};
    Owned merged;
    // A stack array: the merge must neither replace this pointer nor reset the count.
    merged.bmp.Palette = foreign;
    merged.bmp.ColorCount = 7;
    ASSERT_EQ(IL_ColorMergeBitmap(&merged.bmp, planes.array, kRecord, 0), IL_SUCCESS);
    EXPECT_EQ(merged.bmp.Palette, foreign);
    EXPECT_EQ(merged.bmp.ColorCount, 7);
}

TEST(KstImgLibMerge, ChecksRunInOrder)
{
    struct Case {
        const char* what;
        void (*spoil)(Planes&, pBITMAPHANDLE*&, uint32_t&, uint32_t&);
        int result;
    };
    // Derived order: record size comes first, then a null plane array, then a missing plane or
    // plane data (IL_ERROR_NO_BITMAP), and only then the flags and each plane's fields.
    const Case cases[] = {
        {"record size", [](Planes&, pBITMAPHANDLE*&, uint32_t& rs, uint32_t&) { rs = kRecord - 4; },
         IL_ERROR_RECORD_SIZE},
        {"record size before a missing plane",
         [](Planes& p, pBITMAPHANDLE*&, uint32_t& rs, uint32_t&) {
             rs = 0;
             p.array[1] = nullptr;
         },
         IL_ERROR_RECORD_SIZE},
        {"no plane array", [](Planes&, pBITMAPHANDLE*& a, uint32_t&, uint32_t&) { a = nullptr; },
         IL_ERROR_INVALID_PARAMETER},
        {"missing plane 2", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.array[2] = nullptr; },
         IL_ERROR_NO_BITMAP},
        {"plane 1 without data", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.rec[1].Data = nullptr; },
         IL_ERROR_NO_BITMAP},
        {"missing plane before flags",
         [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t& f) {
             f = 1;
             p.array[0] = nullptr;
         },
         IL_ERROR_NO_BITMAP},
        {"flags", [](Planes&, pBITMAPHANDLE*&, uint32_t&, uint32_t& f) { f = 1; }, IL_ERROR_INVALID_PARAMETER},
        {"plane 2 wider, same stride", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.rec[2].Width = 7; },
         IL_ERROR_INVALID_PARAMETER},
        {"plane 2 narrower",
         [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) {
             p.rec[2].Width = 4;  // stride 4 instead of 8 and a matching data size
             p.rec[2].BytesPerLine = 4;
             p.rec[2].DataSize = 12;
         },
         IL_ERROR_INVALID_PARAMETER},
        {"plane 1 shorter",
         [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) {
             p.rec[1].Height = 2;
             // Data size matches 2 rows of 8 bytes, so only the height differs.
             p.rec[1].DataSize = 16;
         },
         IL_ERROR_INVALID_PARAMETER},
        {"plane 1 is 24-bit", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.rec[1].BitsPerPixel = 24; },
         IL_ERROR_INVALID_PARAMETER},
        {"stride", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.rec[0].BytesPerLine = 16; },
         IL_ERROR_INVALID_PARAMETER},
        {"colour count", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.rec[2].ColorCount = 255; },
         IL_ERROR_INVALID_PARAMETER},
        {"no palette", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.rec[1].Palette = nullptr; },
         IL_ERROR_INVALID_PARAMETER},
        {"colour order", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.rec[0].ColorOrder = 1; },
         IL_ERROR_INVALID_PARAMETER},
        {"row layout differs", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.rec[2].RowLayout = 0; },
         IL_ERROR_INVALID_PARAMETER},
        {"data size", [](Planes& p, pBITMAPHANDLE*&, uint32_t&, uint32_t&) { p.rec[0].DataSize = 25; },
         IL_ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(5, 3, IL_ORDER_BGR, 5);
        Planes planes;
        ASSERT_EQ(IL_ColorSeparateBitmap(&pic.bmp, planes.array, kRecord, 0), IL_SUCCESS);
        // Spoiled fields must not keep the planes' blocks from being released.
        Planes saved;
        for (int p = 0; p < 3; ++p) {
            saved.rec[p] = planes.rec[p];
        }
        // A local copy that a case can null without touching planes.array.
        pBITMAPHANDLE* array = planes.array;
        uint32_t recordSize = kRecord;
        uint32_t flags = 0;
        c.spoil(planes, array, recordSize, flags);

        Owned merged;
        EXPECT_EQ(IL_ColorMergeBitmap(&merged.bmp, array, recordSize, flags), c.result);
        // A failed merge leaves the target as it was, empty.
        EXPECT_EQ(merged.bmp.Handle, nullptr);
        EXPECT_EQ(merged.bmp.Width, 0);

        for (int p = 0; p < 3; ++p) {
            // Clearing these records prevents a second release of the blocks that saved frees.
            planes.rec[p] = _tagBITMAPHANDLE{};  // released through `saved`
        }
    }
    Planes planes;
    EXPECT_EQ(IL_ColorMergeBitmap(nullptr, planes.array, kRecord, 0), IL_ERROR_INVALID_PARAMETER);
}

TEST(KstImgLibSeparate, ChecksRunBeforeAnythingIsAllocated)
{
    struct Case {
        const char* what;
        void (*spoil)(_tagBITMAPHANDLE&, Planes&, pBITMAPHANDLE*&, uint32_t&, uint32_t&);
        int result;
    };
    using B = _tagBITMAPHANDLE;
    using A = pBITMAPHANDLE*;
    // Unlike the merge, a missing plane pointer here returns IL_ERROR_INVALID_PARAMETER, and a
    // null Data is judged only after the record size.
    const Case cases[] = {
        {"flags", [](B&, Planes&, A&, uint32_t&, uint32_t& f) { f = 1; }, IL_ERROR_INVALID_PARAMETER},
        {"record size", [](B&, Planes&, A&, uint32_t& rs, uint32_t&) { rs = kRecord + 1; }, IL_ERROR_RECORD_SIZE},
        {"record size before no data",
         [](B& b, Planes&, A&, uint32_t& rs, uint32_t&) {
             rs = 1;
             b.Data = nullptr;
         },
         IL_ERROR_RECORD_SIZE},
        {"no data", [](B& b, Planes&, A&, uint32_t&, uint32_t&) { b.Data = nullptr; }, IL_ERROR_INVALID_PARAMETER},
        {"8 bits", [](B& b, Planes&, A&, uint32_t&, uint32_t&) { b.BitsPerPixel = 8; }, IL_ERROR_INVALID_PARAMETER},
        {"order 2", [](B& b, Planes&, A&, uint32_t&, uint32_t&) { b.ColorOrder = 2; }, IL_ERROR_INVALID_PARAMETER},
        {"no plane array", [](B&, Planes&, A& a, uint32_t&, uint32_t&) { a = nullptr; }, IL_ERROR_INVALID_PARAMETER},
        {"missing plane 2", [](B&, Planes& p, A&, uint32_t&, uint32_t&) { p.array[2] = nullptr; },
         IL_ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(5, 3, IL_ORDER_BGR, 5);
        Planes planes;
        pBITMAPHANDLE* array = planes.array;
        uint32_t recordSize = kRecord;
        uint32_t flags = 0;
        c.spoil(pic.bmp, planes, array, recordSize, flags);
        EXPECT_EQ(IL_ColorSeparateBitmap(&pic.bmp, array, recordSize, flags), c.result);
        // No plane record may be written when separation fails.
        for (const auto& rec : planes.rec) {
            EXPECT_TRUE(SameRecord(rec, _tagBITMAPHANDLE{})) << "a plane record was touched";
        }
        pic.bmp.Data = pic.bytes.data();  // so the picture can be released normally
    }
    Planes planes;
    // A null source record is refused like the other bad arguments.
    EXPECT_EQ(IL_ColorSeparateBitmap(nullptr, planes.array, kRecord, 0), IL_ERROR_INVALID_PARAMETER);
}

}  // namespace
