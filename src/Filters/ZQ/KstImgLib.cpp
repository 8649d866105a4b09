// The filter's bitmap library: creation, release and cubic resampling of
// 24-bit pictures, and their separation into (and merging from) three 8-bit
// planes with palettes.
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
