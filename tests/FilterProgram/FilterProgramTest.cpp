/*
 * Runs the built filter as a child process through the FilterRun fixture, on CUPS raster made from
 * sample PDF and JPEG files, with the printer's media reported first. The output is parsed into
 * the packets of the printer's command stream. The tests check the exact packets and sizes of a
 * two-picture sheet, and that each page size fills its print area centred on the 1920-pixel plane.
 * They also check that SIGTERM during a page sends no print, and how unwritable output and bad
 * command lines end the job.
 */
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CommandStream.h"
#include "FilterRun.h"

namespace {

using testsupport::Process;
using testsupport::FilterRun;
using testsupport::Slurp;

// Builds a packet header as the stream carries it: ESC P, the name padded to 6, the parameter
// padded to 16, then the 8-character length field. name must be at most 6 characters and param at
// most 16.
std::string Header(const std::string& name, const std::string& param, const std::string& length) {
    std::string h = "\x1bP" + name + std::string(6 - name.size(), ' ') + param + std::string(16 - param.size(), ' ');
    return h + length;
}

TEST_F(FilterRun, TwoPageJobGivesTheTenPacketsOfOneTwoPictureSheet) {
    const std::string twoPages = Path("two-pages.pdf");
    Process unite;
    // pdfunite joins two copies of the sample photo, so the job has two pages.
    unite.argv = {PDFUNITE_PATH, SAMPLES_DIR "/sample-photo.pdf", SAMPLES_DIR "/sample-photo.pdf", twoPages};
    ASSERT_EQ(testsupport::Run(unite), 0);
    const std::string options = "PageSize=153x102mmx2 Resolution=300x600dpi KgpOvercoatFinish=Luster Kgp2InchCut=Enable";
    const std::string raster = MakeRaster(twoPages, {"PageSize=153x102mmx2", "Resolution=300x600dpi"});
    ReportMedia("1", "PC_6x8");

    Process filter = Filter("1", options);
    filter.argv.push_back(raster);
    ASSERT_EQ(testsupport::Run(filter), 0);
    EXPECT_EQ(Log(), "");

    const std::string out = Output();
    const auto stream = zqstream::Parse(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    ASSERT_EQ(stream.error, "");
    ASSERT_EQ(stream.packets.size(), 10u);
    // Packet 1 is the start-up MULTICUT. The print then has its CNTRL settings, its own MULTICUT,
    // the yellow, magenta and cyan planes, and a START without payload.
    const std::pair<std::string, std::string> expected[10] = {
        {Header("IMAGE", "MULTICUT", "00000008"), "00000002"},
        {Header("CNTRL", "CUTTER", "00000008"), "00000120"},
        {Header("CNTRL", "OVERCOAT", "00000008"), "00000022"},
        {Header("CNTRL", "BUFFCNTRL", "00000008"), "00000001"},
        {Header("CNTRL", "PRINTSPEED", "00000008"), "00000010"},
        {Header("IMAGE", "MULTICUT", "00000008"), "00000012"},
        {Header("IMAGE", "YPLANE", "09593408"), ""},
        {Header("IMAGE", "MPLANE", "09593408"), ""},
        {Header("IMAGE", "CPLANE", "09593408"), ""},
        {Header("CNTRL", "START", "        "), ""},
    };
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i + 1);
        const auto& packet = stream.packets[i];
        EXPECT_EQ(out.substr(packet.offset, 32), expected[i].first);
        if (!expected[i].second.empty()) {
            EXPECT_EQ(std::string(packet.payload.begin(), packet.payload.end()), expected[i].second);
        }
    }
    // Six packets of a 32-byte header plus an 8-byte payload, three planes of 32 + 9593408 bytes
    // and the 32-byte START make up the whole output.
    EXPECT_EQ(out.size(), 6 * 40 + 3 * (32 + 9593408) + 32);

    // Both pictures are on the sheet: the rows of each picture region carry the photo.
    auto yellow = zqstream::DecodePlane(stream.packets[6].payload);
    ASSERT_TRUE(yellow);
    EXPECT_EQ(yellow->width, 1920);
    // Two pictures of 2480 rows with a 36-row gap: 2480 + 36 + 2480 = 4996.
    EXPECT_EQ(yellow->height, 4996);
    // Row 1240 is the middle of the first picture and 2480 + 36 + 1240 the middle of the second.
    // Rows 2480 and 2515 are the first and last rows of the gap and must stay white (0xFF) at
    // column 960.
    for (int row : {1240, 2480 + 36 + 1240}) EXPECT_NE(yellow->rows[row * yellow->stride + 960], 0xFF) << row;
    for (int row : {2480, 2515}) EXPECT_EQ(yellow->rows[row * yellow->stride + 960], 0xFF) << row;  // the gap
}

// One case: a page size and resolution, the MULTICUT payload expected for them, and the print
// width and length in pixels.
struct SizeCase {
    const char* pageSize;
    const char* resolution;
    const char* multiCut;
    int printWidth;
    int printLength;
};

// Gives gtest a readable name for a case in failure messages.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.pageSize << " at " << c.resolution; }

class PageSizes : public FilterRun, public ::testing::WithParamInterface<SizeCase> {};

// The photo fills the print exactly: the PPD's page sizes are the print areas.
TEST_P(PageSizes, PhotoFillsThePrint) {
    const SizeCase& c = GetParam();
    const std::string options = std::string("PageSize=") + c.pageSize + " Resolution=" + c.resolution;
    // The raster is made with the same size and resolution that the filter is given.
    const std::string raster =
        MakeRaster(SAMPLES_DIR "/sample-photo.jpg", {std::string("PageSize=") + c.pageSize, std::string("Resolution=") + c.resolution});
    ReportMedia("3", "PC_6x8");
    Process filter = Filter("3", options);
    filter.stdinPath = raster;  // the raster on standard input, as from the scheduler
    ASSERT_EQ(testsupport::Run(filter), 0);
    EXPECT_EQ(Log(), "");

    const std::string out = Output();
    const auto stream = zqstream::Parse(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    ASSERT_EQ(stream.error, "");
    ASSERT_EQ(stream.packets.size(), 10u);  // start-up MULTICUT + one print of one picture
    EXPECT_EQ(std::string(stream.packets[0].payload.begin(), stream.packets[0].payload.end()), c.multiCut);
    EXPECT_EQ(std::string(stream.packets[5].payload.begin(), stream.packets[5].payload.end()), c.multiCut);
    for (int p = 0; p < 3; ++p) {
        auto plane = zqstream::DecodePlane(stream.packets[6 + p].payload);
        ASSERT_TRUE(plane);
        ASSERT_EQ(plane->width, 1920);
        ASSERT_EQ(plane->height, c.printLength);
        EXPECT_EQ(plane->yPixelsPerMetre, 23622);  // 600 lines per inch at either resolution
    }
    // Nothing lies outside the print width, centred under the head, and the
    // photo spans most of it (CUPS keeps the photo's proportions and may turn
    // it, so a page of another shape keeps some white paper).
    auto y = zqstream::DecodePlane(stream.packets[6].payload);
    auto m = zqstream::DecodePlane(stream.packets[7].payload);
    auto cy = zqstream::DecodePlane(stream.packets[8].payload);
    // The print is centred on the 1920-pixel plane. For example, (1920 - 1844) / 2 = 38, so only
    // columns 38 to 1881 may carry ink.
    const int first = (1920 - c.printWidth) / 2;
    // A pixel counts as white only when all three planes hold 0xFF there.
    auto white = [&](int row, int x) {
        const size_t at = static_cast<size_t>(row) * y->stride + x;
        return y->rows[at] == 0xFF && m->rows[at] == 0xFF && cy->rows[at] == 0xFF;
    };
    int inkOutside = 0;
    // Every seventh row is sampled across all 1920 columns.
    for (int row = 0; row < c.printLength; row += 7)
        for (int x = 0; x < 1920; ++x) inkOutside += (x < first || x >= first + c.printWidth) && !white(row, x);
    EXPECT_EQ(inkOutside, 0);
    int inkOnMiddleRow = 0;
    // More than 80% of the middle row must carry ink: for a width of 1548, more than 1548 * 80 /
    // 100 = 1238 columns.
    for (int x = first; x < first + c.printWidth; ++x) inkOnMiddleRow += !white(c.printLength / 2, x);
    EXPECT_GT(inkOnMiddleRow, c.printWidth * 80 / 100);
}

// Sizes that differ only in orientation or the x2 suffix share their MULTICUT payload and print
// dimensions.
INSTANTIATE_TEST_SUITE_P(
    Filter, PageSizes,
    ::testing::Values(SizeCase{"127x89mm", "300x600dpi", "00000001", 1548, 2176},
                      SizeCase{"89x127mm", "600x600dpi", "00000001", 1548, 2176},
                      SizeCase{"127x89mmx2", "600x600dpi", "00000001", 1548, 2176},
                      SizeCase{"89x127mmx2", "300x600dpi", "00000001", 1548, 2176},
                      SizeCase{"127x127mm", "300x600dpi", "00000029", 1548, 3080},
                      SizeCase{"127x178mm", "600x600dpi", "00000003", 1548, 4276},
                      SizeCase{"153x102mm", "300x600dpi", "00000002", 1844, 2480},
                      SizeCase{"153x102mm", "600x600dpi", "00000002", 1844, 2480},
                      SizeCase{"102x153mm", "300x600dpi", "00000002", 1844, 2480},
                      SizeCase{"102x153mm", "600x600dpi", "00000002", 1844, 2480},
                      SizeCase{"153x102mmx2", "600x600dpi", "00000002", 1844, 2480},
                      SizeCase{"102x153mmx2", "300x600dpi", "00000002", 1844, 2480},
                      SizeCase{"153x153mm", "300x600dpi", "00000027", 1844, 3672},
                      SizeCase{"153x204mm", "600x600dpi", "00000004", 1844, 4872},
                      SizeCase{"153x204mm", "300x600dpi", "00000004", 1844, 4872}),
    [](const auto& info) {
        // The case name joins size and resolution and turns every character that is not a letter
        // or digit into _, for example 153x102mm_300x600dpi.
        std::string name = std::string(info.param.pageSize) + "_" + info.param.resolution;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(FilterRun, CancelledDuringAPageSendsNoPrint) {
    ReportMedia("5", "PC_6x4");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Process filter = Filter("5", "PageSize=153x102mm");
    filter.stdinFd = fds[0];
    // The parent closes its read end once the child holds one, so the child alone reads the pipe.
    const pid_t pid = testsupport::Start(filter);
    ::close(fds[0]);

    // Half of a page, then SIGTERM while the filter waits for the rest. The
    // half is far more than a pipe holds, so once it is written the filter
    // has read most of it: it is inside the page.
    constexpr unsigned kWidth = 5000, kLineBytes = kWidth * 3;
    cups_raster_t* raster = cupsRasterOpen(fds[1], CUPS_RASTER_WRITE);
    cups_page_header2_t header{};
    header.cupsWidth = kWidth;
    header.cupsHeight = 100;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 24;
    header.cupsBytesPerLine = kLineBytes;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = CUPS_CSPACE_RGB;
    header.NumCopies = 1;
    cupsRasterWriteHeader2(raster, &header);
    // 50 lines of 5000 x 3 = 15000 bytes, 750000 bytes in all, are written before the SIGTERM.
    std::vector<uint8_t> line(kLineBytes, 0x40);
    for (int i = 0; i < 50; ++i) cupsRasterWritePixels(raster, line.data(), kLineBytes);
    ::kill(pid, SIGTERM);
    // The filter stops reading once cancelled; the rest may meet a closed pipe.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    // The second half is still written. With SIGPIPE ignored, a write to a closed pipe fails
    // instead of killing the test.
    for (int i = 0; i < 50; ++i) cupsRasterWritePixels(raster, line.data(), kLineBytes);
    cupsRasterClose(raster);
    ::close(fds[1]);
    ::signal(SIGPIPE, previous);

    // A cancelled job still exits 0.
    EXPECT_EQ(testsupport::Wait(pid), 0);
    const std::string out = Output();
    const auto stream = zqstream::Parse(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    ASSERT_EQ(stream.packets.size(), 1u);  // only the start-up MULTICUT
    EXPECT_EQ(stream.packets[0].param, "MULTICUT");
}

// CUPS counts a job as printed when the filter ends well: a filter that
// could not pass its stream on (the backend ended, the disk is full) must
// end with a failure and say why, not die of SIGPIPE or exit 0 in silence.
TEST_F(FilterRun, OutputThatCannotBeWrittenFailsTheJobWithAReason) {
    const std::string raster = MakeRaster(SAMPLES_DIR "/sample-photo.jpg", {"PageSize=153x102mm"});
    ReportMedia("8", "PC_6x4");
    struct Case {
        const char* name;
        bool closedPipe;  // else /dev/full
        const char* reason;
    } const cases[] = {
        {"output full", false, "No space left on device"},
        {"backend gone", true, "Broken pipe (the backend has stopped reading it)"},
    };
    // Each case starts its own filter. /dev/full fails every write with ENOSPC, and a pipe whose
    // read end is already closed gives EPIPE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Process filter = Filter("8", "PageSize=153x102mm");
        filter.argv.push_back(raster);
        int fds[2] = {-1, -1};
        if (c.closedPipe) {
            ASSERT_EQ(::pipe(fds), 0);
            ::close(fds[0]);
            filter.stdoutFd = fds[1];
        } else {
            filter.stdoutPath = "/dev/full";
        }
        const pid_t pid = testsupport::Start(filter);
        // The parent closes its write end, so only the child holds the pipe.
        if (c.closedPipe) ::close(fds[1]);
        // The job fails with exit 1 and exactly one ERROR line giving the system's message, with
        // the added note for a broken pipe.
        EXPECT_EQ(testsupport::Wait(pid), 1);
        EXPECT_EQ(Log(), std::string("ERROR: The print data could not be passed on to the printer: ") + c.reason +
                             ".\n");
    }
}

TEST_F(FilterRun, BadCommandLinesFailWithoutOutput) {
    Process tooFew = Filter("1", "");
    // Cutting argv to four entries leaves fewer than the six a CUPS filter is given, so the filter
    // fails with 1 and writes nothing.
    tooFew.argv.resize(4);
    EXPECT_EQ(testsupport::Run(tooFew), 1);
    EXPECT_EQ(Output(), "");

    Process missing = Filter("1", "");
    // A raster file that does not exist fails the run with an ERROR line in the log and no output.
    missing.argv.push_back(Path("no-such.ras"));
    EXPECT_EQ(testsupport::Run(missing), 1);
    EXPECT_EQ(Output(), "");
    EXPECT_NE(Log().find("ERROR:"), std::string::npos);
}

}  // namespace
