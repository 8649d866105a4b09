// Tests of the bitmap library's colour operations: the tone curves on plane
// palettes (gamma, intensity, contrast), the HSL model, the chroma change and
// the 3 x 3 sharpen/soften filter.
//
// The chroma change and the filter are compared byte for byte with plain
// transcriptions of their formulas written here, one pixel at a time with no
// tables, caches or rolling rows: the library's speed-ups must not change a
// single output byte.
#include "KstImgLib.h"
#include "BitmapTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace bitmaptest;

// An 8-bit plane over test-owned memory with its own palette. Entry j starts
// as j, 255 - j, j / 2 so that the three bytes of an entry are told apart;
// the fourth byte carries a marker that no operation may change.
constexpr uint8_t kMarker = 0xA5;

struct Plane {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
    _tagBITMAPHANDLE bmp{};

    // Three rows of a 5-pixel 8-bit plane filled with seeded random bytes, and 1024 palette bytes,
    // which are 256 entries of four bytes each.
    Plane() : pixels(RandomBytes(Stride(8, 5) * 3, 17)), palette(1024)
    {
        for (int j = 0; j < 256; ++j) {
            palette[j * 4 + 0] = static_cast<uint8_t>(j);
            palette[j * 4 + 1] = static_cast<uint8_t>(255 - j);
            palette[j * 4 + 2] = static_cast<uint8_t>(j / 2);
            palette[j * 4 + 3] = kMarker;
        }
        // Makes a 5 x 3, 8-bit grey record with bottom-up rows over the two vectors above. The
        // tone tests then read their results back out of `palette`, so the operations must write
        // into this test-owned buffer.
        EXPECT_EQ(IL_CreateBitmap(&bmp, kRecord, IL_MEMORY_USER, 5, 3, 8, IL_ORDER_GRAY, palette.data(),
                                  IL_ROWS_BOTTOM_UP, pixels.data(), static_cast<int64_t>(pixels.size())),
                  IL_SUCCESS);
    }
    // The record is built over this object's own vectors. A copy would carry a record aimed at the
    // other object's buffers, so copying is ruled out.
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;

    // The tone table the palette now describes: the image of each starting
    // value j, read from byte 0 of entry j.
    std::vector<int> Curve() const
    {
        // Byte 0 of entry j starts as j, so after an operation it holds that operation's image of
        // j. For example, `t[64]` is 128 after gamma 200.
        std::vector<int> t(256);
        for (int j = 0; j < 256; ++j) {
            t[j] = palette[j * 4];
        }
        return t;
    }
};

// ---------------------------------------------------------------------------
// Plain transcriptions of the formulas.

void ReferenceHsl(int r, int g, int b, double& h, double& c, double& l)
{
    // C is the spread between the largest and smallest channel and L is their mean. For 10, 20, 30
    // that gives C = 20 and L = 20.
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    c = mx - mn;
    l = (mx + mn) * 0.5;
    // A grey has no hue, so -1 marks it. `ReferenceRgb` turns such a colour back into L on all
    // three channels.
    if (mx == mn) {
        h = -1;
    } else if (mn == b) {
        h = ((g - r) * 60.0) / c + 60;
    } else if (mn == r) {
        h = ((b - g) * 60.0) / c + 180;
    } else {
        h = ((r - b) * 60.0) / c + 300;
    }
}

// Rebuilds the channels from hue, chroma and lightness. The top and bottom channel sit
// symmetrically about L, and the third channel is placed between them by the hue.
void ReferenceRgb(double h, double c, double l, int& r, int& g, int& b)
{
    // Grey: all three channels become L truncated toward zero, so 81.5 gives 81.
    if (h < 0) {
        r = g = b = static_cast<int>(l);
        return;
    }
    const double half = c * 0.5;
    double d = 0;
    // d is half the chroma, cut so that L + d stays at or below 255 and L - d at or above 0. For h
    // 0, c 200, l 200, half is 100 and 100 + 200 > 255, so d = 55, top 255 and bottom 145.
    if (half <= l) {
        d = half;
        if (half + l > 255) {
            d = 255 - l;
        }
    } else {
        d = l;
    }
    const double top = l + d;
    const double bottom = l - d;
    const double span = top - bottom;
    double rv = 0;
    double gv = 0;
    double bv = 0;
    // Six 60-degree sectors each hold one channel at top and one at bottom and ramp the third
    // linearly. For h 30, c 100, l 100: top 150, bottom 50, and green = 0.5 * 100 + 50 = 100.
    if (h < 60) {
        rv = top, gv = (h / 60) * span + bottom, bv = bottom;
    } else if (h < 120) {
        rv = ((120 - h) / 60) * span + bottom, gv = top, bv = bottom;
    } else if (h < 180) {
        rv = bottom, gv = top, bv = ((h - 120) / 60) * span + bottom;
    } else if (h < 240) {
        rv = bottom, gv = ((240 - h) / 60) * span + bottom, bv = top;
    } else if (h < 300) {
        rv = ((h - 240) / 60) * span + bottom, gv = bottom, bv = top;
    } else {
        rv = top, gv = bottom, bv = ((360 - h) / 60) * span + bottom;
    }
    // The cast to int truncates toward zero, so 103.0 - ε comes out as 102. The middle-channel
    // losses the saturation tests look for come from this cast.
    r = static_cast<uint8_t>(static_cast<int>(rv));
    g = static_cast<uint8_t>(static_cast<int>(gv));
    b = static_cast<uint8_t>(static_cast<int>(bv));
}

// The chroma change over a whole padded buffer; padding is left alone.
std::vector<uint8_t> ReferenceSaturation(std::vector<uint8_t> bytes, int width, int height, int order, int amount)
{
    // Takes the buffer by value and returns the changed copy. Only the first width * 3 bytes of
    // each row are visited, so padding keeps its input bytes.
    const size_t stride = Stride(24, width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = bytes.data() + y * stride + x * 3;
            // Green is byte 1 in either order; only red and blue trade places between BGR and RGB.
            uint8_t& red = order == IL_ORDER_BGR ? p[2] : p[0];
            uint8_t& blue = order == IL_ORDER_BGR ? p[0] : p[2];
            double h = 0;
            double c = 0;
            double l = 0;
            ReferenceHsl(red, p[1], blue, h, c, l);
            // The amount scales chroma by (1 + amount / 1000), clamped to 0..255. So -1000 gives 0
            // (grey at truncated L), 1000 doubles it, and chroma 200 at amount 500 gives 300,
            // clamped to 255. Hue -1 survives, so greys come back unchanged.
            const double c2 = std::clamp((c * amount) / 1000 + c, 0.0, 255.0);
            int r = 0;
            int g = 0;
            int b = 0;
            ReferenceRgb(h, c2, l, r, g, b);
            red = static_cast<uint8_t>(r);
            p[1] = static_cast<uint8_t>(g);
            blue = static_cast<uint8_t>(b);
        }
    }
    return bytes;
}

// One knot of the piecewise-linear map from a filter amount to a filter strength.
struct CurvePoint {
    int amount;
    double strength;
};
// Knots in rising amount order, from -1000 to 1000. The strength jumps from -0.117 at -1 to 0 at 0
// and to 0.126 at 1, so 0 is the only amount with zero strength.
constexpr CurvePoint kCurve[] = {
    {-1000, -1.0},  {-950, -0.75}, {-900, -0.5625}, {-800, -0.39}, {-500, -0.204}, {-200, -0.135}, {-100, -0.124},
    {-50, -0.119},  {-1, -0.117},  {0, 0.0},        {1, 0.126},    {50, 0.14},     {100, 0.140625}, {650, 0.365},
    {700, 0.412},   {750, 0.5},    {800, 0.6046},   {850, 0.8203}, {900, 1.125},   {950, 2.25},    {1000, 9.0},
};

// Returns the filter strength for an amount, by exact knot or by straight-line interpolation
// between the two knots around it.
double ReferenceStrength(int amount)
{
    // The search starts at the second knot, so the first knot is never matched as p1. -1000 is
    // answered here instead.
    if (amount == -1000) {
        return -1.0;
    }
    for (size_t k = 1; k < std::size(kCurve); ++k) {
        const CurvePoint& p1 = kCurve[k];
        // The first knot at or above the amount closes the segment, and p0, the knot before it,
        // opens it.
        if (p1.amount >= amount) {
            const CurvePoint& p0 = kCurve[k - 1];
            if (p1.amount == amount) {
                return p1.strength;
            }
            // Linear interpolation between the two knots. For -975: (25 * 0.25) / 50 - 1 = -0.875.
            // For 975: (25 * 6.75) / 50 + 2.25 = 5.625.
            return ((amount - p0.amount) * (p1.strength - p0.strength)) / (p1.amount - p0.amount) + p0.strength;
        }
    }
    // Amounts above the last knot take its strength.
    return 9.0;
}

// The 3 x 3 filter for a given strength, from a full copy, with the edge
// pixel standing in for missing neighbours; padding is left alone.
std::vector<uint8_t> ReferenceSharpen(const std::vector<uint8_t>& src, int width, int height, double s)
{
    const size_t stride = Stride(24, width);
    // Each of the eight neighbours gets -s/9 and the centre 8s/9 + 1, so the nine weights sum to
    // 1. At s = -1 all nine are 1/9, a mean; at s = 9 the centre is 9 and each neighbour -1; at s
    // = 0 the filter is the identity.
    const double w = s / -9;
    const double c = (s * 8) / 9 + 1;
    std::vector<uint8_t> out = src;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) {
                double sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Clamping the coordinates repeats the edge pixel for missing neighbours.
                        // On a 1 x 1 picture, all nine taps read the one pixel.
                        const int yy = std::clamp(y + dy, 0, height - 1);
                        const int xx = std::clamp(x + dx, 0, width - 1);
                        const double weight = (dx == 0 && dy == 0) ? c : w;
                        sum += weight * src[yy * stride + xx * 3 + k];
                    }
                }
                // The sum is truncated toward zero and then clipped to 0..255. It is read only
                // from `src` and written only to `out`, so filtered values never feed a
                // neighbour's sum.
                const int v = static_cast<int>(sum);
                out[y * stride + x * 3 + k] = static_cast<uint8_t>(v >= 256 ? 255 : v <= 0 ? 0 : v);
            }
        }
    }
    return out;
}

// ===========================================================================
// Tone curves

TEST(KstImgLibTone, GammaCurve)
{
    // Each case lists input values with the value the gamma curve must give them. 0 and 255 stay
    // fixed; gamma 200 lifts the middle and 50 lowers it.
    struct Case {
        uint32_t gamma;
        std::vector<std::pair<int, int>> points;  // value -> value
    };
    const Case cases[] = {
        {200, {{0, 0}, {64, 128}, {128, 181}, {255, 255}}},
        {50, {{0, 0}, {64, 16}, {128, 64}, {255, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gamma " << c.gamma);
        Plane plane;
        ASSERT_EQ(IL_GammaCorrectBitmap(&plane.bmp, c.gamma), IL_SUCCESS);
        const std::vector<int> t = plane.Curve();
        for (const auto& [from, to] : c.points) {
            EXPECT_EQ(t[from], to) << "value " << from;
        }
        // Whatever the gamma, the tone table must be non-decreasing over all 256 entries.
        EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    }
}

TEST(KstImgLibTone, NeutralSettingsLeaveThePaletteAsItIs)
{
    struct Case {
        const char* what;
        int (*apply)(pBITMAPHANDLE);
    };
    // The identity setting of each tone operation; each must leave all 1024 palette bytes, marker
    // bytes included, exactly as they were.
    const Case cases[] = {
        {"gamma 100", [](pBITMAPHANDLE b) { return IL_GammaCorrectBitmap(b, 100); }},
        {"intensity 0", [](pBITMAPHANDLE b) { return IL_ChangeBitmapIntensity(b, 0); }},
        {"contrast 0", [](pBITMAPHANDLE b) { return IL_ChangeBitmapContrast(b, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plane plane;
        const std::vector<uint8_t> before = plane.palette;
        ASSERT_EQ(c.apply(&plane.bmp), IL_SUCCESS);
        EXPECT_EQ(plane.palette, before);
    }
}

TEST(KstImgLibTone, IntensityOffsets)
{
    struct Case {
        int32_t amount;
        int offset;
    };
    // Each amount with the shift it must add to every value. The small cases show the asymmetry: 1
    // and 2 give 1, while -1 and -2 give 0.
    const Case cases[] = {{0, 0},     {1, 1},     {-1, 0},   {2, 1},     {-2, 0},
                          {100, 26},  {-100, -25}, {500, 128}, {1000, 255}, {-1000, -254}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount);
        Plane plane;
        ASSERT_EQ(IL_ChangeBitmapIntensity(&plane.bmp, c.amount), IL_SUCCESS);
        const std::vector<int> t = plane.Curve();
        // The offset shows undistorted at 0 (when positive) or at 255 (when
        // negative); the rest of the curve is the same shift, clipped.
        EXPECT_EQ(c.offset >= 0 ? t[0] : t[255] - 255, c.offset);
        for (int i = 0; i < 256; ++i) {
            // The whole table must be that one shift clipped to 0..255. For offset 26, entry 240
            // becomes 255.
            ASSERT_EQ(t[i], std::clamp(i + c.offset, 0, 255)) << "value " << i;
        }
    }
}

TEST(KstImgLibTone, IntensityExtremes)
{
    Plane bright;
    ASSERT_EQ(IL_ChangeBitmapIntensity(&bright.bmp, 1000), IL_SUCCESS);
    Plane dark;
    ASSERT_EQ(IL_ChangeBitmapIntensity(&dark.bmp, -1000), IL_SUCCESS);
    // 1000 shifts by 255, so every entry saturates. -1000 shifts by -254, so only entry 255
    // survives, as 1.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(bright.Curve()[i], 255) << i;
        EXPECT_EQ(dark.Curve()[i], i == 255 ? 1 : 0) << i;
    }
}

TEST(KstImgLibTone, ContrastTurnsAboutSixtyFour)
{
    struct Case {
        int32_t amount;
        std::vector<std::pair<int, int>> points;
    };
    // 64 maps to itself at every amount listed, positive and negative. 1000 spreads 128 out to
    // 192, and -1000 pulls 0 and 255 in to 33 and 158.
    const Case cases[] = {
        {1000, {{0, 0}, {64, 64}, {128, 192}, {255, 255}}},
        {-1000, {{0, 33}, {64, 64}, {128, 95}, {255, 158}}},
        {400, {{64, 64}}},
        {-7, {{64, 64}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount);
        Plane plane;
        ASSERT_EQ(IL_ChangeBitmapContrast(&plane.bmp, c.amount), IL_SUCCESS);
        const std::vector<int> t = plane.Curve();
        for (const auto& [from, to] : c.points) {
            EXPECT_EQ(t[from], to) << "value " << from;
        }
        // Both steeper and flatter curves must stay non-decreasing.
        EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    }
}

TEST(KstImgLibTone, CurvesMapEachPaletteByteAndCompose)
{
    // Each operation alone on a fresh plane gives its curve; applied one after
    // the other, the palette must be the composition, on every one of the
    // three bytes (which start out different), with the fourth byte and the
    // pixels untouched.
    using Op = int (*)(pBITMAPHANDLE);
    const Op gamma = [](pBITMAPHANDLE b) { return IL_GammaCorrectBitmap(b, 200); };
    const Op bright = [](pBITMAPHANDLE b) { return IL_ChangeBitmapIntensity(b, 100); };
    const Op contrast = [](pBITMAPHANDLE b) { return IL_ChangeBitmapContrast(b, 600); };
    const Op dark = [](pBITMAPHANDLE b) { return IL_ChangeBitmapIntensity(b, -300); };

    // The table for each operation on its own, taken on fresh planes in the same order they are
    // applied below.
    std::vector<std::vector<int>> curves;
    for (const Op op : {gamma, bright, contrast, dark}) {
        Plane alone;
        ASSERT_EQ(op(&alone.bmp), IL_SUCCESS);
        curves.push_back(alone.Curve());
    }

    Plane plane;
    const std::vector<uint8_t> pixels = plane.pixels;
    const std::vector<uint8_t> start = plane.palette;
    // The four operations applied one after another to a single plane, each working on the palette
    // the previous one left.
    for (const Op op : {gamma, bright, contrast, dark}) {
        ASSERT_EQ(op(&plane.bmp), IL_SUCCESS);
    }
    // Spot check at entry 64: the value pushed through gamma, brightening, contrast and darkening
    // in turn.
    EXPECT_EQ(plane.palette[64 * 4], curves[3][curves[2][curves[1][curves[0][64]]]]);
    // Every byte of every entry, starting from j, 255 - j and j / 2, must equal its own start
    // value pushed through the four tables. A byte copied from byte 0 would fail here.
    for (int j = 0; j < 256; ++j) {
        for (int b = 0; b < 3; ++b) {
            int v = start[j * 4 + b];
            for (const auto& t : curves) {
                v = t[v];
            }
            ASSERT_EQ(plane.palette[j * 4 + b], v) << "entry " << j << " byte " << b;
        }
        ASSERT_EQ(plane.palette[j * 4 + 3], kMarker) << "entry " << j;
    }
    EXPECT_EQ(plane.pixels, pixels);
}

TEST(KstImgLibTone, FailedChecksLeavePlaneAndPaletteUnchanged)
{
    struct Case {
        const char* what;
        void (*spoil)(_tagBITMAPHANDLE&);
        int32_t amount;
        uint32_t gamma;
    };
    using B = _tagBITMAPHANDLE;
    // Each case breaks exactly one requirement. The first four keep valid amount 10 and gamma 150,
    // so only the spoiled field is at fault. The last three pair an out-of-range amount with gamma
    // 0, so each operation gets a bad argument of its own kind.
    const Case cases[] = {
        {"no data", [](B& b) { b.Data = nullptr; }, 10, 150},
        {"24 bits", [](B& b) { b.BitsPerPixel = 24; }, 10, 150},
        {"255 colours", [](B& b) { b.ColorCount = 255; }, 10, 150},
        {"no palette", [](B& b) { b.Palette = nullptr; }, 10, 150},
        {"amount 1001 / gamma 0", [](B&) {}, 1001, 0},
        {"amount -1001 / gamma 0", [](B&) {}, -1001, 0},
        {"amount INT32_MIN / gamma 0", [](B&) {}, std::numeric_limits<int32_t>::min(), 0},
    };
    struct Op {
        const char* name;
        int (*apply)(pBITMAPHANDLE, int32_t, uint32_t);
    };
    const Op ops[] = {
        {"gamma", [](pBITMAPHANDLE b, int32_t, uint32_t g) { return IL_GammaCorrectBitmap(b, g); }},
        {"intensity", [](pBITMAPHANDLE b, int32_t a, uint32_t) { return IL_ChangeBitmapIntensity(b, a); }},
        {"contrast", [](pBITMAPHANDLE b, int32_t a, uint32_t) { return IL_ChangeBitmapContrast(b, a); }},
    };
    for (const Op& op : ops) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << op.name << ": " << c.what);
            Plane plane;
            c.spoil(plane.bmp);
            // The snapshot is taken after spoiling, so the check is that a rejected call changes
            // nothing further in the record, the palette or the pixels.
            const _tagBITMAPHANDLE record = plane.bmp;
            const std::vector<uint8_t> palette = plane.palette;
            const std::vector<uint8_t> pixels = plane.pixels;
            EXPECT_EQ(op.apply(&plane.bmp, c.amount, c.gamma), IL_ERROR_INVALID_PARAMETER);
            EXPECT_TRUE(SameRecord(plane.bmp, record));
            EXPECT_EQ(plane.palette, palette);
            EXPECT_EQ(plane.pixels, pixels);
        }
        // A null handle gives its own code rather than the invalid-parameter code.
        EXPECT_EQ(op.apply(nullptr, 0, 100), IL_ERROR_NULL_BITMAP);
        // Amount 5000 and gamma 0 are both invalid, yet the null handle still wins, so it is
        // checked before the arguments.
        EXPECT_EQ(op.apply(nullptr, 5000, 0), IL_ERROR_NULL_BITMAP) << "the null record is reported first";
    }
}

// ===========================================================================
// HSL model

TEST(KstImgLibHsl, RgbToHslGivesHueChromaAndLightness)
{
    struct Case {
        const char* what;
        int r, g, b;
        double h, c, l;
    };
    // Expected values are exact in binary (halves and whole degrees), so comparing doubles for
    // equality is sound here. Orange: blue is smallest, (100 - 200) * 60 / 200 + 60 = 30.
    const Case cases[] = {
        {"red", 255, 0, 0, 0, 255, 127.5},       {"yellow", 255, 255, 0, 60, 255, 127.5},
        {"green", 0, 255, 0, 120, 255, 127.5},   {"cyan", 0, 255, 255, 180, 255, 127.5},
        {"blue", 0, 0, 255, 240, 255, 127.5},    {"magenta", 255, 0, 255, 300, 255, 127.5},
        {"grey", 77, 77, 77, -1, 0, 77},         {"black", 0, 0, 0, -1, 0, 0},
        {"dull blue-green", 10, 20, 30, 210, 20, 20}, {"orange", 200, 100, 0, 30, 200, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each output starts at 99, so a result the call never writes shows up as a failure.
        double h = 99;
        double ch = 99;
        double l = 99;
        RGBtoHSL(c.r, c.g, c.b, &h, &ch, &l);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(ch, c.c);
        EXPECT_EQ(l, c.l);
    }
}

TEST(KstImgLibHsl, HslToRgbBySector)
{
    struct Case {
        const char* what;
        double h, c, l;
        int r, g, b;
    };
    // Bottom held at 0: h 240, c 200, l 50 gives half 100 > 50, so d = 50, top 100 and bottom 0,
    // leaving blue 100 and the rest 0. Middle truncated: top 105.5, bottom 95.5, and green 0.75 *
    // 10 + 95.5 = 103.
    const Case cases[] = {
        {"grey truncates L", -1, 40, 81.5, 81, 81, 81},
        {"red", 0, 255, 127.5, 255, 0, 0},
        {"yellow", 60, 255, 127.5, 255, 255, 0},
        {"green", 120, 255, 127.5, 0, 255, 0},
        {"cyan", 180, 255, 127.5, 0, 255, 255},
        {"blue", 240, 255, 127.5, 0, 0, 255},
        {"magenta", 300, 255, 127.5, 255, 0, 255},
        {"rising green", 30, 100, 100, 150, 100, 50},
        {"falling red", 90, 100, 100, 100, 150, 50},
        {"rising blue", 150, 100, 100, 50, 150, 100},
        {"falling green", 210, 100, 100, 50, 100, 150},
        {"rising red", 270, 100, 100, 100, 50, 150},
        {"falling blue", 330, 100, 100, 150, 50, 100},
        {"top held at 255", 0, 200, 200, 255, 145, 145},
        {"bottom held at 0", 240, 200, 50, 0, 0, 100},
        {"middle truncated", 45, 10, 100.5, 105, 103, 95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each output starts at 1, so a channel that is never written is caught.
        uint8_t r = 1;
        uint8_t g = 1;
        uint8_t b = 1;
        HSLtoRGB(&r, &g, &b, c.h, c.c, c.l);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
}

// ===========================================================================
// Chroma change

TEST(KstImgLibSaturation, RoundTripTruncatesTheMiddleChannel)
{
    // Red 68, green 32, blue 130 comes back as red 67, in whichever byte the
    // order keeps red.
    struct Case {
        const char* what;
        int order;
        uint8_t in[3];
        uint8_t out[3];
    };
    // Red 68, green 32, blue 130 gives chroma 98, L 81 and hue about 262.04. Coming back, red =
    // ((h - 240) / 60) * 98 + 32 is exactly 68 on paper, but in doubles it lands just below 68 and
    // truncates to 67. The fourth byte, 0xEE, pads the one-pixel row and must stay.
    const Case cases[] = {
        {"BGR", IL_ORDER_BGR, {130, 32, 68}, {130, 32, 67}},
        {"RGB", IL_ORDER_RGB, {68, 32, 130}, {67, 32, 130}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(1, 1, c.order, std::vector<uint8_t>{c.in[0], c.in[1], c.in[2], 0xEE});
        ASSERT_EQ(IL_ChangeBitmapSaturation(&pic.bmp, 0), IL_SUCCESS);
        EXPECT_EQ(pic.bytes, (std::vector<uint8_t>{c.out[0], c.out[1], c.out[2], 0xEE}));
    }
    // The library's two conversions called directly show the same one-step loss on red.
    double h = 0;
    double ch = 0;
    double l = 0;
    RGBtoHSL(68, 32, 130, &h, &ch, &l);
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    HSLtoRGB(&r, &g, &b, h, ch, l);
    EXPECT_EQ(r, 67);
    EXPECT_EQ(g, 32);
    EXPECT_EQ(b, 130);
}

// Every 5th value of each channel: 52^3 colours, one per pixel, in a
// picture 52 * 52 wide and 52 high.
constexpr int kGridWidth = 52 * 52;
constexpr int kGridHeight = 52;

// One pixel for each of the 52^3 colours made from multiples of 5. The buffer is pre-filled with
// 0xEE, so any byte not set below keeps it.
std::vector<uint8_t> ColourGrid()
{
    const size_t stride = Stride(24, kGridWidth);
    std::vector<uint8_t> bytes(stride * kGridHeight, 0xEE);
    for (int y = 0; y < kGridHeight; ++y) {
        for (int x = 0; x < kGridWidth; ++x) {
            uint8_t* p = bytes.data() + y * stride + x * 3;
            // Byte 0 steps 0..255 along x mod 52, byte 1 steps along x / 52, and byte 2 steps
            // along y.
            p[0] = static_cast<uint8_t>(5 * (x % 52));
            p[1] = static_cast<uint8_t>(5 * (x / 52));
            p[2] = static_cast<uint8_t>(5 * y);
        }
    }
    return bytes;
}

TEST(KstImgLibSaturation, AmountZeroLowersOnlySomeMiddleChannelsByOne)
{
    const int width = kGridWidth;
    const int height = kGridHeight;
    Picture pic(width, height, IL_ORDER_BGR, ColourGrid());
    const std::vector<uint8_t> before = pic.bytes;
    ASSERT_EQ(IL_ChangeBitmapSaturation(&pic.bmp, 0), IL_SUCCESS);

    int changed = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* in = before.data() + y * pic.stride + x * 3;
            const uint8_t* out = pic.Pixel(x, y);
            // With amount 0 the chroma is unchanged, so only the truncation of the round trip can
            // alter a pixel.
            const int lo = std::min({in[0], in[1], in[2]});
            const int hi = std::max({in[0], in[1], in[2]});
            bool differs = false;
            for (int k = 0; k < 3; ++k) {
                if (out[k] == in[k]) {
                    continue;
                }
                differs = true;
                // A changed byte must be the middle channel, equal to neither the smallest nor the
                // largest, and lower by exactly one. Channels at either extreme come back
                // untouched.
                ASSERT_TRUE(in[k] != lo && in[k] != hi && out[k] == in[k] - 1)
                    << "pixel " << int(in[0]) << "," << int(in[1]) << "," << int(in[2]) << " byte " << k << " became "
                    << int(out[k]);
            }
            changed += differs;
        }
    }
    // Between 15% and 30% of the grid must show such a loss. Too few or too many means the
    // arithmetic differs from the round trip.
    const double fraction = static_cast<double>(changed) / (width * height);
    EXPECT_GT(fraction, 0.15);
    EXPECT_LT(fraction, 0.30);
}

TEST(KstImgLibSaturation, ExtremesGreyOutOrDoubleTheChroma)
{
    const int width = kGridWidth;
    const int height = kGridHeight;
    const std::vector<uint8_t> grid = ColourGrid();
    Picture grey(width, height, IL_ORDER_RGB, grid);
    Picture vivid(width, height, IL_ORDER_RGB, grid);
    // -1000 sends chroma to 0; 1000 doubles it, limited by 255 and by the room around L.
    ASSERT_EQ(IL_ChangeBitmapSaturation(&grey.bmp, -1000), IL_SUCCESS);
    ASSERT_EQ(IL_ChangeBitmapSaturation(&vivid.bmp, 1000), IL_SUCCESS);

    const size_t stride = Stride(24, width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* in = grid.data() + y * stride + x * 3;
            const int lo = std::min({in[0], in[1], in[2]});
            const int hi = std::max({in[0], in[1], in[2]});
            const auto where = [&] {
                return testing::Message() << "colour " << int(in[0]) << "," << int(in[1]) << "," << int(in[2]);
            };

            const uint8_t* g = grey.Pixel(x, y);
            // Zero chroma leaves all three channels at L truncated, and (hi + lo) / 2 in integers
            // equals that truncation.
            const int lightness = (hi + lo) / 2;  // trunc(L)
            ASSERT_TRUE(g[0] == lightness && g[1] == lightness && g[2] == lightness) << where();

            // Twice the chroma, but top and bottom stay within 0..255 around
            // the same lightness; truncation may cost one step.
            const uint8_t* v = vivid.Pixel(x, y);
            const int newLo = std::min({v[0], v[1], v[2]});
            const int newHi = std::max({v[0], v[1], v[2]});
            // The new spread is 2 * (hi - lo), capped at 255, at 2L (bottom at 0) and at 2 * (255
            // - L) (top at 255). For 200, 100, 0: min(400, 255, 200, 310) = 200.
            const int expected = std::min({2 * (hi - lo), 255, hi + lo, 2 * 255 - (hi + lo)});
            ASSERT_LE(std::abs((newHi - newLo) - expected), 1) << where();
            // The stretch happens about L, so the range only widens: the smallest channel cannot
            // rise and the largest cannot fall.
            ASSERT_LE(newLo, lo) << where();
            ASSERT_GE(newHi, hi) << where();
        }
    }
}

TEST(KstImgLibSaturation, GreyPixelsStayAsTheyAre)
{
    // One 256-pixel row whose stride is exactly 768 bytes, holding every grey from 0 to 255.
    std::vector<uint8_t> greys(Stride(24, 256));
    for (int v = 0; v < 256; ++v) {
        greys[v * 3] = greys[v * 3 + 1] = greys[v * 3 + 2] = static_cast<uint8_t>(v);
    }
    // Zero chroma scaled by any amount is still zero, so every grey must come back as itself, at
    // both extremes too.
    for (const int32_t amount : {-1000, -1, 0, 1, 1000}) {
        SCOPED_TRACE(testing::Message() << "amount " << amount);
        Picture pic(256, 1, IL_ORDER_BGR, greys);
        ASSERT_EQ(IL_ChangeBitmapSaturation(&pic.bmp, amount), IL_SUCCESS);
        EXPECT_EQ(pic.bytes, greys);
    }
}

TEST(KstImgLibSaturation, MatchesPlainTranscription)
{
    struct Shape {
        const char* what;
        int width, height;
        std::vector<uint8_t> bytes;
    };
    // Beside a small random picture, a larger one whose pixels are drawn from
    // a pool of 100,000 colours: it repeats colours and has far more of them
    // than a colour cache holds, so results are reused and replaced.
    std::vector<uint8_t> pooled(Stride(24, 301) * 400);
    {
        // Pool of 100,000 random colours drawn from 300,000 bytes. The picks use their own seeded
        // generator, so the picture is the same on every run.
        const std::vector<uint8_t> pool = RandomBytes(300000, 5);
        std::mt19937 gen(6);
        std::uniform_int_distribution<size_t> pick(0, 99999);
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 301; ++x) {
                std::memcpy(pooled.data() + y * Stride(24, 301) + x * 3, pool.data() + pick(gen) * 3, 3);
            }
        }
    }
    // 37-pixel rows carry random padding; 301-pixel rows carry one zero padding byte each. Both
    // must come through as in the reference.
    const Shape shapes[] = {
        {"random 37x23", 37, 23, RandomBytes(Stride(24, 37) * 23, 37)},
        {"pooled 301x400", 301, 400, pooled},
    };
    for (const Shape& shape : shapes) {
        for (const int order : {IL_ORDER_BGR, IL_ORDER_RGB}) {
            // Both ends, one step in from each end, the signs either side of zero, and amounts
            // whose thousandths are not whole in binary.
            for (const int32_t amount : {-1000, -999, -500, -333, -1, 0, 1, 250, 500, 999, 1000}) {
                SCOPED_TRACE(testing::Message() << shape.what << ", order " << order << ", amount " << amount);
                Picture pic(shape.width, shape.height, order, shape.bytes);
                ASSERT_EQ(IL_ChangeBitmapSaturation(&pic.bmp, amount), IL_SUCCESS);
                ASSERT_EQ(pic.bytes, ReferenceSaturation(shape.bytes, shape.width, shape.height, order, amount));
            }
        }
    }
}

TEST(KstImgLibSaturation, FailedChecksLeaveThePictureUnchanged)
{
    struct Case {
        const char* what;
        void (*spoil)(_tagBITMAPHANDLE&);
        int32_t amount;
    };
    using B = _tagBITMAPHANDLE;
    // The chroma change needs image data, 24 bits, an amount within ±1000 and an order of BGR or
    // RGB. Each case breaks one of these.
    const Case cases[] = {
        {"no data", [](B& b) { b.Data = nullptr; }, 0},
        {"8 bits", [](B& b) { b.BitsPerPixel = 8; }, 0},
        {"amount 1001", [](B&) {}, 1001},
        {"amount -1001", [](B&) {}, -1001},
        {"order 2", [](B& b) { b.ColorOrder = IL_ORDER_GRAY; }, 0},
        {"order -1", [](B& b) { b.ColorOrder = -1; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(5, 4, IL_ORDER_BGR, 8);
        const std::vector<uint8_t> before = pic.bytes;
        c.spoil(pic.bmp);
        const _tagBITMAPHANDLE record = pic.bmp;
        EXPECT_EQ(IL_ChangeBitmapSaturation(&pic.bmp, c.amount), IL_ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(SameRecord(pic.bmp, record));
        EXPECT_EQ(pic.bytes, before);
    }
    // A null handle reports `IL_ERROR_NULL_BITMAP` even when the amount is also out of range.
    EXPECT_EQ(IL_ChangeBitmapSaturation(nullptr, 0), IL_ERROR_NULL_BITMAP);
    EXPECT_EQ(IL_ChangeBitmapSaturation(nullptr, 5000), IL_ERROR_NULL_BITMAP);
}

// ===========================================================================
// Sharpen / soften

TEST(KstImgLibSharpen, AmountZeroLeavesEveryByte)
{
    Picture pic(37, 23, IL_ORDER_BGR, 1);
    const std::vector<uint8_t> before = pic.bytes;
    // Amount 0 gives strength 0: centre weight 1 and neighbours -0, so every byte, padding
    // included, must stay.
    ASSERT_EQ(IL_SharpenBitmap(&pic.bmp, 0), IL_SUCCESS);
    EXPECT_EQ(pic.bytes, before);
}

TEST(KstImgLibSharpen, MinusThousandIsABoxBlur)
{
    Picture pic(9, 7, IL_ORDER_RGB, 2);
    const std::vector<uint8_t> before = pic.bytes;
    ASSERT_EQ(IL_SharpenBitmap(&pic.bmp, -1000), IL_SUCCESS);
    // -1000 is strength -1, nine weights of one ninth each, and must match the reference byte for
    // byte.
    EXPECT_EQ(pic.bytes, ReferenceSharpen(before, 9, 7, -1.0));

    // Nine weights of about 1/9: the mean of the 3 x 3 block (edges
    // replicated), give or take the rounding of the ninths.
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
            for (int k = 0; k < 3; ++k) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        sum += before[std::clamp(y + dy, 0, 6) * pic.stride + std::clamp(x + dx, 0, 8) * 3 + k];
                    }
                }
                const int out = pic.Pixel(x, y)[k];
                // The ninths in doubles can sum just below the exact mean, so truncation may give
                // one less than the integer division.
                EXPECT_TRUE(out == sum / 9 || out == sum / 9 - 1) << x << "," << y << " byte " << k;
            }
        }
    }
}

TEST(KstImgLibSharpen, ThousandWeighsCentreNineAndNeighboursMinusOne)
{
    // 3 x 3 picture. Byte 0: 90 around a centre of 100; byte 1: 200 in the
    // centre of zeros (clipped both ways); byte 2: flat 77 (weights sum to 1).
    std::vector<uint8_t> bytes(Stride(24, 3) * 3, 0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = bytes.data() + y * Stride(24, 3) + x * 3;
            const bool centre = x == 1 && y == 1;
            p[0] = centre ? 100 : 90;
            p[1] = centre ? 200 : 0;
            p[2] = 77;
        }
    }
    Picture pic(3, 3, IL_ORDER_BGR, bytes);
    // At strength 9 the centre weighs 9 and each neighbour -1. Where a tap falls off the picture,
    // the edge pixel fills in, as in the reference.
    ASSERT_EQ(IL_SharpenBitmap(&pic.bmp, 1000), IL_SUCCESS);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const bool centre = x == 1 && y == 1;
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // Centre: 9 * 100 - 8 * 90. Elsewhere the centre pixel is one of
            // the eight neighbours: 9 * 90 - 7 * 90 - 100.
            EXPECT_EQ(pic.Pixel(x, y)[0], centre ? 180 : 80);
            // Centre: 9 * 200 = 1800, clipped to 255. Every other pixel has the centre among its
            // taps once: -200, clipped to 0.
            EXPECT_EQ(pic.Pixel(x, y)[1], centre ? 255 : 0);
            EXPECT_EQ(pic.Pixel(x, y)[2], 77);
        }
    }
}

TEST(KstImgLibSharpen, StrengthFollowsTheCurve)
{
    // Each amount is observed through a picture filtered with the expected
    // strength; the picture is first shown to tell that strength from a
    // nearby one, so a wrong point or interpolation cannot pass.
    const double s300 = ((300 - 100) * (0.365 - 0.140625)) / (650 - 100) + 0.140625;
    // 300 lies between the knots at 100 and 650: 200 * 0.224375 / 550 + 0.140625 ≈ 0.2222.
    EXPECT_NEAR(s300, 0.2222, 1e-4);
    struct Case {
        int32_t amount;
        double strength;
    };
    const Case cases[] = {
        {-1000, -1.0}, {-975, -0.875}, {-950, -0.75}, {-999, -0.995}, {-600, -0.266}, {-1, -0.117}, {1, 0.126},
        {300, s300},   {650, 0.365},   {700, 0.412},  {975, 5.625},   {1000, 9.0},
    };
    // An 11 x 9 random picture, seed 3, shared by every case.
    const std::vector<uint8_t> source = RandomBytes(Stride(24, 11) * 9, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount);
        EXPECT_NEAR(ReferenceStrength(c.amount), c.strength, 1e-12);
        const std::vector<uint8_t> expected = ReferenceSharpen(source, 11, 9, c.strength);
        // Strengths 0.01 above and below must give different bytes, so matching `expected` pins
        // the library to this exact strength.
        ASSERT_NE(expected, ReferenceSharpen(source, 11, 9, c.strength + 0.01));
        ASSERT_NE(expected, ReferenceSharpen(source, 11, 9, c.strength - 0.01));

        Picture pic(11, 9, IL_ORDER_BGR, source);
        ASSERT_EQ(IL_SharpenBitmap(&pic.bmp, c.amount), IL_SUCCESS);
        EXPECT_EQ(pic.bytes, expected);
    }
}

TEST(KstImgLibSharpen, FlatAreasMatchForEveryAmount)
{
    // In a flat area the nine products add up to the value itself give or
    // take the last bit, so whether it comes out as v or v - 1 hangs on the
    // exact bits of the strength and the weights: a one-row picture of
    // pixel triples, the middle pixel of each triple flat all round (the
    // row is its own neighbour above and below), covers every byte value.
    constexpr int kTriples = 86;  // 3 * 86 >= 256 values
    const int width = 3 * kTriples;
    // A single row whose height of one makes the row its own neighbour above and below. Triple t
    // holds bytes 3t, 3t + 1 and 3t + 2, clipped at 255, so its middle pixel sees nine equal taps.
    std::vector<uint8_t> source(Stride(24, width), 0);
    for (int t = 0; t < kTriples; ++t) {
        for (int x = 3 * t; x < 3 * t + 3; ++x) {
            for (int k = 0; k < 3; ++k) {
                source[x * 3 + k] = static_cast<uint8_t>(std::min(3 * t + k, 255));
            }
        }
    }
    // 2001 amounts are run, and each is compared byte for byte with the reference at its
    // interpolated strength.
    int lossy = 0;  // amounts where some flat value loses a step
    for (int32_t amount = -1000; amount <= 1000; ++amount) {
        Picture pic(width, 1, IL_ORDER_BGR, source);
        ASSERT_EQ(IL_SharpenBitmap(&pic.bmp, amount), IL_SUCCESS);
        const std::vector<uint8_t> expected = ReferenceSharpen(source, width, 1, ReferenceStrength(amount));
        ASSERT_EQ(pic.bytes, expected) << "amount " << amount;
        // Counts amounts whose reference output differs from the source, that is, where truncation
        // costs some flat value a step.
        lossy += expected != source;
    }
    // Almost every amount must lose a step somewhere. Otherwise the flat values would not catch a
    // difference in the last bit of the weights.
    EXPECT_GT(lossy, 1900) << "the picture must be sensitive to the last bit of the weights";
}

TEST(KstImgLibSharpen, MatchesPlainTranscriptionOnEveryShape)
{
    // Narrow and short pictures exercise the edge replication (a single pixel
    // is its own neighbour on both sides); the random row padding would show
    // up if it were read as a pixel or written.
    struct Shape {
        int width, height;
    };
    const Shape shapes[] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {2, 5}, {5, 2}, {3, 3}, {4, 4}, {37, 23}};
    for (const Shape& shape : shapes) {
        for (const int32_t amount : {-1000, -975, -333, -1, 1, 300, 650, 999, 1000}) {
            SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << ", amount " << amount);
            // A seed per shape; widths whose rows are not a multiple of 4 bytes get random padding
            // bytes.
            const std::vector<uint8_t> source =
                RandomBytes(Stride(24, shape.width) * shape.height, 1000 + shape.width * 31 + shape.height);
            Picture pic(shape.width, shape.height, IL_ORDER_BGR, source);
            ASSERT_EQ(IL_SharpenBitmap(&pic.bmp, amount), IL_SUCCESS);
            ASSERT_EQ(pic.bytes, ReferenceSharpen(source, shape.width, shape.height, ReferenceStrength(amount)));
        }
    }
}

TEST(KstImgLibSharpen, RowPaddingIsNeverReadAsAPixel)
{
    // Same pixels, different padding: same result, padding kept.
    std::vector<uint8_t> a = RandomBytes(Stride(24, 5) * 4, 9);
    std::vector<uint8_t> b = a;
    for (int y = 0; y < 4; ++y) {
        // Width 5 is 15 pixel bytes in a 16-byte stride. Byte 15 is padding, set to 0 in one copy
        // and 255 in the other.
        a[y * Stride(24, 5) + 15] = 0;
        b[y * Stride(24, 5) + 15] = 255;
    }
    Picture pa(5, 4, IL_ORDER_RGB, a);
    Picture pb(5, 4, IL_ORDER_RGB, b);
    ASSERT_EQ(IL_SharpenBitmap(&pa.bmp, 900), IL_SUCCESS);
    ASSERT_EQ(IL_SharpenBitmap(&pb.bmp, 900), IL_SUCCESS);
    for (int y = 0; y < 4; ++y) {
        EXPECT_TRUE(std::equal(pa.Pixel(0, y), pa.Pixel(0, y) + 15, pb.Pixel(0, y))) << "row " << y;
        // `Pixel(5, y)` addresses the padding byte just past the last pixel; it must keep its own
        // value in each copy.
        EXPECT_EQ(pa.Pixel(5, y)[0], 0);
        EXPECT_EQ(pb.Pixel(5, y)[0], 255);
    }
}

TEST(KstImgLibSharpen, FailedChecksLeaveThePictureUnchanged)
{
    struct Case {
        const char* what;
        void (*spoil)(_tagBITMAPHANDLE&);
        int32_t amount;
        int result;
    };
    using B = _tagBITMAPHANDLE;
    // Missing data gives `IL_ERROR_NO_BITMAP` even with amount 5000, so data is checked before the
    // amount. The other cases give the invalid-parameter code.
    const Case cases[] = {
        {"no data", [](B& b) { b.Data = nullptr; }, 0, IL_ERROR_NO_BITMAP},
        {"no data before a bad amount", [](B& b) { b.Data = nullptr; }, 5000, IL_ERROR_NO_BITMAP},
        {"8 bits", [](B& b) { b.BitsPerPixel = 8; }, 0, IL_ERROR_INVALID_PARAMETER},
        {"amount 1001", [](B&) {}, 1001, IL_ERROR_INVALID_PARAMETER},
        {"amount -1001", [](B&) {}, -1001, IL_ERROR_INVALID_PARAMETER},
        {"order 2", [](B& b) { b.ColorOrder = IL_ORDER_GRAY; }, 0, IL_ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(5, 4, IL_ORDER_BGR, 8);
        const std::vector<uint8_t> before = pic.bytes;
        c.spoil(pic.bmp);
        const _tagBITMAPHANDLE record = pic.bmp;
        EXPECT_EQ(IL_SharpenBitmap(&pic.bmp, c.amount), c.result);
        EXPECT_TRUE(SameRecord(pic.bmp, record));
        EXPECT_EQ(pic.bytes, before);
    }
    // A null handle also gives `IL_ERROR_NO_BITMAP` here, not the null-bitmap code the tone and
    // chroma operations return.
    EXPECT_EQ(IL_SharpenBitmap(nullptr, 100), IL_ERROR_NO_BITMAP);
}

}  // namespace
