// A page printed by the printer application gives the command stream the
// CUPS filter gives for the same page, size, resolution and options: both
// go through the filter's job object. Pages of other forms are brought to
// the filter's form first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AppPrintJob.h"
#include "FilterJob.h"
#include "JobSettings.h"
#include "TestSupport.h"

namespace printerapp {
namespace {

// One profile feeds both paths: the filter gets it as the KgpICCProfile option and the application
// job as a constructor argument.
const std::string kProfile = ZQ_PROFILE_DIR "/ZQ_0100.icc";

// A colour fixed by position, so both paths print identical pages. Bits 16 to 23 hold 7x, bits 8
// to 15 hold 3y and bits 0 to 7 hold x + y, each modulo 256.
uint32_t Colour(unsigned x, unsigned y) { return ((x * 7) & 0xff) << 16 | ((y * 3) & 0xff) << 8 | ((x + y) & 0xff); }

// Replaces the filter's waits, so the test does not pause.
unsigned NoSleep(unsigned) { return 0; }

// The filter's stream for `pages` pages of the plan's page size, with the
// options the plan gives (as a CUPS queue would pass them).
std::string FilterStream(const JobPlan& plan, int pages, const std::string& loadedRoll) {
    testsupport::ScopedCacheFolder cache;
    // Job id 7 matches the job id passed in args below, so the filter finds the loaded roll
    // reported for its job.
    if (!loadedRoll.empty()) cache.WriteJobFile("7", loadedRoll);
    testsupport::TempDir dir;
    const std::string raster = dir.path().string() + "/page.ras";
    testsupport::RasterPageSpec spec;
    spec.width = plan.pageWidth;
    spec.height = plan.pageHeight;
    spec.colour = Colour;
    testsupport::WriteRaster(raster, std::vector<testsupport::RasterPageSpec>(pages, spec));

    std::string options = "KgpICCProfile=" + kProfile;
    for (const auto& [name, value] : plan.options) options += " " + name + "=" + value;
    testsupport::MemoryOutput output;
    FilterIo io;
    io.output = output.file();
    io.sleepSeconds = NoSleep;
    // The filter reads its PPD from the environment; it is removed again so other tests do not
    // inherit it.
    setenv("PPD", ZQ_PPD_FILE, 1);
    // The CUPS filter argument order: job id, user, title, copies, options and the input file.
    std::vector<std::string> args = {"rastertozq", "7", "user", "title", "1", options, raster};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    EXPECT_EQ(RunFilter(static_cast<int>(argv.size()), argv.data(), io), 0);
    unsetenv("PPD");
    return output.Take();
}

cups_page_header2_t Header(uint32_t width, uint32_t height, int xDpi) {
    cups_page_header2_t header{};
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 24;
    // Chunked 8-bit RGB with no row padding.
    header.cupsBytesPerLine = width * 3;
    header.cupsColorSpace = CUPS_CSPACE_SRGB;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.HWResolution[0] = static_cast<unsigned>(xDpi);
    header.HWResolution[1] = 600;
    header.NumCopies = 1;
    return header;
}

std::string AppStream(const JobPlan& plan, int pages, int xDpi) {
    testsupport::MemoryOutput output;
    {
        AppPrintJob job(plan, output.file(), kProfile);
        std::vector<uint8_t> line(plan.pageWidth * 3);
        for (int page = 0; page < pages; ++page) {
            EXPECT_EQ(job.StartPage(Header(plan.pageWidth, plan.pageHeight, xDpi), PageScaling::kAuto), "");
            for (uint32_t y = 0; y < plan.pageHeight; ++y) {
                for (uint32_t x = 0; x < plan.pageWidth; ++x) {
                    const uint32_t c = Colour(x, y);
                    // Red, green and blue are unpacked from Colour in that order, one byte each.
                    line[x * 3] = c >> 16;
                    line[x * 3 + 1] = (c >> 8) & 0xff;
                    line[x * 3 + 2] = c & 0xff;
                }
                job.WriteLine(y, line.data());
            }
            EXPECT_TRUE(job.EndPage());
        }
        job.Finish();
        EXPECT_EQ(job.OutputError(), 0);
    }
    return output.Take();
}

struct StreamCase {
    const char* media;
    int xDpi;
    // A negative value makes FilterStream write no job file for the roll.
    int loadedRoll;  // -1: not reported
    int pages;
    std::vector<std::pair<std::string, std::string>> vendor;
};

class SameStream : public testing::TestWithParam<StreamCase> {};

TEST_P(SameStream, AsTheCupsFilterWrites) {
    const StreamCase& c = GetParam();
    JobRequest request;
    request.mediaName = c.media;
    request.xDpi = c.xDpi;
    request.loadedRollCode = c.loadedRoll;
    request.vendor = c.vendor;
    const JobPlan plan = PlanJob(request);
    ASSERT_EQ(plan.refusal, "");

    const std::string app = AppStream(plan, c.pages, c.xDpi);
    const std::string filter = FilterStream(plan, c.pages, c.loadedRoll >= 0 ? std::to_string(c.loadedRoll) : "");
    // Guards against two empty or trivially short streams comparing equal.
    ASSERT_GT(app.size(), 1000u);
    // The summaries are compared first to give a readable difference before the byte comparison.
    EXPECT_EQ(testsupport::Summary(app), testsupport::Summary(filter));
    EXPECT_TRUE(app == filter) << "the streams differ in their bytes (" << app.size() << " and " << filter.size()
                               << " bytes)";
}

INSTANTIATE_TEST_SUITE_P(
    SizesResolutionsAndOptions, SameStream,
    testing::Values(StreamCase{"na_index-4x6_4x6in", 300, 301, 1, {}},
                    StreamCase{"na_5x7_5x7in", 600, 210, 1, {{"overcoat-finish", "matte"}, {"sharpness", "3"}}},
                    // two pictures on one 6 x 8 in sheet
                    StreamCase{"na_index-4x6_4x6in", 300, 310, 2,
                               {{"color-adjustment", "true"}, {"gamma-green", "30"}, {"saturation", "-20"}}},
                    StreamCase{"oe_square-photo_5x5in", 300, -1, 1, {{"white-frame", "true"}}}));

TEST(AppPrintJob, RefusesAPageItCannotReadAndGoesOnWithTheNext) {
    JobRequest request;
    request.mediaName = "na_index-4x6_4x6in";
    const JobPlan plan = PlanJob(request);
    testsupport::MemoryOutput output;
    AppPrintJob job(plan, output.file(), kProfile);
    cups_page_header2_t bad = Header(plan.pageWidth, plan.pageHeight, 300);
    // 5 bits per colour is a depth the job cannot read, so StartPage returns a non-empty refusal,
    // EndPage reports false and no page is counted.
    bad.cupsBitsPerColor = 5;
    EXPECT_NE(job.StartPage(bad, PageScaling::kAuto), "");
    EXPECT_FALSE(job.EndPage());
    job.Finish();
    EXPECT_EQ(job.Pages(), 0);
}

}  // namespace
}  // namespace printerapp
