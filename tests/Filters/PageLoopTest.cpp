#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string_view>

#include "FilterJob.h"
#include "PhotoPrinterDeviceZQ.h"
#include "RasterPage.h"
#include "TestSupport.h"

namespace {

using testsupport::MemoryOutput;
using testsupport::RasterPageSpec;
using testsupport::ScopedCacheFolder;
using testsupport::TempDir;

unsigned NoSleep(unsigned) { return 0; }

// A small page whose every pixel is pure blue `tag`: the yellow plane then
// carries the tag, which tells which page landed in which picture slot.
RasterPageSpec Page(unsigned tag, unsigned copies = 1) {
    RasterPageSpec page;
    page.width = 40;
    page.height = 30;
    page.copies = copies;
    page.colour = [tag](unsigned, unsigned) { return tag; };
    return page;
}

struct JobResult {
    int status = 0;
    std::string stream;
    std::string log;
};

// output: where the command stream goes; null: collected in the result.
JobResult RunJob(const std::vector<RasterPageSpec>& pages, const std::string& options, const char* mediaSize = "PC_6x8",
                 FILE* output = nullptr) {
    ScopedCacheFolder cache;
    if (mediaSize != nullptr) cache.WriteJobFile("12", mediaSize);
    TempDir dir;
    const std::string raster = dir.File("job.ras");
    testsupport::WriteRaster(raster, pages);
    unsetenv("PPD");

    MemoryOutput out, log;
    std::string optionText = options + " KgpICM=None";
    const char* argv[] = {"rastertozq", "12", "user", "title", "1", optionText.c_str(), raster.c_str()};
    FilterIo io;
    io.output = output != nullptr ? output : out.file();
    io.log = log.file();
    io.sleepSeconds = NoSleep;
    JobResult result;
    result.status = RunFilter(7, const_cast<char**>(argv), io);
    result.stream = out.Take();
    result.log = log.Take();
    return result;
}

// "1+2" for a print of pages 1 and 2 on one sheet, "3" for a single picture.
std::vector<std::string> PrintTags(const std::string& stream) {
    std::vector<std::string> tags;
    for (const auto& planes : testsupport::Prints(stream)) {
        if (planes.size() != 3) {
            tags.push_back("bad print");
            continue;
        }
        const auto& yellow = planes[0];
        auto at = [&](int rowFromBottom) { return std::to_string(yellow.rows[rowFromBottom * yellow.stride + 950]); };
        // 6 x 4 in pictures are 1240 lines; the second one of a sheet starts 1240 + 18 lines later.
        tags.push_back(yellow.height == 2498 ? at(620) + "+" + at(1240 + 18 + 620) : at(620));
    }
    return tags;
}

TEST(PageLoop, PicturesArePairedOntoSheets) {
    struct Case {
        const char* name;
        std::vector<RasterPageSpec> pages;
        const char* options;
        const char* mediaSize;
        std::vector<std::string> prints;
    } cases[] = {
        {"three pages, two per sheet", {Page(1), Page(2), Page(3)}, "PageSize=153x102mmx2", "PC_6x8", {"1+2", "3"}},
        {"three copies of one page", {Page(7, 3)}, "PageSize=153x102mmx2", "PC_6x8", {"7+7", "7"}},
        {"copies pair across pages", {Page(1, 3), Page(2, 1)}, "PageSize=153x102mmx2", "PC_6x8", {"1+1", "1+2"}},
        {"no copies: no print", {Page(5, 0)}, "PageSize=153x102mmx2", "PC_6x8", {}},
        {"one per sheet", {Page(1), Page(2)}, "PageSize=153x102mm", "PC_6x8", {"1", "2"}},
        {"media not reported", {Page(1), Page(2)}, "PageSize=153x102mmx2", "", {"1", "2"}},
        {"no per-job file", {Page(1), Page(2)}, "PageSize=153x102mmx2", nullptr, {"1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JobResult job = RunJob(c.pages, c.options, c.mediaSize);
        EXPECT_EQ(job.status, 0);
        // A normal job says nothing to CUPS; one without the per-job file
        // says that it waited for it.
        if (c.mediaSize != nullptr) {
            EXPECT_EQ(job.log, "");
        } else {
            EXPECT_EQ(job.log.rfind("INFO: Waiting for the printer", 0), 0u) << job.log;
        }
        EXPECT_EQ(PrintTags(job.stream), c.prints);
        // Every job starts with the single-picture MULTICUT.
        ASSERT_FALSE(testsupport::Summary(job.stream).empty());
        EXPECT_EQ(testsupport::Summary(job.stream)[0], "IMAGE MULTICUT 00000002");
    }
}

TEST(PageLoop, HalfSheetLeftPrintsTheFirstPictureAlone) {
    TempDir dir;
    const std::string path = dir.File("job.ras");
    testsupport::WriteRaster(path, {Page(1), Page(2), Page(3)});
    MemoryOutput out, log;
    DeviceEntry_ZQ entry(out.file());
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions("PageSize=153x102mmx2", 0, &options);
    entry.SetMediaSize(count, options, nullptr);
    entry.imageBuffer.border = false;
    const int fd = ::open(path.c_str(), O_RDONLY);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    EXPECT_EQ(RunPageLoop(raster, entry, count, options, nullptr, 2, true, false, log.file()), 0);
    cupsRasterClose(raster);
    ::close(fd);
    cupsFreeOptions(count, options);
    EXPECT_EQ(PrintTags(out.Take()), (std::vector<std::string>{"1", "2+3"}));
}

// A raster file submitted as it is may ask for any number of copies: the
// count is capped at the scheduler's own limit, and a cancelled job stops
// after the print under way instead of working through the copies.
TEST(PageLoop, AbsurdCopyCountIsCappedAndStopsWhenCancelled) {
    TempDir dir;
    const std::string path = dir.File("job.ras");
    testsupport::WriteRaster(path, {Page(4, 0xFFFFFFFFu)});

    // Cancels the job (as SIGTERM would) once the first print has started.
    std::string stream;
    cookie_io_functions_t functions{};
    functions.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        static_cast<std::string*>(cookie)->append(data, size);
        if (std::string_view(data, size).find("CNTRL START") != std::string_view::npos) Canceled = 1;
        return static_cast<ssize_t>(size);
    };
    FILE* out = fopencookie(&stream, "w", functions);
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IONBF, 0);

    MemoryOutput log;
    testsupport::Options options("PageSize=153x102mm");
    DeviceEntry_ZQ entry(out);
    entry.SetMediaSize(options.count, options.list, nullptr);
    const int fd = ::open(path.c_str(), O_RDONLY);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    Canceled = 0;
    EXPECT_EQ(RunPageLoop(raster, entry, options.count, options.list, nullptr, 1, false, false, log.file()), 0);
    Canceled = 0;
    cupsRasterClose(raster);
    ::close(fd);
    std::fclose(out);

    EXPECT_EQ(PrintTags(stream), (std::vector<std::string>{"4"}));
    EXPECT_EQ(log.Take(), "WARNING: Page 1 asks for 4294967295 copies; printing 9999.\n");
}

TEST(PageLoop, ShortRasterLeavesTheMissingRowsBlack) {
    RasterPageSpec page = Page(50);
    page.height = 10;
    page.linesWritten = 5;
    const JobResult job = RunJob({page}, "PageSize=153x102mm");
    EXPECT_EQ(job.status, 0);
    const auto prints = testsupport::Prints(job.stream);
    ASSERT_EQ(prints.size(), 1u);
    const auto& yellow = prints[0][0];
    // The picture occupies rows 615..624 from the bottom; its top half was read.
    for (int row = 615; row < 625; ++row) EXPECT_EQ(yellow.rows[row * yellow.stride + 950], row < 620 ? 0 : 50) << row;
}

TEST(PageLoop, RefusedPageFailsTheJobAfterTheGoodPages) {
    RasterPageSpec grey = Page(9);
    grey.colourSpace = CUPS_CSPACE_SW;
    grey.bitsPerPixel = 8;
    RasterPageSpec huge = Page(9);
    huge.width = 30000;
    huge.height = 2;

    struct Case {
        const char* name;
        std::vector<RasterPageSpec> pages;
        const char* options;
        std::vector<std::string> prints;
        const char* message;
    } cases[] = {
        {"grey page after two", {Page(1), Page(2), grey, Page(3)}, "PageSize=153x102mm", {"1", "2"},
         "ERROR: Page 3: page is not 8-bit chunky RGB"},
        // The picture waiting for its partner is still printed.
        {"grey page after one, two per sheet", {Page(1), grey}, "PageSize=153x102mmx2", {"1"}, "ERROR: Page 2:"},
        {"grey first page", {grey, Page(1)}, "PageSize=153x102mm", {}, "ERROR: Page 1:"},
        {"absurd size", {Page(1), huge}, "PageSize=153x102mm", {"1"}, "ERROR: Page 2: page of 30000 x 2 pixels is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JobResult job = RunJob(c.pages, c.options);
        EXPECT_EQ(job.status, 1);
        EXPECT_EQ(PrintTags(job.stream), c.prints);
        EXPECT_EQ(job.log.rfind(c.message, 0), 0u) << job.log;
        // Nothing half-sent: the stream ends with a complete print (or the start-up packet).
        const auto summary = testsupport::Summary(job.stream);
        ASSERT_FALSE(summary.empty());
        EXPECT_TRUE(summary.back() == "CNTRL START" || summary.size() == 1) << summary.back();
    }
}

// The command stream is the job: when it cannot be written (the backend
// has ended, the output is full, a write fails part way), the job fails
// with the reason in the log instead of ending as if it had printed.
TEST(PageLoop, OutputThatCannotBeWrittenFailsTheJob) {
    const auto closedPipe = [] {
        int fds[2];
        if (::pipe(fds) != 0) return static_cast<FILE*>(nullptr);
        ::close(fds[0]);
        return ::fdopen(fds[1], "w");
    };
    // Takes the first 5000 bytes (the start-up packet and part of a plane),
    // then fails.
    const auto failingPartWay = [] {
        cookie_io_functions_t functions{};
        functions.write = [](void* cookie, const char*, size_t size) -> ssize_t {
            auto& taken = *static_cast<size_t*>(cookie);
            if (taken >= 5000) {
                errno = EIO;
                return 0;  // a cookie's write says "failed" with 0
            }
            taken += size;
            return static_cast<ssize_t>(size);
        };
        static size_t taken;
        taken = 0;
        FILE* file = fopencookie(&taken, "w", functions);
        if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
        return file;
    };
    // CUPS cancels a job by stopping the filter and the backend together:
    // the backend may be gone first, and that is no failure of the job.
    const auto cancelledAndGone = [] {
        cookie_io_functions_t functions{};
        functions.write = [](void*, const char*, size_t) -> ssize_t {
            Canceled = 1;
            errno = EPIPE;
            return 0;
        };
        FILE* file = fopencookie(nullptr, "w", functions);
        if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
        return file;
    };
    struct Case {
        const char* name;
        std::function<FILE*()> open;
        int error;  // 0: the job ends well, and says nothing
    } const cases[] = {
        {"output full", [] { return std::fopen("/dev/full", "w"); }, ENOSPC},
        {"backend gone", closedPipe, EPIPE},
        {"write fails part way", failingPartWay, EIO},
        {"cancelled, backend gone first", cancelledAndGone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* output = c.open();
        ASSERT_NE(output, nullptr);
        const JobResult job = RunJob({Page(1), Page(2), Page(3)}, "PageSize=153x102mm", "PC_6x8", output);
        Canceled = 0;
        std::fclose(output);
        if (c.error == 0) {
            EXPECT_EQ(job.status, 0);
            EXPECT_EQ(job.log, "");
            continue;
        }
        EXPECT_EQ(job.status, 1);
        const std::string expected =
            std::string("ERROR: The print data could not be passed on to the printer: ") + std::strerror(c.error);
        EXPECT_EQ(job.log.rfind(expected, 0), 0u) << job.log;
        EXPECT_EQ(std::count(job.log.begin(), job.log.end(), '\n'), 1) << job.log;
    }
}

TEST(PageLoop, CommandLineErrors) {
    MemoryOutput out, log;
    FilterIo io;
    io.output = out.file();
    io.log = log.file();
    io.sleepSeconds = NoSleep;
    const char* tooFew[] = {"rastertozq", "1", "u", "t", "1"};
    EXPECT_EQ(RunFilter(5, const_cast<char**>(tooFew), io), 1);
    const char* escaping[] = {"rastertozq", "../../etc/x", "u", "t", "1", ""};
    EXPECT_EQ(RunFilter(6, const_cast<char**>(escaping), io), 1);
    const char* missing[] = {"rastertozq", "1", "u", "t", "1", "", "/nonexistent/raster"};
    EXPECT_EQ(RunFilter(7, const_cast<char**>(missing), io), 1);
    EXPECT_EQ(out.Take(), "");  // nothing reaches the printer
    const std::string messages = log.Take();
    EXPECT_NE(messages.find("Usage:"), std::string::npos);
    EXPECT_NE(messages.find("ERROR: Job ID"), std::string::npos);
    EXPECT_NE(messages.find("ERROR: Unable to open raster file"), std::string::npos);
}

unsigned sleeps = 0;
unsigned CountSleep(unsigned seconds) {
    sleeps += seconds;
    return 0;
}

// While the filter waits for the backend's per-job file, CUPS shows why the
// job does not move; when the file never comes, the log says why the job
// goes on without it, and a queue on another backend is named as the cause
// (by its scheme only: the rest of a URI may hold a password).
TEST(PrinterStatusCheck, WaitsForThePerJobFileAtMostTwoMinutesAndSaysSo) {
    struct Case {
        const char* name;
        bool fileThere;
        const char* deviceUri;  // null: not set
        unsigned sleeps;
        std::vector<std::string> log;
    } const cases[] = {
        {"file there at once", true, "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=A1", 1, {}},
        {"never came, our backend",
         false,
         "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=A1",
         120,
         {"INFO: Waiting for the printer to report its loaded media",
          "WARNING: The printer did not report its loaded media within 120 seconds: every picture is printed on a "
          "sheet of its own."}},
        {"never came, no device URI known",
         false,
         nullptr,
         120,
         {"INFO: Waiting for the printer to report its loaded media",
          "WARNING: The printer did not report its loaded media within 120 seconds: every picture is printed on a "
          "sheet of its own."}},
        {"never came, CUPS's usb backend",
         false,
         "usb://KESTRAD%20SYSTEMS/ZQ?serial=A1",
         120,
         {"INFO: Waiting for the printer to report its loaded media (the queue's \"usb\" device does not report it; "
          "kgpbackend does)",
          "WARNING: The queue's device is a \"usb\" URI, not a kgpbackend one, so the printer's loaded media is not "
          "known: every picture is printed on a sheet of its own."}},
        {"never came, socket with a password",
         false,
         "socket://admin:secret@printer.example:9100",
         120,
         {"INFO: Waiting for the printer to report its loaded media (the queue's \"socket\" device does not report "
          "it; kgpbackend does)",
          "WARNING: The queue's device is a \"socket\" URI, not a kgpbackend one, so the printer's loaded media is "
          "not known: every picture is printed on a sheet of its own."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCacheFolder cache;
        if (c.fileThere) cache.WriteJobFile("4", "PC_6x4");
        if (c.deviceUri != nullptr) setenv("DEVICE_URI", c.deviceUri, 1);
        MemoryOutput log;
        FilterIo io;
        io.log = log.file();
        io.sleepSeconds = CountSleep;
        sleeps = 0;
        EXPECT_EQ(PrinterStatusCheck("4", 0, nullptr, io), 0);
        unsetenv("DEVICE_URI");
        EXPECT_EQ(sleeps, c.sleeps);
        // The INFO line may be said again now and then; only the distinct
        // lines are compared.
        std::vector<std::string> lines;
        int infoLines = 0;
        std::istringstream text(log.Take());
        for (std::string line; std::getline(text, line);) {
            infoLines += line.rfind("INFO:", 0) == 0 ? 1 : 0;
            if (lines.empty() || lines.back() != line) lines.push_back(line);
        }
        EXPECT_EQ(lines, c.log);
        // On a kgpbackend queue the backend says what the job waits for
        // once the filter has said it; on any other queue only the filter
        // can, so it says it again over other filters' messages.
        const bool foreign = c.deviceUri != nullptr && std::string(c.deviceUri).rfind("kgpbackend:", 0) != 0;
        if (!c.fileThere) {
            EXPECT_TRUE(foreign ? infoLines > 2 : infoLines == 1) << infoLines;
        }
    }
}

// Nothing will write the file, or read the job, once the job is cancelled
// or the backend has ended (its end of the pipe closed): the wait stops.
TEST(PrinterStatusCheck, StopsWaitingWhenCancelledOrTheBackendIsGone) {
    ScopedCacheFolder cache;
    FilterIo io;
    io.sleepSeconds = CountSleep;
    MemoryOutput log;
    io.log = log.file();

    Canceled = 1;
    sleeps = 0;
    PrinterStatusCheck("5", 0, nullptr, io);
    EXPECT_EQ(sleeps, 0u);
    Canceled = 0;

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    io.output = ::fdopen(fds[1], "w");
    ASSERT_NE(io.output, nullptr);
    sleeps = 0;
    PrinterStatusCheck("5", 0, nullptr, io);
    EXPECT_EQ(sleeps, 0u);
    std::fclose(io.output);
}

TEST(RasterPage, HalfTurnReversesEachLine) {
    const uint8_t line[6] = {1, 2, 3, 4, 5, 6};  // pixels A = 1,2,3 and B = 4,5,6
    for (bool halfTurn : {false, true}) {
        uint8_t image[8] = {};  // one row of two pixels, padded to 8 bytes
        RasterPage::PlaceLine(image, 2, 1, 0, line, halfTurn);
        const uint8_t upright[8] = {1, 2, 3, 4, 5, 6, 0, 0};
        const uint8_t turned[8] = {4, 5, 6, 1, 2, 3, 0, 0};
        EXPECT_EQ(0, std::memcmp(image, halfTurn ? turned : upright, 8)) << halfTurn;
    }
    // Upright pages are stored bottom-up: the first line read is the last row.
    uint8_t image[2 * 4] = {};
    const uint8_t first[3] = {9, 9, 9};
    RasterPage::PlaceLine(image, 1, 2, 0, first, false);
    EXPECT_EQ(image[4], 9);
    EXPECT_EQ(image[0], 0);
}

// A small page the filter accepts: 100 x 50, 8-bit chunky RGB.
cups_page_header2_t AcceptableHeader() {
    cups_page_header2_t h{};
    h.cupsWidth = 100;
    h.cupsHeight = 50;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = 300;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    return h;
}

TEST(RasterPage, RefusesWhatItCannotPrintSafely) {
    auto header = [](auto change) {
        cups_page_header2_t h = AcceptableHeader();
        change(h);
        return h;
    };
    EXPECT_EQ(RasterPage::Refusal(header([](auto&) {})), "");
    EXPECT_EQ(RasterPage::Refusal(header([](auto& h) { h.cupsColorSpace = CUPS_CSPACE_SRGB; })), "");
    EXPECT_EQ(RasterPage::Refusal(header([](auto& h) { h.cupsBytesPerLine = 304; })), "");  // padded lines are fine
    EXPECT_EQ(RasterPage::Refusal(header([](auto& h) { h.cupsBytesPerLine = 60000; })), "");
    const std::function<void(cups_page_header2_t&)> refused[] = {
        [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_CMY; },
        [](auto& h) { h.cupsBitsPerColor = 16; h.cupsBitsPerPixel = 48; h.cupsBytesPerLine = 600; },
        [](auto& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; },
        [](auto& h) { h.cupsBytesPerLine = 299; },
        [](auto& h) { h.cupsWidth = 20001; h.cupsBytesPerLine = 60003; },
        [](auto& h) { h.cupsHeight = 4000000000u; },  // stride x height would overflow 32 bits
        [](auto& h) { h.cupsWidth = 19000; h.cupsHeight = 19000; h.cupsBytesPerLine = 57000; },
        // Lines far longer than their pixels: a 1.6 GB line for 100 pixels,
        // one just over the widest page's, and lines adding up beyond the
        // page-image limit.
        [](auto& h) { h.cupsBytesPerLine = 1660944408u; },
        [](auto& h) { h.cupsBytesPerLine = 60001; },
        [](auto& h) { h.cupsHeight = 5000; h.cupsBytesPerLine = 60000; },
    };
    for (size_t i = 0; i < std::size(refused); ++i) {
        EXPECT_NE(RasterPage::Refusal(header([&](auto& h) { refused[i](h); })), "") << i;
    }
}

// A stream carries any 32-bit value where libcups declares the colour space
// and order as enums; they are refused and named by their number (reading
// them as the enums is undefined, which the sanitizer build reports).
TEST(RasterPage, ColourFieldsBeyondLibcupsEnumsAreRefusedByNumber) {
    struct Case {
        uint32_t space;
        uint32_t order;
        const char* named;
    } const cases[] = {
        {0xFFFFFFFFu, CUPS_ORDER_CHUNKED, "colour space 4294967295,"},
        {CUPS_CSPACE_RGB, 0x80000000u, "colour order 2147483648)"},
    };
    for (const Case& c : cases) {
        cups_page_header2_t h = AcceptableHeader();
        std::memcpy(&h.cupsColorSpace, &c.space, sizeof c.space);
        std::memcpy(&h.cupsColorOrder, &c.order, sizeof c.order);
        const std::string refusal = RasterPage::Refusal(h);
        EXPECT_NE(refusal.find(c.named), std::string::npos) << refusal;
    }
}

}  // namespace
