// The printer application's media table and job settings: which page size,
// layout and filter options an IPP job becomes.
#include <gtest/gtest.h>

#include <string>

#include "JobOptions.h"
#include "JobSettings.h"
#include "MediaCatalog.h"

namespace printerapp {
namespace {

// Returns the value of the first option whose key matches, or "(none)" when no option has that
// key, so a missing option fails with a readable value rather than an empty string.
std::string Option(const JobPlan& plan, const std::string& name) {
    for (const auto& [key, value] : plan.options)
        if (key == name) return value;
    return "(none)";
}

// One table row: the IPP media name, the roll code given as loaded (-1 in one row), the PageSize
// choice expected, the layout count and the page size in pixels.
struct MediaCase {
    const char* media;
    int loadedRoll;
    const char* pageSize;
    int layout;
    // Inches times dots per inch: 4 x 6 in is 4 * 300 = 1200 across and 6 * 600 = 3600 down.
    uint32_t width, height;  // at 300 x 600 dpi
};

class MediaPlan : public testing::TestWithParam<MediaCase> {};

TEST_P(MediaPlan, ChoosesTheFiltersPageSizeAndLayout) {
    const MediaCase& c = GetParam();
    JobRequest request;
    request.mediaName = c.media;
    request.loadedRollCode = c.loadedRoll;
    const JobPlan plan = PlanJob(request);
    // Stops the case here, so that a refused plan does not also produce a string of option
    // mismatches.
    ASSERT_EQ(plan.refusal, "");
    EXPECT_EQ(Option(plan, "PageSize"), c.pageSize);
    EXPECT_EQ(plan.layoutCount, c.layout);
    EXPECT_EQ(plan.pageWidth, c.width);
    EXPECT_EQ(plan.pageHeight, c.height);
}

// The same 4x6 media gives Two4x6On6x8 with a layout of 2 on roll 310, and plain 4x6 on roll 301
// or -1, while its page stays 1200 x 3600 in each case.
INSTANTIATE_TEST_SUITE_P(
    EveryZqSize, MediaPlan,
    testing::Values(MediaCase{"na_index-4x6_4x6in", 301, "4x6", 1, 1200, 3600},
                    // the double-length roll of its width: two to a sheet
                    MediaCase{"na_index-4x6_4x6in", 310, "Two4x6On6x8", 2, 1200, 3600},
                    MediaCase{"na_index-4x6_4x6in", -1, "4x6", 1, 1200, 3600},
                    MediaCase{"oe_photo-l_3.5x5in", 210, "Two3.5x5On5x7", 2, 1050, 3000},
                    MediaCase{"oe_photo-l_3.5x5in", 200, "3.5x5", 1, 1050, 3000},
                    MediaCase{"na_5x7_5x7in", 210, "5x7", 1, 1500, 4200},
                    MediaCase{"na_index-4x6-ext_6x8in", 310, "6x8", 1, 1800, 4800},
                    MediaCase{"oe_square-photo_5x5in", 210, "5x5", 1, 1500, 3000},
                    MediaCase{"custom_6x6in_6x6in", 310, "6x6", 1, 1800, 3600}));

TEST(MediaPlan, FindsSizesByDimensionsEitherWayRoundAndRefusesOthers) {
    JobRequest request;
    // The dimensions are in hundredths of a millimetre: 15240 is 152.4 mm, or 6 in, so a 6 x 4
    // landscape size still matches 4x6.
    request.mediaName = "custom_152.4x101.6mm_152.4x101.6mm";  // 6 x 4 in, landscape
    request.mediaWidth = 15240;
    request.mediaLength = 10160;
    EXPECT_EQ(Option(PlanJob(request), "PageSize"), "4x6");

    request.mediaName = "iso_a4_210x297mm";
    request.mediaWidth = 21000;
    request.mediaLength = 29700;
    const JobPlan plan = PlanJob(request);
    // A4 matches no size, so the refusal names the media and the plan carries no options at all.
    EXPECT_NE(plan.refusal.find("iso_a4_210x297mm"), std::string::npos) << plan.refusal;
    EXPECT_TRUE(plan.options.empty());
}

TEST(MediaPlan, TakesTheZqsTwoResolutionsOnly) {
    JobRequest request;
    request.mediaName = "na_5x7_5x7in";
    request.xDpi = 600;
    // With only xDpi set to 600, the resolution is 600x600dpi and the 5 in width becomes 5 * 600 =
    // 3000 pixels.
    const JobPlan fine = PlanJob(request);
    EXPECT_EQ(Option(fine, "Resolution"), "600x600dpi");
    EXPECT_EQ(fine.pageWidth, 3000u);
    request.xDpi = 300;
    EXPECT_EQ(Option(PlanJob(request), "Resolution"), "300x600dpi");
    request.yDpi = 300;
    // A vertical resolution of 300 is refused.
    EXPECT_NE(PlanJob(request).refusal, "");
}

// What each code's media is, PrinterConditionsTests check.
TEST(MediaPlan, ReadyMediaNamesTheRollBack) {
    // The 6x8 media maps back to roll 310, while the square media and the empty name both give -1.
    EXPECT_EQ(RollCodeOf("na_index-4x6-ext_6x8in"), 310);
    EXPECT_EQ(RollCodeOf("oe_square-photo_5x5in"), -1);
    EXPECT_EQ(RollCodeOf(""), -1);
}

TEST(VendorOptions, BecomeThePpdsChoicesAndBadValuesAreSaid) {
    JobRequest request;
    request.mediaName = "na_index-4x6_4x6in";
    request.vendor = {{"overcoat-finish", "fine-matte"}, {"white-frame", "true"}, {"sharpness", "-2"},
                      {"gamma-red", "40"}, {"contrast-blue", "250"}, {"color-matching", "vivid"}};
    const JobPlan plan = PlanJob(request);
    EXPECT_EQ(Option(plan, "KgpOvercoatFinish"), "FineMatte");
    EXPECT_EQ(Option(plan, "KgpBorder"), "Enable");
    EXPECT_EQ(Option(plan, "KgpSharpness"), "-2");
    EXPECT_EQ(Option(plan, "KgpGammaR"), "40");
    EXPECT_EQ(Option(plan, "KgpContrastB"), "0");
    EXPECT_EQ(Option(plan, "KgpICM"), "Enable");
    EXPECT_NE(plan.notice.find("contrast-blue \"250\""), std::string::npos) << plan.notice;
    EXPECT_NE(plan.notice.find("color-matching \"vivid\""), std::string::npos) << plan.notice;
}

// A job with no options prints as the CUPS queue prints one: every default
// is the PPD's.
TEST(VendorOptions, DefaultsAreThePpdsDefaults) {
    // The PPD is opened here only to read its default choices; the ASSERT stops the test before a
    // null handle is used.
    ppdfile_s* ppd = wrappedPpdOpenFile(ZQ_PPD_FILE);
    ASSERT_NE(ppd, nullptr);
    JobRequest request;
    request.mediaName = "na_index-4x6_4x6in";
    const JobPlan plan = PlanJob(request);
    // Each vendor option's PPD keyword must hold exactly the PPD's default choice in a plan built
    // from a request that sets no vendor options.
    for (const VendorOption& option : VendorOptions()) {
        const char* ppdDefault = wrappedPpdFindDefChoice(ppd, option.ppdKeyword);
        ASSERT_NE(ppdDefault, nullptr) << option.ppdKeyword;
        EXPECT_EQ(Option(plan, option.ppdKeyword), ppdDefault) << option.ippName;
    }
    wrappedPpdClose(ppd);
}

}  // namespace
}  // namespace printerapp
