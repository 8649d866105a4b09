// Client pages made into the filter's page image: the untouched page is the
// filter's own image byte for byte, colours and geometry convert as IPP and
// the colour spaces say, and bad headers are refused before any memory is
// taken for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PageNormalizer.h"
#include "RasterPage.h"

using printerapp::PageNormalizer;
using printerapp::PagePlacement;
using printerapp::PageScaling;
using printerapp::PageTarget;
using printerapp::PlacePage;

namespace {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")"; }

constexpr Rgb kWhite{255, 255, 255};

cups_page_header2_t Header(uint32_t width, uint32_t height, cups_cspace_t space = CUPS_CSPACE_SRGB,
                           uint32_t bitsPerColor = 8, uint32_t dpi = 100) {
    cups_page_header2_t h{};
    const uint32_t channels = space == CUPS_CSPACE_CMYK ? 4 : (space == CUPS_CSPACE_SW || space == CUPS_CSPACE_W || space == CUPS_CSPACE_K) ? 1 : 3;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsColorSpace = space;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = bitsPerColor;
    h.cupsBitsPerPixel = channels * bitsPerColor;
    h.cupsBytesPerLine = width * h.cupsBitsPerPixel / 8;
    h.cupsNumColors = channels;
    h.HWResolution[0] = h.HWResolution[1] = dpi;
    return h;
}

PageTarget Target(uint32_t width, uint32_t height, PageScaling scaling = PageScaling::kAuto, uint32_t dpi = 100) {
    return PageTarget{width, height, scaling, dpi, dpi};
}

// A converted page, read back top-down.
struct Picture {
    uint32_t width = 0, height = 0;
    std::unique_ptr<uint8_t, decltype(&std::free)> image{nullptr, &std::free};

    Rgb At(uint32_t x, uint32_t y) const {
        const uint8_t* p = image.get() + (height - 1 - y) * RasterPage::Stride(width) + x * 3;
        return {p[0], p[1], p[2]};
    }
};

// Runs every line of `pixels` (the client page's bytes, top line first)
// through a normalizer.
Picture Normalize(const cups_page_header2_t& client, const std::vector<uint8_t>& pixels, const PageTarget& target) {
    PageNormalizer normalizer(client, target);
    for (uint32_t y = 0; y < client.cupsHeight; ++y)
        normalizer.AddLine(y, pixels.data() + static_cast<size_t>(y) * client.cupsBytesPerLine);
    Picture picture{target.width, target.height};
    picture.image.reset(normalizer.TakeImage());
    return picture;
}

// Gray 8-bit pixels from a picture drawn as text rows of values.
std::vector<uint8_t> GreyRgbPixels(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> out;
    for (const auto& row : rows)
        for (uint8_t v : row) out.insert(out.end(), {v, v, v});
    return out;
}

}  // namespace

// -------------------------------------------------------------------- identity

// A page that already is what the filter prints must come out exactly as the
// filter itself lays it, padding included: the app's command stream for it
// is then the filter's, byte for byte.
TEST(PageNormalizer, PageAtTheTargetSizeIsTheFiltersOwnImage) {
    for (cups_cspace_t space : {CUPS_CSPACE_SRGB, CUPS_CSPACE_RGB}) {
        // Odd width: rows carry padding. 300 x 600 dpi, as the ZQ's grid.
        cups_page_header2_t client = Header(7, 5, space);
        client.HWResolution[0] = 300;
        client.HWResolution[1] = 600;
        std::vector<uint8_t> pixels(client.cupsBytesPerLine * client.cupsHeight);
        for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(k * 37 + 11);

        const size_t bytes = RasterPage::Stride(7) * 5;
        std::unique_ptr<uint8_t, decltype(&std::free)> filter(static_cast<uint8_t*>(std::calloc(bytes, 1)), &std::free);
        for (uint32_t y = 0; y < 5; ++y) RasterPage::PlaceLine(filter.get(), 7, 5, y, pixels.data() + y * 21, false);

        const Picture app = Normalize(client, pixels, PageTarget{7, 5, PageScaling::kAuto, 300, 600});
        ASSERT_NE(app.image, nullptr);
        EXPECT_EQ(std::memcmp(app.image.get(), filter.get(), bytes), 0) << "colour space " << space;
    }
}

// Lines come in order; a missing one is white, one given out of order or
// beyond the page is dropped.
TEST(PageNormalizer, MissingLinesAreWhiteAndLateOnesIgnored) {
    for (cups_cspace_t space : {CUPS_CSPACE_SRGB /* copied */, CUPS_CSPACE_SW /* converted */}) {
        const cups_page_header2_t client = Header(2, 3, space);
        const std::vector<uint8_t> dark(client.cupsBytesPerLine, 10);
        PageNormalizer normalizer(client, Target(2, 3));
        normalizer.AddLine(0, dark.data());
        normalizer.AddLine(2, dark.data());
        normalizer.AddLine(1, dark.data());  // too late
        normalizer.AddLine(3, dark.data());  // beyond the page
        Picture picture{2, 3};
        picture.image.reset(normalizer.TakeImage());
        ASSERT_NE(picture.image, nullptr);
        for (uint32_t x = 0; x < 2; ++x) {
            EXPECT_EQ(picture.At(x, 0), (Rgb{10, 10, 10})) << space;
            EXPECT_EQ(picture.At(x, 1), kWhite) << space;
            EXPECT_EQ(picture.At(x, 2), (Rgb{10, 10, 10})) << space;
        }
        EXPECT_EQ(normalizer.TakeImage(), nullptr) << "the image is handed over once";
    }
}

// -------------------------------------------------------------------- colour

struct ColourCase {
    const char* name;
    cups_cspace_t space;
    uint32_t bits;
    std::vector<uint16_t> samples;  // one pixel
    Rgb expected;
};

class PageNormalizerColour : public testing::TestWithParam<ColourCase> {};

TEST_P(PageNormalizerColour, OnePixel) {
    const ColourCase& c = GetParam();
    const cups_page_header2_t client = Header(1, 1, c.space, c.bits);
    std::vector<uint8_t> line(client.cupsBytesPerLine);
    for (size_t k = 0; k < c.samples.size(); ++k) {
        if (c.bits == 8) {
            line[k] = static_cast<uint8_t>(c.samples[k]);
        } else {
            std::memcpy(line.data() + k * 2, &c.samples[k], 2);  // host order, as libcups gives it
        }
    }
    const Picture picture = Normalize(client, line, Target(1, 1));
    ASSERT_NE(picture.image, nullptr);
    EXPECT_EQ(picture.At(0, 0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Spaces, PageNormalizerColour,
    testing::Values(ColourCase{"sGray", CUPS_CSPACE_SW, 8, {0x40}, {0x40, 0x40, 0x40}},
                    ColourCase{"DeviceGray", CUPS_CSPACE_W, 8, {0xC8}, {0xC8, 0xC8, 0xC8}},
                    ColourCase{"BlackIsInverted", CUPS_CSPACE_K, 8, {0x40}, {0xBF, 0xBF, 0xBF}},
                    ColourCase{"sRGB", CUPS_CSPACE_SRGB, 8, {1, 2, 3}, {1, 2, 3}},
                    // 16 bits round to the nearest 8-bit value: 0xFF00 is 254.0, not 255.
                    ColourCase{"sRGB16", CUPS_CSPACE_SRGB, 16, {0xFF00, 0x8080, 0xFFFF}, {254, 128, 255}},
                    ColourCase{"sGray16", CUPS_CSPACE_SW, 16, {0x0101}, {1, 1, 1}},
                    ColourCase{"Black16", CUPS_CSPACE_K, 16, {0xFFFF}, {0, 0, 0}},
                    // Adobe RGB greys stay grey but lighten on sRGB's curve;
                    // its wider green is clipped.
                    ColourCase{"AdobeGrey", CUPS_CSPACE_ADOBERGB, 8, {128, 128, 128}, {129, 129, 129}},
                    ColourCase{"AdobeGreen", CUPS_CSPACE_ADOBERGB, 8, {64, 192, 128}, {0, 193, 125}},
                    ColourCase{"AdobeWhite", CUPS_CSPACE_ADOBERGB, 8, {255, 255, 255}, {255, 255, 255}},
                    ColourCase{"CmykNone", CUPS_CSPACE_CMYK, 8, {0, 0, 0, 0}, {255, 255, 255}},
                    ColourCase{"CmykCyan", CUPS_CSPACE_CMYK, 8, {255, 0, 0, 0}, {0, 255, 255}},
                    ColourCase{"CmykMixed", CUPS_CSPACE_CMYK, 8, {100, 50, 0, 50}, {125, 165, 205}},
                    ColourCase{"Cmyk16", CUPS_CSPACE_CMYK, 16, {0, 0, 0, 0xFFFF}, {0, 0, 0}}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// -------------------------------------------------------------------- placing

struct PlaceCase {
    const char* name;
    double width, height, xRes, yRes;
    PageTarget target;
    PagePlacement expected;
};

class PlacePageTable : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlacePageTable, AsIppScalingSays) {
    const PlaceCase& c = GetParam();
    const PagePlacement p = PlacePage(c.width, c.height, c.xRes, c.yRes, c.target);
    EXPECT_EQ(p.turned, c.expected.turned);
    EXPECT_EQ(p.scaling, c.expected.scaling);
    EXPECT_NEAR(p.width, c.expected.width, 1e-6);
    EXPECT_NEAR(p.height, c.expected.height, 1e-6);
    EXPECT_EQ(p.left, c.expected.left);
    EXPECT_EQ(p.top, c.expected.top);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PlacePageTable,
    testing::Values(
        // What CUPS sends for 4x6: 300 x 300 dpi; the ZQ prints 300 x 600.
        PlaceCase{"CupsFourBySixOnTheZqGrid", 1200, 1800, 300, 300, {1200, 3600, PageScaling::kAuto, 300, 600},
                  {false, PageScaling::kNone, 1200, 3600, 0, 0}},
        // A4 at 600 dpi on 4x6: larger, so auto fills (borderless) and crops the sides.
        PlaceCase{"A4FillsFourBySix", 4961, 7016, 600, 600, {1200, 3600, PageScaling::kAuto, 300, 600},
                  {false, PageScaling::kFill, 4961 * 3600.0 / 7016 / 2, 3600, -36, 0}},
        PlaceCase{"A4AutoFitFits", 4961, 7016, 600, 600, {1200, 3600, PageScaling::kAutoFit, 300, 600},
                  {false, PageScaling::kFit, 1200, 7016 * 1200.0 / 4961 * 2, 0, 103}},
        // A smaller page is centred at its own size under auto and auto-fit.
        PlaceCase{"SmallAutoIsNone", 300, 300, 300, 300, {1200, 3600, PageScaling::kAutoFit, 300, 600},
                  {false, PageScaling::kNone, 300, 600, 450, 1500}},
        PlaceCase{"NoneCrops", 400, 400, 100, 100, {200, 200, PageScaling::kNone, 100, 100},
                  {false, PageScaling::kNone, 400, 400, -100, -100}},
        // A 6x4 landscape page on a 4x6 target is turned, then fits exactly.
        PlaceCase{"LandscapeTurned", 432, 288, 72, 72, {1200, 3600, PageScaling::kAuto, 300, 600},
                  {true, PageScaling::kNone, 1200, 3600, 0, 0}},
        // Orientation is physical: 1000 x 600 pixels at 100 x 50 dpi is 10 x 12 in, portrait.
        PlaceCase{"OrientationIsPhysical", 1000, 600, 100, 50, {400, 600, PageScaling::kFit, 100, 100},
                  {false, PageScaling::kFit, 400, 480, 0, 60}},
        // A square page or target is never turned.
        PlaceCase{"SquareNotTurned", 200, 100, 100, 100, {100, 100, PageScaling::kFit, 100, 100},
                  {false, PageScaling::kFit, 100, 50, 0, 25}},
        PlaceCase{"NoResolutionNoPage", 200, 100, 0, 100, {100, 100, PageScaling::kFit, 100, 100},
                  {false, PageScaling::kNone, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// Small pages of known pixels through each way of placing.
TEST(PageNormalizer, FillCropsTheCentre) {
    // 4x2 into 2x2: same scale, the middle two columns.
    const auto pixels = GreyRgbPixels({{10, 20, 30, 40}, {50, 60, 70, 80}});
    const Picture p = Normalize(Header(4, 2), pixels, Target(2, 2, PageScaling::kFill));
    ASSERT_NE(p.image, nullptr);
    EXPECT_EQ(p.At(0, 0), (Rgb{20, 20, 20}));
    EXPECT_EQ(p.At(1, 0), (Rgb{30, 30, 30}));
    EXPECT_EQ(p.At(0, 1), (Rgb{60, 60, 60}));
    EXPECT_EQ(p.At(1, 1), (Rgb{70, 70, 70}));
}

TEST(PageNormalizer, FitShrinksByAveragingAndLeavesWhiteAround) {
    // 4x2 into 2x2: half size, each pixel the mean of a 2x2 block; the
    // picture is one row high, the other row white.
    const auto pixels = GreyRgbPixels({{10, 20, 30, 40}, {50, 60, 70, 80}});
    const Picture p = Normalize(Header(4, 2), pixels, Target(2, 2, PageScaling::kFit));
    ASSERT_NE(p.image, nullptr);
    EXPECT_EQ(p.At(0, 0), kWhite);
    EXPECT_EQ(p.At(1, 0), kWhite);
    EXPECT_EQ(p.At(0, 1), (Rgb{35, 35, 35}));
    EXPECT_EQ(p.At(1, 1), (Rgb{55, 55, 55}));
}

TEST(PageNormalizer, NoneKeepsThePhysicalSize) {
    // 2x2 pixels at 200 dpi on a 100 dpi target: one pixel, in the middle
    // of a 3x3 target, the mean of all four.
    const auto pixels = GreyRgbPixels({{0, 40}, {80, 120}});
    cups_page_header2_t client = Header(2, 2);
    client.HWResolution[0] = client.HWResolution[1] = 200;
    const Picture p = Normalize(client, pixels, Target(3, 3, PageScaling::kNone));
    ASSERT_NE(p.image, nullptr);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(p.At(x, y), (x == 1 && y == 1 ? Rgb{60, 60, 60} : kWhite)) << x << "," << y;
}

TEST(PageNormalizer, EdgesBetweenPixelsBlendWithWhite) {
    // A black page of 3x3 pixels at 200 dpi is 1.5 target pixels a side at
    // 100 dpi: placed at 1, it covers target pixel 1 whole and pixel 2 by
    // half across and down.
    cups_page_header2_t client = Header(3, 3);
    client.HWResolution[0] = client.HWResolution[1] = 200;
    const Picture p = Normalize(client, std::vector<uint8_t>(27, 0), Target(3, 3, PageScaling::kNone));
    ASSERT_NE(p.image, nullptr);
    const uint8_t expected[3][3] = {{255, 255, 255}, {255, 0, 128}, {255, 128, 191}};
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(p.At(x, y).r, expected[y][x]) << x << "," << y;
}

TEST(PageNormalizer, GrowingInterpolatesBetweenNeighbours) {
    // One row of two pixels made four wide (fill of a 2x1 page on 4x2):
    // pixel centres at 0.25, 0.75, 1.25, 1.75 source pixels.
    const auto pixels = GreyRgbPixels({{0, 200}});
    const Picture p = Normalize(Header(2, 1), pixels, Target(4, 2, PageScaling::kFill));
    ASSERT_NE(p.image, nullptr);
    const uint8_t expected[] = {0, 50, 150, 200};
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(p.At(x, y).g, expected[x]) << x << "," << y;
}

// A landscape page on a portrait target is turned counter-clockwise: its
// right column becomes the top row, as CUPS turns pages for the printer.
TEST(PageNormalizer, LandscapePageIsTurnedAQuarter) {
    const auto pixels = GreyRgbPixels({{1, 2, 3}, {4, 5, 6}});
    const Picture p = Normalize(Header(3, 2), pixels, Target(2, 3, PageScaling::kAuto));
    ASSERT_NE(p.image, nullptr);
    const uint8_t expected[3][2] = {{3, 6}, {2, 5}, {1, 4}};
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(p.At(x, y).g, expected[y][x]) << x << "," << y;
}

// One colour stays that colour wherever the page covers the target, at any
// scale, turn and resolution: the weights of every pixel add up to one.
TEST(PageNormalizer, UniformPageStaysUniformAtAnyScale) {
    struct Case {
        uint32_t width, height, xDpi, yDpi;
        PageTarget target;
    };
    const Case cases[] = {
        {97, 61, 100, 100, {13, 29, PageScaling::kFill, 100, 100}},    // shrink, turned
        {61, 97, 100, 100, {13, 29, PageScaling::kFill, 100, 100}},    // shrink
        {5, 3, 100, 100, {37, 41, PageScaling::kFill, 100, 100}},      // grow, turned
        {40, 60, 300, 300, {40, 120, PageScaling::kFill, 300, 600}},   // grow down only
        {80, 120, 600, 600, {40, 120, PageScaling::kFill, 300, 600}},  // shrink across only
        {33, 250, 100, 100, {20, 20, PageScaling::kFill, 100, 100}},   // very tall
    };
    for (const Case& c : cases) {
        cups_page_header2_t client = Header(c.width, c.height);
        client.HWResolution[0] = c.xDpi;
        client.HWResolution[1] = c.yDpi;
        const std::vector<uint8_t> pixels(client.cupsBytesPerLine * c.height, 77);
        const Picture p = Normalize(client, pixels, c.target);
        ASSERT_NE(p.image, nullptr);
        for (uint32_t y = 0; y < c.target.height; ++y)
            for (uint32_t x = 0; x < c.target.width; ++x)
                ASSERT_EQ(p.At(x, y), (Rgb{77, 77, 77}))
                    << c.width << "x" << c.height << " at " << x << "," << y;
    }
}

// -------------------------------------------------------------------- refusals

struct RefusalCase {
    const char* name;
    void (*spoil)(cups_page_header2_t&);
    const char* words;  // part of the message
};

class PageNormalizerRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PageNormalizerRefusal, SaysWhyAndGivesNoImage) {
    const RefusalCase& c = GetParam();
    cups_page_header2_t client = Header(4, 4);
    c.spoil(client);
    const std::string why = PageNormalizer::Refusal(client);
    EXPECT_NE(why.find(c.words), std::string::npos) << why;
    PageNormalizer normalizer(client, Target(4, 4));
    const std::vector<uint8_t> line(64 * 1024, 0);
    normalizer.AddLine(0, line.data());
    EXPECT_EQ(normalizer.TakeImage(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    BadHeaders, PageNormalizerRefusal,
    testing::Values(
        RefusalCase{"NoWidth", [](cups_page_header2_t& h) { h.cupsWidth = 0, h.cupsBytesPerLine = 0; }, "no pixels"},
        RefusalCase{"TooTall", [](cups_page_header2_t& h) { h.cupsHeight = 20001; }, "larger than 20000"},
        RefusalCase{"HugeWidth",
                    [](cups_page_header2_t& h) { h.cupsWidth = 0x80000000u; },
                    "larger than 20000"},
        RefusalCase{"Lab", [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_CIELab; }, "colour space (16)"},
        RefusalCase{"SpaceBeyondTheEnum",
                    [](cups_page_header2_t& h) {
                        const uint32_t space = 0xFFFFFFFFu;
                        std::memcpy(&h.cupsColorSpace, &space, 4);
                    },
                    "colour space (4294967295)"},
        RefusalCase{"OneBit",
                    [](cups_page_header2_t& h) {
                        h.cupsColorSpace = CUPS_CSPACE_K, h.cupsBitsPerColor = 1, h.cupsBitsPerPixel = 1,
                        h.cupsBytesPerLine = 1;
                    },
                    "1 bits per colour"},
        RefusalCase{"Banded", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; }, "colour order 1"},
        RefusalCase{"BitsPerPixelOff", [](cups_page_header2_t& h) { h.cupsBitsPerPixel = 32; }, "32 bits per pixel"},
        RefusalCase{"LinesTooShort", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 11; }, "lines of 11 bytes"},
        RefusalCase{"LinesPadded", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 16; }, "lines of 16 bytes"},
        RefusalCase{"NoResolution", [](cups_page_header2_t& h) { h.HWResolution[1] = 0; }, "resolution of 100 x 0"},
        RefusalCase{"AbsurdResolution", [](cups_page_header2_t& h) { h.HWResolution[0] = 10001; },
                    "not between 1 and 10000"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(PageNormalizer, GoodHeadersAreAccepted) {
    for (cups_cspace_t space : {CUPS_CSPACE_W, CUPS_CSPACE_SW, CUPS_CSPACE_K, CUPS_CSPACE_RGB, CUPS_CSPACE_SRGB,
                                CUPS_CSPACE_ADOBERGB, CUPS_CSPACE_CMYK})
        for (uint32_t bits : {8u, 16u}) EXPECT_EQ(PageNormalizer::Refusal(Header(4961, 7016, space, bits, 600)), "");
}

TEST(PageNormalizer, TargetWithoutSizeOrResolutionGivesNoImage) {
    const cups_page_header2_t client = Header(2, 2);
    for (const PageTarget& target : {PageTarget{0, 2, PageScaling::kAuto, 100, 100},
                                     PageTarget{2, 2, PageScaling::kAuto, 0, 100},
                                     PageTarget{20001, 2, PageScaling::kAuto, 100, 100}}) {
        PageNormalizer normalizer(client, target);
        EXPECT_EQ(normalizer.TakeImage(), nullptr);
    }
}
