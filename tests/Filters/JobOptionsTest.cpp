/*
 * Checks the wrapped PPD scanner, the order in which _GetCupsValue looks a keyword up, and how
 * DeviceEntry_ZQ's setters turn job options into stored settings. PPD text is written to a
 * temporary file for each test. The settings are built from options alone with no PPD handle, so
 * only option values and built-in defaults show.
 */
#include "JobOptions.h"

#include <gtest/gtest.h>

#include <string>

#include "PhotoPrinterDeviceZQ.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

using testsupport::Options;

class PpdFile {
public:
    explicit PpdFile(const std::string& text) : ppd_(wrappedPpdOpenFile(dir_.Write("ZQ.ppd", text).c_str())) {}
    ~PpdFile() { wrappedPpdClose(ppd_); }
    ppdfile_s* get() const { return ppd_; }

private:
    // dir_ must stay declared before ppd_. Members are built in declaration order, so the folder
    // exists when ppd_'s initialiser writes the file, and the destructor body closes the handle
    // before the folder goes.
    TempDir dir_;
    ppdfile_s* ppd_;
};

TEST(PpdScanner, FindsOnlyExactDefaultLines) {
    // The default line sits after 600 characters. It would only match if a piece of the split line
    // were taken as a line start, and that would return Wrong before the real line.
    const std::string longLine = "*% " + std::string(600, 'x') + "*DefaultKgpBorder: Wrong\n";
    PpdFile ppd("*PPD-Adobe: \"4.3\"\n"
                "*DefaultKgpICM:None\n"           // no space after the colon: not the form we read
                + longLine +                       // overlong line: read in pieces, none begins with the prefix
                "*defaultKgpBorder: Lower\n"       // case matters
                "*DefaultKgpBorder:   Enable  trailing\n"
                "*DefaultKgpBorder: Disable\n"     // only the first match counts
                "*DefaultResolution: 300x600dpi\n");
    // Leading spaces after the colon are skipped and the value ends at the next space, so the
    // trailing word is dropped.
    EXPECT_STREQ(wrappedPpdFindDefChoice(ppd.get(), "KgpBorder"), "Enable");
    EXPECT_EQ(wrappedPpdFindDefChoice(ppd.get(), "KgpICM"), nullptr);
    EXPECT_EQ(wrappedPpdFindDefChoice(ppd.get(), "KgpSharpness"), nullptr);

    // Every lookup rescans from the top and reuses the handle's one buffer.
    const char* first = wrappedPpdFindDefChoice(ppd.get(), "Resolution");
    const char* second = wrappedPpdFindDefChoice(ppd.get(), "KgpBorder");
    EXPECT_EQ(first, second);
    // The first pointer now reads Enable, so a caller must copy a value before the next lookup on
    // the same handle.
    EXPECT_STREQ(first, "Enable");
}

TEST(PpdScanner, MissingFileOrHandleGivesNoValue) {
    // A null path gives no handle at all, while a missing file still gives one whose file is null.
    // Lookups on either give null, and closing accepts both.
    EXPECT_EQ(wrappedPpdOpenFile(nullptr), nullptr);
    ppdfile_s* missing = wrappedPpdOpenFile("/nonexistent/ZQ.ppd");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->file, nullptr);
    EXPECT_EQ(wrappedPpdFindDefChoice(missing, "PageSize"), nullptr);
    wrappedPpdClose(missing);
    EXPECT_EQ(wrappedPpdFindDefChoice(nullptr, "PageSize"), nullptr);
    wrappedPpdClose(nullptr);
}

// The job option wins, media is tried only for PageSize, then the PPD default is used, and null
// means none of them has the keyword. In the fourth case PageSize beats media although media comes
// first.
TEST(GetCupsValue, JobOptionThenMediaThenPpdDefault) {
    PpdFile ppd("*DefaultPageSize: 153x102mm\n*DefaultKgpBorder: Disable\n");
    struct Case {
        const char* options;
        const char* keyword;
        const char* expected;
    } cases[] = {
        {"KgpBorder=Enable", "KgpBorder", "Enable"},        // the job wins over the PPD
        {"", "KgpBorder", "Disable"},                        // PPD default
        {"media=153x204mm", "PageSize", "153x204mm"},         // media stands in for PageSize
        {"media=a,b PageSize=127x89mm", "PageSize", "127x89mm"},
        {"media=a,b", "PageSize", "a,b"},                     // the whole value, not split
        {"", "PageSize", "153x102mm"},
        {"media=153x204mm", "KgpBorder", "Disable"},          // media only stands in for PageSize
        {"", "KgpChroma", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " / " + c.keyword);
        Options options(c.options);
        const char* value = _GetCupsValue(c.keyword, options.count, options.list, ppd.get());
        if (c.expected == nullptr) {
            EXPECT_EQ(value, nullptr);
        } else {
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.expected);
        }
    }
}

// The settings as the job object stores them, from options alone (no PPD).
struct Settings {
    // Every setter gets a null PPD handle, so an option that is not given falls back to the
    // setter's own default.
    explicit Settings(const char* text) {
        Options options(text);
        entry.SetResolution(options.count, options.list, nullptr);
        entry.SetBorder(options.count, options.list, nullptr);
        entry.SetICM(options.count, options.list, nullptr);
        entry.SetSharpness(options.count, options.list, nullptr);
        entry.SetGamma(options.count, options.list, nullptr);
        entry.SetIntensity(options.count, options.list, nullptr);
        entry.SetContrast(options.count, options.list, nullptr);
        entry.SetSaturation(options.count, options.list, nullptr);
        entry.SetColorAdjustment(options.count, options.list, nullptr);
    }
    DeviceEntry_ZQ entry;
};

TEST(JobSettings, DefaultsWithoutAnyOption) {
    Settings s("");
    EXPECT_EQ(s.entry.resolutionMode, 0);
    EXPECT_EQ(s.entry.yResolution, 300);
    EXPECT_FALSE(s.entry.border);
    EXPECT_TRUE(s.entry.icm);
    EXPECT_EQ(s.entry.sharpness, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.entry.gamma[i], 100);
        EXPECT_EQ(s.entry.brightness[i], 0);
        EXPECT_EQ(s.entry.contrast[i], 0);
    }
    EXPECT_EQ(s.entry.saturation, 0);
    EXPECT_FALSE(s.entry.colorAdjustment);
}

TEST(JobSettings, ChoicesAreExactAndCaseSensitive) {
    EXPECT_EQ(Settings("Resolution=300x600dpi").entry.resolutionMode, 1);
    EXPECT_EQ(Settings("Resolution=300x600dpi").entry.yResolution, 600);
    EXPECT_EQ(Settings("Resolution=600x600dpi").entry.resolutionMode, 2);
    EXPECT_EQ(Settings("Resolution=600x600dpi").entry.yResolution, 600);
    // 600dpi matches no choice, so the 300 dpi default stays.
    EXPECT_EQ(Settings("Resolution=600dpi").entry.yResolution, 300);
    EXPECT_TRUE(Settings("KgpBorder=Enable").entry.border);
    EXPECT_FALSE(Settings("KgpBorder=enable").entry.border);
    EXPECT_FALSE(Settings("KgpICM=None").entry.icm);
    // Only the exact string None turns colour management off; none leaves it on.
    EXPECT_TRUE(Settings("KgpICM=none").entry.icm);
    EXPECT_TRUE(Settings("KgpColorAdjustment=Enable").entry.colorAdjustment);
}

TEST(JobSettings, SharpnessSteps) {
    // Values from -2 to 8 map to the stored steps shown. Anything outside that range, or not a
    // number, stores 0, as -3, 9 and x do.
    const std::pair<const char*, int> cases[] = {{"-3", 0},  {"-2", -1000}, {"-1", -500}, {"0", 0},
                                                 {"1", 650}, {"5", 850},    {"8", 1000},  {"9", 0},
                                                 {"x", 0}};
    for (const auto& [value, stored] : cases) {
        EXPECT_EQ(Settings((std::string("KgpSharpness=") + value).c_str()).entry.sharpness, stored) << value;
    }
}

// Gamma is stored on a scale of 100 and grows unevenly, so 50 gives 141 and -50 gives 70.
// Brightness is stored doubled (7 gives 14), and contrast and chroma ten times (-4 gives -40, -25
// gives -250). When an all-channel option is given, the per-channel ones are ignored.
TEST(JobSettings, PerChannelAndAllChannelValues) {
    struct Case {
        const char* options;
        int gamma[3];
        int brightness[3];
        int contrast[3];
        int saturation;
    } cases[] = {
        {"KgpGamma=20 KgpGammaR=100", {114, 114, 114}, {0, 0, 0}, {0, 0, 0}, 0},  // all-channel wins
        {"KgpGammaR=100 KgpGammaB=-100", {200, 100, 50}, {0, 0, 0}, {0, 0, 0}, 0},
        {"KgpGamma=50", {141, 141, 141}, {0, 0, 0}, {0, 0, 0}, 0},
        {"KgpGamma=-50", {70, 70, 70}, {0, 0, 0}, {0, 0, 0}, 0},
        {"KgpGamma=abc", {100, 100, 100}, {0, 0, 0}, {0, 0, 0}, 0},
        {"KgpBrightness=7 KgpBrightnessG=1", {100, 100, 100}, {14, 14, 14}, {0, 0, 0}, 0},
        {"KgpBrightnessG=-3", {100, 100, 100}, {0, -6, 0}, {0, 0, 0}, 0},
        {"KgpContrast=-4 KgpContrastB=9", {100, 100, 100}, {0, 0, 0}, {-40, -40, -40}, 0},
        {"KgpContrastB=9", {100, 100, 100}, {0, 0, 0}, {0, 0, 90}, 0},
        {"KgpChroma=-25", {100, 100, 100}, {0, 0, 0}, {0, 0, 0}, -250},
        // Absurd numbers saturate instead of overflowing.
        {"KgpChroma=2000000000", {100, 100, 100}, {0, 0, 0}, {0, 0, 0}, 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Settings s(c.options);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.entry.gamma[i], c.gamma[i]) << i;
            EXPECT_EQ(s.entry.brightness[i], c.brightness[i]) << i;
            EXPECT_EQ(s.entry.contrast[i], c.contrast[i]) << i;
        }
        // Chroma 2000000000 would be 20000000000 after scaling, which is beyond int, so the stored
        // value stops at 2147483647.
        EXPECT_EQ(s.entry.saturation, c.saturation);
    }
}

TEST(JobSettings, IccProfileFromOptionElseModelProfile) {
    DeviceEntry_ZQ entry;
    Options custom("KgpICCProfile=/tmp/custom.icc");
    // A path from the option is returned as given; without one, the model's profile for id "1" is
    // used.
    EXPECT_STREQ(entry.GetICCProfile(custom.count, custom.list, nullptr, "1"), "/tmp/custom.icc");
    Options none("");
    EXPECT_STREQ(entry.GetICCProfile(none.count, none.list, nullptr, "1"), entry.GetPrinterICCProfile("1"));
    // A null path leaves the stored profile empty.
    entry.SetICCProfile(nullptr);
    EXPECT_TRUE(entry.iccProfile.empty());
    entry.SetICCProfile("/x.icc");
    EXPECT_EQ(entry.iccProfile, "/x.icc");
}

}  // namespace
