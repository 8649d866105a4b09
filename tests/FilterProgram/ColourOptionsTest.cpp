// The colour options of the PPD, through the built filter: pages of exactly
// known colour, and the values the printer receives in its planes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "FilterRun.h"
#include "RasterFile.h"
#include "TempDir.h"

namespace {

using testsupport::FilterRun;

class ColourOptions : public FilterRun {
protected:
    // Prints a 40 x 30 page whose pixel (x, y) has colour(x, y) on 6 x 4 in
    // paper and returns the red, green and blue values the print carries at
    // picture column x of the middle row (the cyan, magenta and yellow planes).
    std::array<int, 3> PrintedAt(const std::function<uint32_t(unsigned, unsigned)>& colour, const std::string& options,
                                 int x = 20) {
        testsupport::RasterPageSpec page;
        page.width = 40;
        page.height = 30;
        page.colour = colour;
        const std::string raster = Path("flat.ras");
        testsupport::WriteRaster(raster, {page});
        ReportMedia("2", "PC_6x4");
        auto filter = Filter("2", "PageSize=153x102mm " + options);
        filter.argv.push_back(raster);
        EXPECT_EQ(testsupport::Run(filter), 0);
        EXPECT_EQ(Log(), "");
        const auto stream = ParsedOutput();
        EXPECT_EQ(stream.error, "");
        if (stream.packets.size() != 10) {
            ADD_FAILURE() << "expected one print, got " << stream.packets.size() << " packets";
            return {-1, -1, -1};
        }
        std::array<int, 3> rgb{};
        for (int p = 0; p < 3; ++p) {
            const auto plane = zqstream::DecodePlane(stream.packets[6 + p].payload);
            if (!plane) return {-1, -1, -1};
            // The picture is centred: it starts at column 940 and covers the middle row.
            rgb[2 - p] = plane->rows[size_t(plane->height / 2) * plane->stride + 940 + x];
        }
        return rgb;
    }
    std::array<int, 3> PrintedFlat(uint32_t colour, const std::string& options) {
        return PrintedAt([colour](unsigned, unsigned) { return colour; }, options);
    }
};

TEST_F(ColourOptions, ToneAndSaturationSettingsReachThePlanes) {
    struct Case {
        const char* name;
        uint32_t colour;
        const char* options;
        std::array<int, 3> printed;
    } cases[] = {
        {"no adjustment", 0x646464, "", {100, 100, 100}},
        {"gamma 2 on every channel", 0x404040, "KgpColorAdjustment=Enable KgpGamma=100", {128, 128, 128}},
        {"settings without the adjustment switch", 0x404040, "KgpGamma=100 KgpChroma=-100", {64, 64, 64}},
        {"gamma on red alone", 0x404040, "KgpColorAdjustment=Enable KgpGammaR=100", {128, 64, 64}},
        {"gamma 1/2 on blue alone", 0x808080, "KgpColorAdjustment=Enable KgpGammaB=-100", {128, 128, 64}},
        {"brightness", 0x646464, "KgpColorAdjustment=Enable KgpBrightness=50", {126, 126, 126}},
        {"contrast about 64", 0x808080, "KgpColorAdjustment=Enable KgpContrast=100", {192, 192, 192}},
        {"contrast leaves 64", 0x404040, "KgpColorAdjustment=Enable KgpContrast=100", {64, 64, 64}},
        {"no chroma: grey at the lightness", 0xC86432, "KgpColorAdjustment=Enable KgpChroma=-100", {125, 125, 125}},
        // Saturation 0 still rounds through the HSL model: 68/32/130 loses one step of red.
        {"the HSL round trip", 0x442082, "", {67, 32, 130}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrintedFlat(c.colour, std::string("KgpICM=None ") + c.options), c.printed);
    }
}

TEST_F(ColourOptions, SharpeningOvershootsAtEdgesOnly) {
    auto edge = [](unsigned x, unsigned) { return x < 20 ? 0x323232u : 0xC8C8C8u; };  // 50 | 200
    EXPECT_EQ(PrintedAt(edge, "KgpICM=None", 19), (std::array<int, 3>{50, 50, 50}));
    // Strongest sharpening: centre weight 9, each neighbour -1.
    EXPECT_EQ(PrintedAt(edge, "KgpICM=None KgpSharpness=8", 19), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(PrintedAt(edge, "KgpICM=None KgpSharpness=8", 20), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(PrintedAt(edge, "KgpICM=None KgpSharpness=8", 5), (std::array<int, 3>{50, 50, 50}));
    // Softening blurs across the edge.
    const auto soft = PrintedAt(edge, "KgpICM=None KgpSharpness=-2", 19);
    EXPECT_NEAR(soft[0], 100, 1);  // (6 x 50 + 3 x 200) / 9, truncated from a floating-point sum
    EXPECT_EQ(soft[1], soft[0]);
}

TEST_F(ColourOptions, ProfileMatchingFollowsTheMatchingSwitches) {
    const uint32_t sky = 0x3A8FD8;
    const std::string strong = std::string("KgpICCProfile=") + ZQ_PROFILE_DIR "/test-strong.icc";
    const auto unmatched = PrintedFlat(sky, "KgpICM=None");
    const auto matched = PrintedFlat(sky, strong);
    int largest = 0;
    for (int i = 0; i < 3; ++i) largest = std::max(largest, std::abs(matched[i] - unmatched[i]));
    EXPECT_GT(largest, 10) << "the strong profile must visibly move a saturated blue";

    // Switched off by the PPD option or by an application that matched colours itself.
    EXPECT_EQ(PrintedFlat(sky, "KgpICM=None " + strong), unmatched);
    EXPECT_EQ(PrintedFlat(sky, "AP_ColorMatchingMode=AP_ApplicationColorMatching " + strong), unmatched);
    // A profile path that cannot be used leaves the picture unmatched, silently.
    EXPECT_EQ(PrintedFlat(sky, "KgpICCProfile=/nonexistent/profile.icc"), unmatched);
    EXPECT_EQ(PrintedFlat(sky, std::string("KgpICCProfile=") + ZQ_PROFILE_DIR), unmatched);
    // A FIFO named by any user's job must not hold the filter (and the queue).
    testsupport::TempDir fifoDir;
    const std::string fifo = fifoDir.File("profile.icc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(PrintedFlat(sky, "KgpICCProfile=" + fifo), unmatched);

    // The shipped profile moves colours too, less than the strong one.
    const auto shipped = PrintedFlat(sky, std::string("KgpICCProfile=") + ZQ_PROFILE_DIR "/ZQ_0100.icc");
    EXPECT_NE(shipped, unmatched);
}

}  // namespace
