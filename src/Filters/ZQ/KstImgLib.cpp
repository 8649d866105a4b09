// The filter's bitmap library: creation, release and cubic resampling of
// 24-bit pictures, their separation into (and merging from) three 8-bit
// planes with palettes, tone curves on the planes' palettes, and the chroma
// change and 3 x 3 sharpen filter on 24-bit pictures.
//
// Every function validates before it touches anything, so a failure always
// leaves the caller's records as they were (apart from the documented
// clean-up of half-made planes).
#include "KstImgLib.h"

#include "KstImgLib_LinuxDef.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

constexpr uint32_t kRecordSize = sizeof(_tagBITMAPHANDLE);
constexpr int kPaletteEntries = 256;
constexpr size_t kPaletteBytes = kPaletteEntries * 4;
constexpr size_t kWindowRows = 4;  // intermediate rows the resampler keeps

// Row stride recorded in a bitmap: rows padded to a multiple of 4 bytes,
// computed in unsigned 32-bit arithmetic.
uint32_t Stride32(uint32_t bitsPerPixel, uint32_t width)
{
    return ((bitsPerPixel * width + 31u) / 32u) * 4u;
}

// The same stride for sizing memory: 64-bit, so widths near INT32_MAX cannot
// wrap into a small allocation. For every width whose rows fit in 32 bits the
// two agree.
uint64_t Stride64(uint32_t bitsPerPixel, int32_t width)
{
    return ((uint64_t{bitsPerPixel} * static_cast<uint64_t>(width) + 31u) / 32u) * 4u;
}

// a * b as a size_t, or false when the product does not fit.
bool MulSize(uint64_t a, uint64_t b, size_t& product)
{
    uint64_t p = 0;
    if (__builtin_mul_overflow(a, b, &p) || p > std::numeric_limits<size_t>::max()) {
        return false;
    }
    product = static_cast<size_t>(p);
    return true;
}

// ColorOrder is only ever 0 (RGB) or 1 (BGR) on a 24-bit picture; comparing
// unsigned also turns away negative values.
bool IsPictureOrder(int32_t colorOrder) { return static_cast<uint32_t>(colorOrder) <= IL_ORDER_BGR; }

// Takes and locks a block; null (and nothing held) when either step fails.
uint8_t* AllocLocked(size_t size, HGLOBAL& block)
{
    block = GlobalAlloc(0, size);
    if (block == nullptr) {
        return nullptr;
    }
    auto* data = static_cast<uint8_t*>(GlobalLock(block));
    if (data == nullptr) {
        GlobalFree(block);
        block = nullptr;
    }
    return data;
}

// ---------------------------------------------------------------------------
// Cubic convolution, kernel coefficient -1.
//
// The weights are written exactly as the kernel is defined (t * d^2,
// t^2 * t, 5 * t^2, ...) and must not be regrouped: another grouping rounds
// differently and can move a sample across a rounding boundary, which
// changes output bytes.
bool CubicWeight(double d, double& weight)
{
    const double t = std::fabs(d);
    const double t2 = t * t;
    if (t <= 1.0) {
        weight = t * (d * d) + (1.0 - 2.0 * t2);
        return true;
    }
    if (t <= 2.0) {
        weight = -t2 * t + (5.0 * t2 - 8.0 * t + 4.0);
        return true;
    }
    return false;  // outside the kernel's support: the tap does not count
}

// The taps of one output column (or row). The weights depend only on the
// output position, so they are worked out once per column and once per row
// instead of once per sample.
struct Taps {
    size_t offset[4];  // where each tap reads, already scaled to the data's layout
    double weight[4];
    int count;         // taps within the kernel's support, in ascending order
};

// Positions in the source are scale * i with no half-pixel offset, so output
// 0 samples source 0 exactly. The taps are the four source positions around
// trunc(x); one outside the picture reads the pixel at trunc(x) itself, not
// the nearest edge pixel. `unit` converts a source index into the offset the
// pass reads at: 3 values per pixel horizontally, 1 (the row number itself)
// vertically.
bool BuildTaps(int32_t sourceSize, int32_t newSize, size_t unit, std::unique_ptr<Taps[]>& table)
{
    table.reset(new (std::nothrow) Taps[static_cast<size_t>(newSize)]);
    if (!table) {
        return false;
    }
    const double scale = static_cast<double>(sourceSize) / static_cast<double>(newSize);
    for (int32_t i = 0; i < newSize; ++i) {
        const double x = scale * static_cast<double>(i);
        const int64_t x0 = static_cast<int64_t>(x);  // x >= 0: the cast truncates
        // x < sourceSize always holds; the guard only protects the read.
        const int64_t home = x0 < sourceSize ? x0 : sourceSize - 1;
        Taps& taps = table[static_cast<size_t>(i)];
        taps.count = 0;
        for (int64_t k = x0 - 1; k <= x0 + 2; ++k) {
            double w = 0.0;
            if (!CubicWeight(static_cast<double>(k) - x, w)) {
                continue;
            }
            const int64_t at = (k >= 0 && k < sourceSize) ? k : home;
            taps.offset[taps.count] = static_cast<size_t>(at) * unit;
            taps.weight[taps.count] = w;
            ++taps.count;
        }
    }
    return true;
}

// Clamps a sum to a byte and rounds it: above 255 -> 255, below 0 -> 0,
// otherwise trunc(v + 0.5). Clamping first gives the same bytes (255.5 and
// 0.5 truncate to 255 and 0) and lets the compiler use min/max instead of
// branches.
inline uint8_t ToByte(double v)
{
    double c = v < 0.0 ? 0.0 : v;
    c = c > 255.0 ? 255.0 : c;
    return static_cast<uint8_t>(static_cast<int>(c + 0.5));
}

// Horizontal pass over one source row: `row` holds the row's bytes as
// doubles, `out` receives newWidth pixels of three unclamped sums.
void ResampleRow(const double* row, const Taps* columns, int32_t newWidth, double* out)
{
    for (int32_t j = 0; j < newWidth; ++j, out += 3) {
        const Taps& c = columns[j];
        double s0 = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
        if (c.count == 4) {
            // The taps around trunc(x) lie at distances 1 + f, f, 1 - f and
            // 2 - f (0 <= f < 1), all within the kernel's support, so this
            // is the path actually taken.
            const double* p0 = row + c.offset[0];
            const double* p1 = row + c.offset[1];
            const double* p2 = row + c.offset[2];
            const double* p3 = row + c.offset[3];
            s0 += c.weight[0] * p0[0];
            s1 += c.weight[0] * p0[1];
            s2 += c.weight[0] * p0[2];
            s0 += c.weight[1] * p1[0];
            s1 += c.weight[1] * p1[1];
            s2 += c.weight[1] * p1[2];
            s0 += c.weight[2] * p2[0];
            s1 += c.weight[2] * p2[1];
            s2 += c.weight[2] * p2[2];
            s0 += c.weight[3] * p3[0];
            s1 += c.weight[3] * p3[1];
            s2 += c.weight[3] * p3[2];
        } else {
            for (int k = 0; k < c.count; ++k) {
                const double* p = row + c.offset[k];
                s0 += c.weight[k] * p[0];
                s1 += c.weight[k] * p[1];
                s2 += c.weight[k] * p[2];
            }
        }
        out[0] = s0;
        out[1] = s1;
        out[2] = s2;
    }
}

// Vertical pass for one output row: blends the intermediate rows `src` (one
// per tap, in tap order) with the row's weights, `count` values each.
void BlendRows(const double* const* src, const Taps& r, size_t count, uint8_t* out)
{
    if (r.count == 4) {
        const double* a = src[0];
        const double* b = src[1];
        const double* c = src[2];
        const double* d = src[3];
        const double wa = r.weight[0];
        const double wb = r.weight[1];
        const double wc = r.weight[2];
        const double wd = r.weight[3];
        for (size_t m = 0; m < count; ++m) {
            double s = 0.0;
            s += wa * a[m];
            s += wb * b[m];
            s += wc * c[m];
            s += wd * d[m];
            out[m] = ToByte(s);
        }
        return;
    }
    for (size_t m = 0; m < count; ++m) {
        double s = 0.0;
        for (int k = 0; k < r.count; ++k) {
            s += r.weight[k] * src[k][m];
        }
        out[m] = ToByte(s);
    }
}

// Releases what a bitmap owns, as IL_FreeBitmap does, but keeps the record's
// other members.
void ReleaseOwned(pBITMAPHANDLE bitmap)
{
    if (bitmap->Handle != nullptr) {
        if (bitmap->Data != nullptr) {
            GlobalUnlock(bitmap->Handle);
        }
        GlobalFree(bitmap->Handle);
        bitmap->Palette = nullptr;
        bitmap->Data = nullptr;
        bitmap->Handle = nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

int IL_CreateBitmap(pBITMAPHANDLE bitmap, uint32_t recordSize, int memoryKind, int width, int height,
                    int bitsPerPixel, int colorOrder, void* palette, int rowLayout, void* data, int64_t dataSize)
{
    if (bitmap == nullptr) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    if (recordSize != kRecordSize) {
        return IL_ERROR_RECORD_SIZE;
    }
    if (memoryKind != IL_MEMORY_USER || width == 0 || height == 0) {
        return IL_ERROR_INVALID_PARAMETER;
    }

    int storedOrder = 0;
    switch (bitsPerPixel) {
    case 1:
    case 16:
    case 32:
        return IL_ERROR_INVALID_PARAMETER;
    case 48:
    case 64:
        return IL_ERROR_DEEP_COLOR;
    case 8:
        // A plane: gray order and a palette to go with it.
        if (colorOrder != IL_ORDER_GRAY || palette == nullptr) {
            return IL_ERROR_INVALID_PARAMETER;
        }
        storedOrder = 0;
        break;
    case 24:
        if (palette != nullptr) {
            return IL_ERROR_UNSUPPORTED_DEPTH;
        }
        // Order 2 ("gray") on a 24-bit picture is recorded as blue first.
        if (colorOrder == IL_ORDER_GRAY) {
            storedOrder = IL_ORDER_BGR;
        } else if (IsPictureOrder(colorOrder)) {
            storedOrder = colorOrder;
        } else {
            return IL_ERROR_INVALID_PARAMETER;
        }
        break;
    default:
        return IL_ERROR_UNSUPPORTED_DEPTH;
    }

    if (rowLayout != IL_ROWS_BOTTOM_UP || data == nullptr) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    const uint32_t stride = Stride32(static_cast<uint32_t>(bitsPerPixel), static_cast<uint32_t>(width));
    if (dataSize != static_cast<int64_t>(stride) * height) {
        return IL_ERROR_INVALID_PARAMETER;
    }

    bitmap->Handle = nullptr;  // the memory stays the caller's
    bitmap->Data = static_cast<uint8_t*>(data);
    bitmap->Palette = static_cast<uint8_t*>(palette);
    bitmap->Width = width;
    bitmap->Height = height;
    bitmap->BitsPerPixel = bitsPerPixel;
    bitmap->BytesPerLine = static_cast<int32_t>(stride);
    bitmap->ColorCount = bitsPerPixel == 8 ? kPaletteEntries : 0;
    bitmap->ColorOrder = storedOrder;
    bitmap->RowLayout = IL_ROWS_BOTTOM_UP;
    bitmap->DataSize = dataSize;
    return IL_SUCCESS;
}

void IL_FreeBitmap(pBITMAPHANDLE bitmap)
{
    if (bitmap == nullptr) {
        return;
    }
    if (bitmap->Handle != nullptr) {
        ReleaseOwned(bitmap);
    } else {
        // Memory described over a caller's buffer is the caller's to free.
        bitmap->Data = nullptr;
        bitmap->Palette = nullptr;
    }
}

int IL_SizeBitmap(pBITMAPHANDLE bitmap, int newWidth, int newHeight, int rowLayout)
{
    if (bitmap == nullptr || bitmap->Data == nullptr || bitmap->BitsPerPixel != 24 ||
        !IsPictureOrder(bitmap->ColorOrder) || newWidth <= 0 || newHeight <= 0 || rowLayout != IL_ROWS_BOTTOM_UP) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    // A picture without pixels has nothing to sample from.
    const int32_t srcWidth = bitmap->Width;
    const int32_t srcHeight = bitmap->Height;
    if (srcWidth <= 0 || srcHeight <= 0) {
        return IL_ERROR_INVALID_PARAMETER;
    }

    // Sizes: a stride the record cannot hold, or a product that does not fit,
    // is memory we cannot have.
    const uint64_t newStride = Stride64(24, newWidth);
    const uint64_t srcStride = Stride64(24, srcWidth);
    const size_t rowValues = static_cast<size_t>(newWidth) * 3;  // doubles per intermediate row
    size_t newBytes = 0;
    size_t windowBytes = 0;
    if (newStride > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        !MulSize(newStride, static_cast<uint64_t>(newHeight), newBytes) ||
        !MulSize(rowValues, kWindowRows * sizeof(double), windowBytes)) {
        return IL_ERROR_NO_MEMORY;
    }
    const size_t windowValues = rowValues * kWindowRows;

    HGLOBAL block = nullptr;
    uint8_t* out = AllocLocked(newBytes, block);
    if (out == nullptr) {
        return IL_ERROR_NO_MEMORY;
    }

    // The horizontal result is kept in unclamped doubles; only the vertical
    // pass rounds. The vertical taps of successive output rows move down the
    // picture and never span more than four consecutive source rows, so only
    // four intermediate rows are kept, in one contiguous window: source row y
    // lives in slot y % 4 until row y + 4 needs the slot. Every source row is
    // resampled horizontally at most once, and rows that no output row reads
    // (when shrinking) not at all. The sums are the same as with a
    // full-height intermediate; the memory, and the time spent faulting it
    // in, is a small fraction.
    std::unique_ptr<double[]> window(new (std::nothrow) double[windowValues]);
    std::unique_ptr<double[]> sourceRow(new (std::nothrow) double[static_cast<size_t>(srcWidth) * 3]);
    std::unique_ptr<Taps[]> columns;
    std::unique_ptr<Taps[]> rows;
    if (!window || !sourceRow || !BuildTaps(srcWidth, newWidth, 3, columns) ||
        !BuildTaps(srcHeight, newHeight, 1, rows)) {
        GlobalUnlock(block);
        GlobalFree(block);
        return IL_ERROR_NO_MEMORY;
    }

    // Rows are taken in memory order; the bottom-up layout needs no special
    // care because neither pass changes the row order.
    const size_t srcValues = static_cast<size_t>(srcWidth) * 3;
    int64_t slotRow[kWindowRows] = {-1, -1, -1, -1};  // source row held by each slot
    for (int32_t i = 0; i < newHeight; ++i) {
        const Taps& r = rows[static_cast<size_t>(i)];
        const double* tapRows[4] = {};
        for (int k = 0; k < r.count; ++k) {
            const size_t y = r.offset[k];
            const size_t slot = y % kWindowRows;
            double* held = window.get() + slot * rowValues;
            if (slotRow[slot] != static_cast<int64_t>(y)) {
                // Each source byte becomes a double once, not once per tap.
                const uint8_t* src = bitmap->Data + y * srcStride;
                for (size_t m = 0; m < srcValues; ++m) {
                    sourceRow[m] = src[m];
                }
                ResampleRow(sourceRow.get(), columns.get(), newWidth, held);
                slotRow[slot] = static_cast<int64_t>(y);
            }
            tapRows[k] = held;
        }
        // Row padding is zeroed so the block holds no stray bytes.
        uint8_t* line = out + static_cast<size_t>(i) * newStride;
        BlendRows(tapRows, r, rowValues, line);
        std::memset(line + rowValues, 0, newStride - rowValues);
    }
    window.reset();

    // Memory the bitmap owned goes; memory it merely described stays with
    // its owner. From here on the bitmap owns the new block.
    ReleaseOwned(bitmap);
    bitmap->Handle = block;
    bitmap->Data = out;
    bitmap->Width = newWidth;
    bitmap->Height = newHeight;
    bitmap->BytesPerLine = static_cast<int32_t>(newStride);
    bitmap->DataSize = static_cast<int64_t>(newBytes);
    return IL_SUCCESS;
}

int IL_ColorSeparateBitmap(pBITMAPHANDLE bitmap, pBITMAPHANDLE* planeArray, uint32_t recordSize, uint32_t flags)
{
    if (bitmap == nullptr) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    if (recordSize != kRecordSize) {
        return IL_ERROR_RECORD_SIZE;
    }
    if (bitmap->Data == nullptr || bitmap->BitsPerPixel != 24 || planeArray == nullptr ||
        !IsPictureOrder(bitmap->ColorOrder) || planeArray[0] == nullptr || planeArray[1] == nullptr || flags != 0 ||
        planeArray[2] == nullptr) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    if (width <= 0 || height <= 0) {
        return IL_ERROR_INVALID_PARAMETER;
    }

    const uint64_t srcStride = Stride64(24, width);
    const uint64_t planeStride = Stride64(8, width);
    size_t pixelBytes = 0;
    if (!MulSize(planeStride, static_cast<uint64_t>(height), pixelBytes) ||
        pixelBytes > std::numeric_limits<size_t>::max() - kPaletteBytes ||
        planeStride > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return IL_ERROR_NO_MEMORY;
    }

    // One block per plane: pixel rows, then the palette right after them, so
    // releasing the plane releases both.
    for (int p = 0; p < 3; ++p) {
        HGLOBAL block = nullptr;
        uint8_t* data = AllocLocked(pixelBytes + kPaletteBytes, block);
        if (data == nullptr) {
            for (int q = p - 1; q >= 0; --q) {
                ReleaseOwned(planeArray[q]);
            }
            return IL_ERROR_NO_MEMORY;
        }
        pBITMAPHANDLE plane = planeArray[p];
        plane->Handle = block;
        plane->Data = data;
        plane->Palette = data + pixelBytes;
        for (int j = 0; j < kPaletteEntries; ++j) {
            uint8_t* entry = plane->Palette + j * 4;
            entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(j);
            entry[3] = 0;  // unused; set only so the block holds no stray bytes
        }
        plane->Width = width;
        plane->Height = height;
        plane->BitsPerPixel = 8;
        plane->BytesPerLine = static_cast<int32_t>(planeStride);
        plane->ColorCount = kPaletteEntries;
        plane->ColorOrder = 0;
        plane->RowLayout = bitmap->RowLayout;
        plane->DataSize = static_cast<int64_t>(pixelBytes);
    }

    // Plane 0 always carries blue, 1 green, 2 red, whichever order the
    // picture's bytes are in.
    const bool bgr = bitmap->ColorOrder == IL_ORDER_BGR;
    uint8_t* firstByteTo = bgr ? planeArray[0]->Data : planeArray[2]->Data;
    uint8_t* secondByteTo = planeArray[1]->Data;
    uint8_t* thirdByteTo = bgr ? planeArray[2]->Data : planeArray[0]->Data;
    const size_t padding = planeStride - static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = bitmap->Data + static_cast<size_t>(y) * srcStride;
        const size_t rowStart = static_cast<size_t>(y) * planeStride;
        uint8_t* d0 = firstByteTo + rowStart;
        uint8_t* d1 = secondByteTo + rowStart;
        uint8_t* d2 = thirdByteTo + rowStart;
        for (int32_t x = 0; x < width; ++x, src += 3) {
            d0[x] = src[0];
            d1[x] = src[1];
            d2[x] = src[2];
        }
        std::memset(d0 + width, 0, padding);
        std::memset(d1 + width, 0, padding);
        std::memset(d2 + width, 0, padding);
    }
    return IL_SUCCESS;
}

int IL_ColorMergeBitmap(pBITMAPHANDLE bitmap, pBITMAPHANDLE* planeArray, uint32_t recordSize, uint32_t flags)
{
    if (bitmap == nullptr) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    if (recordSize != kRecordSize) {
        return IL_ERROR_RECORD_SIZE;
    }
    if (planeArray == nullptr) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    for (int p = 0; p < 3; ++p) {
        if (planeArray[p] == nullptr || planeArray[p]->Data == nullptr) {
            return IL_ERROR_NO_BITMAP;
        }
    }
    if (flags != 0) {
        return IL_ERROR_INVALID_PARAMETER;
    }

    const _tagBITMAPHANDLE& first = *planeArray[0];
    const int32_t width = first.Width;
    const int32_t height = first.Height;
    if (width <= 0 || height <= 0) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    const uint64_t planeStride = Stride64(8, width);
    const int64_t planeBytes = static_cast<int64_t>(planeStride) * height;
    for (int p = 0; p < 3; ++p) {
        const _tagBITMAPHANDLE& plane = *planeArray[p];
        if (plane.Width != width || plane.Height != height || plane.BitsPerPixel != 8 ||
            static_cast<uint64_t>(plane.BytesPerLine) != planeStride || plane.ColorCount != kPaletteEntries ||
            plane.Palette == nullptr || plane.ColorOrder != 0 || plane.RowLayout != first.RowLayout ||
            plane.DataSize != planeBytes) {
            return IL_ERROR_INVALID_PARAMETER;
        }
    }

    const uint64_t stride = Stride64(24, width);
    size_t bytes = 0;
    if (stride > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        !MulSize(stride, static_cast<uint64_t>(height), bytes)) {
        return IL_ERROR_NO_MEMORY;
    }
    HGLOBAL block = nullptr;
    uint8_t* data = AllocLocked(bytes, block);
    if (data == nullptr) {
        return IL_ERROR_NO_MEMORY;
    }

    // Whatever the target held before is not released: callers hand in an
    // empty record. Palette and ColorCount are not the merge's business.
    bitmap->Handle = block;
    bitmap->Data = data;
    bitmap->Width = width;
    bitmap->Height = height;
    bitmap->BitsPerPixel = 24;
    bitmap->BytesPerLine = static_cast<int32_t>(stride);
    bitmap->ColorOrder = IL_ORDER_BGR;
    bitmap->RowLayout = first.RowLayout;
    bitmap->DataSize = static_cast<int64_t>(bytes);

    // Pixels pass through the planes' palettes, which is where the tone
    // curves were applied: blue from byte 0 of plane 0's palette, green from
    // byte 1 of plane 1's, red from byte 2 of plane 2's.
    const uint8_t* pal0 = planeArray[0]->Palette;
    const uint8_t* pal1 = planeArray[1]->Palette + 1;
    const uint8_t* pal2 = planeArray[2]->Palette + 2;
    const size_t padding = stride - static_cast<size_t>(width) * 3;
    for (int32_t y = 0; y < height; ++y) {
        const size_t rowStart = static_cast<size_t>(y) * planeStride;
        const uint8_t* s0 = planeArray[0]->Data + rowStart;
        const uint8_t* s1 = planeArray[1]->Data + rowStart;
        const uint8_t* s2 = planeArray[2]->Data + rowStart;
        uint8_t* dst = data + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x, dst += 3) {
            dst[0] = pal0[s0[x] * 4];
            dst[1] = pal1[s1[x] * 4];
            dst[2] = pal2[s2[x] * 4];
        }
        std::memset(dst, 0, padding);
    }
    return IL_SUCCESS;
}

// ===========================================================================
// Tone curves. They only rewrite a plane's palette; the pixels go through
// the palettes once, when the planes are merged.

namespace {

// The checks every tone curve makes, in their order: a null record has its
// own code, everything else that makes the record unusable (or an argument
// out of range) is an invalid parameter.
int CheckTonePlane(const _tagBITMAPHANDLE* bitmap, bool argumentOk)
{
    if (bitmap == nullptr) {
        return IL_ERROR_NULL_BITMAP;
    }
    if (bitmap->Data == nullptr || bitmap->BitsPerPixel != 8 || bitmap->ColorCount != kPaletteEntries ||
        !argumentOk || bitmap->Palette == nullptr) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    return IL_SUCCESS;
}

bool IsAmount(int32_t amount) { return amount >= -1000 && amount <= 1000; }

using ToneTable = uint8_t[kPaletteEntries];

// Maps the first three bytes of every palette entry through the table; the
// fourth byte is not ours to touch.
void ApplyToPalette(uint8_t* palette, const ToneTable& table)
{
    for (int j = 0; j < kPaletteEntries; ++j) {
        uint8_t* entry = palette + j * 4;
        entry[0] = table[entry[0]];
        entry[1] = table[entry[1]];
        entry[2] = table[entry[2]];
    }
}

uint8_t ClampToByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

int IL_GammaCorrectBitmap(pBITMAPHANDLE bitmap, uint32_t gamma)
{
    const int rc = CheckTonePlane(bitmap, gamma != 0);
    if (rc != IL_SUCCESS) {
        return rc;
    }
    const double p = 100.0 / static_cast<double>(gamma);
    ToneTable table;
    for (int i = 0; i < kPaletteEntries; ++i) {
        const double v = 255.0 * std::pow(static_cast<double>(i) / 255.0, p) + 0.5;
        // (i / 255)^p lies in 0..1, so v stays within 0.5..255.5; clamping
        // the double keeps the conversion defined whatever happens.
        table[i] = static_cast<uint8_t>(static_cast<int>(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v));
    }
    ApplyToPalette(bitmap->Palette, table);
    return IL_SUCCESS;
}

int IL_ChangeBitmapIntensity(pBITMAPHANDLE bitmap, int32_t amount)
{
    const int rc = CheckTonePlane(bitmap, IsAmount(amount));
    if (rc != IL_SUCCESS) {
        return rc;
    }
    // Rounds half away from zero after a small bias: 1000 gives 255 (white
    // everywhere), -1000 gives -254 (which leaves 255 at 1).
    const double half = amount < 0 ? -0.5 : 0.5;
    const int offset = static_cast<int>(amount * 0.2545 + 0.4286 + half);
    ToneTable table;
    for (int i = 0; i < kPaletteEntries; ++i) {
        table[i] = ClampToByte(i + offset);
    }
    ApplyToPalette(bitmap->Palette, table);
    return IL_SUCCESS;
}

int IL_ChangeBitmapContrast(pBITMAPHANDLE bitmap, int32_t amount)
{
    const int rc = CheckTonePlane(bitmap, IsAmount(amount));
    if (rc != IL_SUCCESS) {
        return rc;
    }
    // The curve turns about 64, not mid-grey: dark tones keep their value
    // while the rest spreads out (or closes in).
    const double k = std::exp(amount * 0.0007);
    ToneTable table;
    for (int i = 0; i < kPaletteEntries; ++i) {
        const int c = static_cast<int>((i - 64) * k);
        table[i] = static_cast<uint8_t>(c < -64 ? 0 : c > 191 ? 255 : c + 64);
    }
    ApplyToPalette(bitmap->Palette, table);
    return IL_SUCCESS;
}

// ===========================================================================
// HSL model and the chroma change.
//
// The pixels' output bytes depend on the exact rounding of every step below,
// so each expression is written in the order and grouping it must be
// evaluated in; regrouping (or letting the compiler do it with fast-math)
// moves some pixels by one step.

namespace {

// Truncates toward zero and keeps the low byte, as storing an int into a
// byte does. Values outside int's range (never produced from RGBtoHSL's
// results) would make the conversion undefined, so they give 0.
inline uint8_t TruncToByte(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int>(v));
}

inline void RgbToHsl(int r, int g, int b, double& h, double& c, double& l)
{
    const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    // In double from the start: exact for every int, and no int overflow
    // for callers passing values far outside 0..255.
    c = static_cast<double>(mx) - static_cast<double>(mn);
    l = (static_cast<double>(mx) + static_cast<double>(mn)) * 0.5;
    if (mx == mn) {
        h = -1.0;
    } else if (mn == b) {
        h = ((static_cast<double>(g) - static_cast<double>(r)) * 60.0) / c + 60.0;
    } else if (mn == r) {
        h = ((static_cast<double>(b) - static_cast<double>(g)) * 60.0) / c + 180.0;
    } else {
        h = ((static_cast<double>(r) - static_cast<double>(b)) * 60.0) / c + 300.0;
    }
}

inline void HslToRgb(double h, double c, double l, uint8_t& r, uint8_t& g, uint8_t& b)
{
    if (h < 0.0) {
        r = g = b = TruncToByte(l);
        return;
    }
    // d is how far top and bottom lie from L: half the chroma, but never so
    // far that top passes 255 or bottom passes 0.
    const double half = c * 0.5;
    double d = l;
    if (half <= l) {
        d = half;
        if (half + l > 255.0) {
            d = 255.0 - l;
        }
    }
    const double top = l + d;
    const double bottom = l - d;
    const double span = top - bottom;
    double rv;
    double gv;
    double bv;
    if (h < 60.0) {
        rv = top;
        gv = (h / 60.0) * span + bottom;
        bv = bottom;
    } else if (h < 120.0) {
        rv = ((120.0 - h) / 60.0) * span + bottom;
        gv = top;
        bv = bottom;
    } else if (h < 180.0) {
        rv = bottom;
        gv = top;
        bv = ((h - 120.0) / 60.0) * span + bottom;
    } else if (h < 240.0) {
        rv = bottom;
        gv = ((240.0 - h) / 60.0) * span + bottom;
        bv = top;
    } else if (h < 300.0) {
        rv = ((h - 240.0) / 60.0) * span + bottom;
        gv = bottom;
        bv = top;
    } else {
        rv = top;
        gv = bottom;
        bv = ((360.0 - h) / 60.0) * span + bottom;
    }
    r = TruncToByte(rv);
    g = TruncToByte(gv);
    b = TruncToByte(bv);
}

// One pixel of the chroma change. b0, b1, b2 are the pixel's bytes in memory
// order; the result comes back packed the same way (byte 0 in bits 0..7).
inline uint32_t SaturatePixel(uint32_t b0, uint32_t b1, uint32_t b2, bool bgr, double amount)
{
    const int red = static_cast<int>(bgr ? b2 : b0);
    const int green = static_cast<int>(b1);
    const int blue = static_cast<int>(bgr ? b0 : b2);
    double h = 0.0;
    double c = 0.0;
    double l = 0.0;
    RgbToHsl(red, green, blue, h, c, l);
    double chroma = (c * amount) / 1000.0 + c;
    chroma = chroma < 0.0 ? 0.0 : chroma > 255.0 ? 255.0 : chroma;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    HslToRgb(h, chroma, l, r, g, b);
    const uint32_t first = bgr ? b : r;
    const uint32_t third = bgr ? r : b;
    return first | (uint32_t{g} << 8) | (third << 16);
}

// Results of the chroma change by colour. A pixel's result depends only on
// its three bytes (and the call's amount), and photographs repeat colours
// heavily, so most pixels are a table look-up instead of two divisions and a
// handful of branches. Direct-mapped: a colour that lands on a taken slot
// simply replaces it.
struct SaturationCacheEntry {
    uint32_t key;    // the pixel's three bytes, or kEmptyKey
    uint32_t value;  // the result bytes, packed the same way
};
constexpr uint32_t kEmptyKey = 0xFFFFFFFFu;  // no 24-bit colour has this key
constexpr int kSaturationCacheBits = 16;
constexpr size_t kSaturationCacheEntries = size_t{1} << kSaturationCacheBits;

inline size_t SaturationCacheSlot(uint32_t key)
{
    // Fibonacci hashing: neighbouring colours of a gradient differ in their
    // low bits, which the multiplication spreads over the slot index.
    return (key * 0x9E3779B1u) >> (32 - kSaturationCacheBits);
}

}  // namespace

void RGBtoHSL(int r, int g, int b, double* h, double* c, double* l)
{
    double hv = 0.0;
    double cv = 0.0;
    double lv = 0.0;
    RgbToHsl(r, g, b, hv, cv, lv);
    if (h != nullptr) {
        *h = hv;
    }
    if (c != nullptr) {
        *c = cv;
    }
    if (l != nullptr) {
        *l = lv;
    }
}

void HSLtoRGB(uint8_t* r, uint8_t* g, uint8_t* b, double h, double c, double l)
{
    uint8_t rv = 0;
    uint8_t gv = 0;
    uint8_t bv = 0;
    HslToRgb(h, c, l, rv, gv, bv);
    if (r != nullptr) {
        *r = rv;
    }
    if (g != nullptr) {
        *g = gv;
    }
    if (b != nullptr) {
        *b = bv;
    }
}

int IL_ChangeBitmapSaturation(pBITMAPHANDLE bitmap, int32_t amount)
{
    if (bitmap == nullptr) {
        return IL_ERROR_NULL_BITMAP;
    }
    if (bitmap->Data == nullptr || bitmap->BitsPerPixel != 24 || !IsAmount(amount) ||
        !IsPictureOrder(bitmap->ColorOrder)) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    if (width <= 0 || height <= 0) {
        return IL_SUCCESS;  // no pixels to change
    }

    const bool bgr = bitmap->ColorOrder == IL_ORDER_BGR;
    const double amountValue = static_cast<double>(amount);
    const uint64_t stride = Stride64(24, width);

    // Without the cache every pixel is computed; the results are the same,
    // so running short of memory here is no reason to fail. A picture with
    // fewer pixels than the cache has slots is computed directly: emptying
    // the table would cost more than it could save.
    std::unique_ptr<SaturationCacheEntry[]> cache;
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >= kSaturationCacheEntries) {
        cache.reset(new (std::nothrow) SaturationCacheEntry[kSaturationCacheEntries]);
    }
    if (cache) {
        // All bytes 0xFF: every key is kEmptyKey.
        static_assert(kEmptyKey == 0xFFFFFFFFu);
        std::memset(cache.get(), 0xFF, kSaturationCacheEntries * sizeof(SaturationCacheEntry));
    }

    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = bitmap->Data + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            const uint32_t b0 = p[0];
            const uint32_t b1 = p[1];
            const uint32_t b2 = p[2];
            // A grey pixel has hue -1 and comes back as trunc(L) with
            // L = (v + v) * 0.5 = v exactly, whatever the amount: it is
            // left as it is.
            if (b0 == b1 && b1 == b2) {
                continue;
            }
            const uint32_t key = b0 | (b1 << 8) | (b2 << 16);
            uint32_t value = 0;
            if (cache) {
                SaturationCacheEntry& entry = cache[SaturationCacheSlot(key)];
                if (entry.key != key) {
                    entry.key = key;
                    entry.value = SaturatePixel(b0, b1, b2, bgr, amountValue);
                }
                value = entry.value;
            } else {
                value = SaturatePixel(b0, b1, b2, bgr, amountValue);
            }
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            p[2] = static_cast<uint8_t>(value >> 16);
        }
    }
    return IL_SUCCESS;
}

// ===========================================================================
// Sharpen / soften.

namespace {

// Amount -> strength, interpolated linearly between neighbouring points.
// Strength s weights the eight neighbours s / -9 and the centre s * 8 / 9 + 1
// (all nine sum to 1): -1 is a box blur, 0 changes nothing, 9 is a strong
// sharpen (centre 9, neighbours -1).
constexpr int kCurvePoints = 21;
constexpr int32_t kCurveAmount[kCurvePoints] = {-1000, -950, -900, -800, -500, -200, -100, -50, -1, 0, 1,
                                                50,    100,  650,  700,  750,  800,  850,  900, 950, 1000};
constexpr double kCurveStrength[kCurvePoints] = {-1.0,   -0.75,  -0.5625, -0.39,    -0.204, -0.135, -0.124,
                                                 -0.119, -0.117, 0.0,     0.126,    0.14,   0.140625, 0.365,
                                                 0.412,  0.5,    0.6046,  0.8203,   1.125,  2.25,   9.0};

double SharpenStrength(int32_t amount)
{
    if (amount == kCurveAmount[0]) {
        return kCurveStrength[0];
    }
    for (int k = 1; k < kCurvePoints; ++k) {
        const int32_t a1 = kCurveAmount[k];
        if (a1 < amount) {
            continue;
        }
        if (a1 == amount) {
            return kCurveStrength[k];
        }
        const int32_t a0 = kCurveAmount[k - 1];
        const double s0 = kCurveStrength[k - 1];
        const double s1 = kCurveStrength[k];
        return (static_cast<double>(amount - a0) * (s1 - s0)) / static_cast<double>(a1 - a0) + s0;
    }
    return kCurveStrength[kCurvePoints - 1];  // amounts are checked to be at most 1000
}

// One source row as neighbour products (weight x byte) in a row of doubles
// with one replicated pixel on each side: slot[0..2] repeats the first
// pixel, slot[n + 3 .. n + 5] the last, so the left and right neighbours of
// every byte are plain offsets -3 and +3 with no edge tests.
void LoadProducts(const uint8_t* src, size_t n, const double (&product)[256], double* slot)
{
    double* body = slot + 3;
    for (size_t i = 0; i < n; ++i) {
        body[i] = product[src[i]];
    }
    for (size_t i = 0; i < 3; ++i) {
        slot[i] = body[i];
        body[n + i] = body[n - 3 + i];
    }
}

// Two doubles added lane by lane (IEEE addition per lane, so the same
// results as scalar code), for GCC and Clang on any target.
using Double2 = double __attribute__((vector_size(16)));
inline Double2 Load2(const double* p)
{
    Double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The filtered value truncates toward zero, then clips: 256 and above to
// 255, 0 and below to 0.
inline uint8_t SharpenByte(double sum)
{
    const int v = static_cast<int>(sum);  // |sum| <= 9 * 255: always in range
    return static_cast<uint8_t>(v >= 256 ? 255 : v <= 0 ? 0 : v);
}

}  // namespace

int IL_SharpenBitmap(pBITMAPHANDLE bitmap, int32_t amount)
{
    if (bitmap == nullptr || bitmap->Data == nullptr) {
        return IL_ERROR_NO_BITMAP;
    }
    if (bitmap->BitsPerPixel != 24 || !IsAmount(amount) || !IsPictureOrder(bitmap->ColorOrder)) {
        return IL_ERROR_INVALID_PARAMETER;
    }
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    // Strength 0 weights the neighbours -0 and the centre exactly 1, so every
    // sum is the byte itself: nothing would change.
    if (width <= 0 || height <= 0 || amount == 0) {
        return IL_SUCCESS;
    }

    const double s = SharpenStrength(amount);
    const double w = s / -9.0;
    const double c = (s * 8.0) / 9.0 + 1.0;
    // weight x byte for every byte value: the same doubles as multiplying
    // each time, computed 256 times instead of nine times per byte.
    double neighbour[256];
    double centre[256];
    for (int b = 0; b < 256; ++b) {
        neighbour[b] = w * static_cast<double>(b);
        centre[b] = c * static_cast<double>(b);
    }

    // Each output row reads only source rows y - 1, y and y + 1, so instead
    // of a copy of the picture three source rows are kept (as neighbour
    // products, row y in slot y % 3), plus the centre products of row y.
    // Row y + 1 is loaded before row y is overwritten, and row y stays in
    // its slot for output row y + 1: every read sees the original bytes.
    const size_t n = static_cast<size_t>(width) * 3;  // pixel bytes per row, padding excluded
    const size_t slotValues = n + 6;
    size_t bytes = 0;
    if (!MulSize(slotValues, 4 * sizeof(double), bytes)) {
        return IL_ERROR_NO_MEMORY;
    }
    HGLOBAL block = nullptr;
    auto* rows = reinterpret_cast<double*>(AllocLocked(bytes, block));
    if (rows == nullptr) {
        return IL_ERROR_NO_MEMORY;
    }
    double* slots[3] = {rows, rows + slotValues, rows + 2 * slotValues};
    double* own = rows + 3 * slotValues;

    const uint64_t stride = Stride64(24, width);
    uint8_t* data = bitmap->Data;
    LoadProducts(data, n, neighbour, slots[0]);
    for (int32_t y = 0; y < height; ++y) {
        // Past the first and last rows the edge row itself stands in.
        const int32_t before = y > 0 ? y - 1 : 0;
        const int32_t after = y + 1 < height ? y + 1 : y;
        if (after != y) {
            LoadProducts(data + static_cast<size_t>(after) * stride, n, neighbour, slots[after % 3]);
        }
        uint8_t* line = data + static_cast<size_t>(y) * stride;
        for (size_t i = 0; i < n; ++i) {
            own[i] = centre[line[i]];
        }
        // Offsets 0, 3 and 6 in a slot are the left neighbour, the pixel
        // itself and the right neighbour. The nine terms are added in a
        // fixed order (row before, own row, row after; left to right);
        // another order rounds differently. (Starting the sum at the first
        // term instead of at 0.0 changes at most the sign of a zero, which
        // the truncation discards.)
        const double* up = slots[before % 3];
        const double* mid = slots[y % 3];
        const double* down = slots[after % 3];
        size_t i = 0;
        // Two bytes at a time: each lane does exactly the scalar additions
        // below, in the same order.
        for (; i + 2 <= n; i += 2) {
            Double2 sum = Load2(up + i) + Load2(up + i + 3);
            sum += Load2(up + i + 6);
            sum += Load2(mid + i);
            sum += Load2(own + i);
            sum += Load2(mid + i + 6);
            sum += Load2(down + i);
            sum += Load2(down + i + 3);
            sum += Load2(down + i + 6);
            line[i] = SharpenByte(sum[0]);
            line[i + 1] = SharpenByte(sum[1]);
        }
        for (; i < n; ++i) {
            double sum = up[i] + up[i + 3];
            sum += up[i + 6];
            sum += mid[i];
            sum += own[i];
            sum += mid[i + 6];
            sum += down[i];
            sum += down[i + 3];
            sum += down[i + 6];
            line[i] = SharpenByte(sum);
        }
    }

    GlobalUnlock(block);
    GlobalFree(block);
    return IL_SUCCESS;
}
