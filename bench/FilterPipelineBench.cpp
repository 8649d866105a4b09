// How long the filter takes to turn the largest page into a print, and how
// much memory it needs: a 6 x 8 in page at 600 x 600 dpi (3688 x 4872
// pixels) through the image stage and the plane output, with every colour
// step on and with every step off, beside libvips doing the nearest
// equivalent work (cubic resize, ICC transform, 3 x 3 convolution) on the
// same page, single-threaded.
//
//   zq_filter_bench RASTER PROFILE [RUNS]
//
// RASTER is CUPS raster of that page (scripts/benchmark.sh makes it with
// cupsfilter); PROFILE the printer's ICC profile. Each configuration runs
// in a child process of its own, so its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <cups/raster.h>

#include "PhotoPrinterDeviceZQ.h"
#include "RasterPage.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Page {
    std::vector<uint8_t> image;  // bottom-up rows, as the page loop makes them
    uint32_t width = 0, height = 0;
};

// Exits with status 2 when the file cannot be opened, its first header cannot be read, or
// RasterPage::Refusal names a reason; otherwise it returns only the first page.
Page ReadFirstPage(const char* path) {
    Page page;
    const int fd = ::open(path, O_RDONLY);
    cups_raster_t* raster = fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
    cups_page_header2_t header;
    if (raster == nullptr || !cupsRasterReadHeader2(raster, &header) || !RasterPage::Refusal(header).empty()) {
        std::fprintf(stderr, "cannot read an RGB page from %s\n", path);
        std::exit(2);
    }
    page.width = header.cupsWidth;
    page.height = header.cupsHeight;
    // The image starts zeroed, so if the raster ends early, the rows that were never read stay
    // black.
    page.image.assign(RasterPage::Stride(page.width) * page.height, 0);
    std::vector<uint8_t> line(header.cupsBytesPerLine);
    // The loop stops at the first failed read and keeps the rows already placed.
    for (uint32_t y = 0; y < page.height && cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine); ++y)
        RasterPage::PlaceLine(page.image.data(), page.width, page.height, y, line.data(), false);
    cupsRasterClose(raster);
    ::close(fd);
    return page;
}

// Mark files the time since the previous mark under the step's name, collecting one entry per run.
// `order` keeps each name once, in the order it was first reached, so the report lists the steps
// as they ran.
struct StepClock {
    Clock::time_point last;
    std::map<std::string, std::vector<double>> seconds;
    std::vector<std::string> order;
    void Mark(const char* step) {
        const auto now = Clock::now();
        if (!seconds.count(step)) order.push_back(step);
        seconds[step].push_back(std::chrono::duration<double>(now - last).count());
        last = now;
    }
};

// Takes its own copy to sort. With an even count it picks the upper middle: for four runs it takes
// index 2, the third smallest. An empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One configuration of the filter, run `runs` times on copies of the page.
void RunFilterConfig(const Page& page, const char* profile, bool allOn, int runs) {
    // Plane packets go to /dev/null, so writing them costs a real fwrite but no device.
    FILE* sink = std::fopen("/dev/null", "w");
    DeviceEntry_ZQ entry(sink);
    entry.yResolution = 600;
    entry.resolutionMode = 2;  // "600x600dpi": the page is halved across
    entry.SetMediaInfo(entry.mediaInfo, 4, 1.53);  // 6 x 8 in
    if (allOn) {
        entry.border = true;
        entry.icm = true;
        entry.iccProfile = profile;
        entry.colorAdjustment = true;
        // Each channel gets different settings: gamma 114, 115 and 116, brightness 10, 6 and 2,
        // and contrast 30, 40 and 50.
        for (int i = 0; i < 3; ++i) {
            entry.gamma[i] = 114 + i;
            entry.brightness[i] = 10 - 4 * i;
            entry.contrast[i] = 30 + 10 * i;
        }
        entry.saturation = 150;
        entry.sharpness = 750;
    } else {
        entry.border = false;
        entry.icm = false;
    }

    StepClock clock;
    // A lambda without captures converts to a plain function pointer. The clock travels as the
    // context, so the image buffer's own step marks fall between the marks made here.
    entry.imageBuffer.stepDone = [](void* c, const char* step) { static_cast<StepClock*>(c)->Mark(step); };
    entry.imageBuffer.stepContext = &clock;
    std::vector<double> totals;
    for (int run = 0; run < runs; ++run) {
        // Each run gets a fresh copy of the page, made before `start` so the copying is not timed.
        auto* copy = static_cast<char*>(std::malloc(page.image.size()));
        std::memcpy(copy, page.image.data(), page.image.size());
        const auto start = Clock::now();
        // Without this reset, the first step of each run would also count the previous run's
        // reporting and copying.
        clock.last = start;
        _tagBITMAPHANDLE* picture = entry.MakeImageData(copy, page.width, page.height, 0);
        clock.Mark("hand-over");
        entry.SetImageData(0, picture);
        IL_FreeBitmap(picture);
        delete picture;
        clock.Mark("planes");
        entry.SendImageData(1);
        // Flushing here makes the buffered packet bytes part of the timed span.
        std::fflush(sink);
        clock.Mark("plane packets");
        totals.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    for (const auto& step : clock.order) std::printf("step %-16s %7.1f ms\n", step.c_str(), Median(clock.seconds[step]) * 1000);
    std::printf("page_seconds %.4f\n", Median(totals));
    std::fclose(sink);
}

// The nearest libvips equivalent on the same page, one thread.
void RunVips(const Page& page, const char* profile, int runs) {
    // libvips is started only in this child, after the fork, so the filter children never load its
    // state.
    if (VIPS_INIT("zq_filter_bench")) std::exit(3);
    // One worker thread and no operation cache, so every run redoes the whole pipeline instead of
    // reusing an earlier result.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    // libvips wants top-down rows without padding.
    std::vector<uint8_t> rgb(size_t(page.width) * page.height * 3);
    const size_t stride = RasterPage::Stride(page.width);
    // Row y of the packed buffer comes from page row height-1-y, and only width*3 bytes of each
    // padded stride are copied.
    for (uint32_t y = 0; y < page.height; ++y)
        std::memcpy(&rgb[size_t(y) * page.width * 3], &page.image[size_t(page.height - 1 - y) * stride], page.width * 3);

    std::vector<double> totals;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        VipsImage* in = vips_image_new_from_memory(rgb.data(), rgb.size(), page.width, page.height, 3, VIPS_FORMAT_UCHAR);
        in->Type = VIPS_INTERPRETATION_sRGB;
        VipsImage *resized = nullptr, *matched = nullptr, *sharpened = nullptr;
        // The kernel sums to 17 - 8 = 9, and a scale of 9 keeps flat areas at their level while
        // edges are sharpened.
        VipsImage* mask = vips_image_new_matrixv(3, 3, -1.0, -1.0, -1.0, -1.0, 17.0, -1.0, -1.0, -1.0, -1.0);
        vips_image_set_double(mask, "scale", 9.0);
        // Only the width is halved (3688 becomes 1844), the rows stay as they are, to match the
        // 600x600dpi mode's halving across.
        if (vips_resize(in, &resized, 0.5, "vscale", 1.0, "kernel", VIPS_KERNEL_CUBIC, nullptr) ||
            vips_icc_transform(resized, &matched, profile, "input_profile", "srgb", nullptr) ||
            vips_conv(matched, &sharpened, mask, "precision", VIPS_PRECISION_INTEGER, nullptr)) {
            std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
            std::exit(3);
        }
        size_t size = 0;
        // libvips evaluates lazily, so this call is where the resize, transform and convolution
        // actually run; the time is taken after it.
        void* out = vips_image_write_to_memory(sharpened, &size);
        totals.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        g_free(out);
        for (VipsImage* image : {in, resized, matched, sharpened, mask}) g_object_unref(image);
    }
    std::printf("page_seconds %.4f\n", Median(totals));
    vips_shutdown();
}

struct ChildResult {
    std::string output;
    double pageSeconds = 0;
    long peakKilobytes = 0;
};

// The parent reads the pipe until EOF before it waits, so a child that prints a lot never blocks
// on a full pipe. wait4 then gives the child's own peak resident size.
ChildResult InChild(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(4);
    std::fflush(stdout);  // or the child would print the parent's pending lines again
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        work();
        // _exit skips stdio's flush, so the child's output must be flushed by hand first.
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // On Linux ru_maxrss is in kilobytes, which is why it is divided by 1024 for MB.
    result.peakKilobytes = usage.ru_maxrss;
    const auto at = result.output.find("page_seconds ");
    // 13 is the length of "page_seconds ", so atof starts at the number.
    if (at != std::string::npos) result.pageSeconds = std::atof(result.output.c_str() + at + 13);
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RASTER PROFILE [RUNS]\n", argv[0]);
        return 2;
    }
    // RUNS is at least 1. A non-numeric argument gives atoi 0, which becomes 1, and an absent one
    // gives 5.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const Page page = ReadFirstPage(argv[1]);
    const long pageKilobytes = long(page.image.size() / 1024);
    std::printf("page %u x %u pixels, median of %d runs, one core\n", page.width, page.height, runs);
    // fork copies the parent's page into every child, which is why each child's peak includes it.
    std::printf("(each process below also holds the benchmark's own copy of the page, %ld MB)\n\n", pageKilobytes / 1024);

    // The three configurations run one after another, never side by side, so they do not compete
    // for the core.
    const ChildResult off = InChild([&] { RunFilterConfig(page, argv[2], false, runs); });
    const ChildResult on = InChild([&] { RunFilterConfig(page, argv[2], true, runs); });
    const ChildResult vips = InChild([&] { RunVips(page, argv[2], runs); });

    std::printf("== filter, every colour step off\n%s  peak %ld MB\n\n", off.output.c_str(), off.peakKilobytes / 1024);
    std::printf("== filter, every step on (frame, ICC, tone curves, sharpening, saturation)\n%s  peak %ld MB\n\n",
                on.output.c_str(), on.peakKilobytes / 1024);
    std::printf("== libvips: cubic resize, ICC transform, 3 x 3 convolution\n%s  peak %ld MB\n\n", vips.output.c_str(),
                vips.peakKilobytes / 1024);
    // If the libvips child printed no time, its pageSeconds stays 0 and the ratios are skipped
    // rather than divided by zero.
    if (vips.pageSeconds > 0) {
        std::printf("ratio filter (every step on) / libvips: %.2f\n", on.pageSeconds / vips.pageSeconds);
        std::printf("ratio filter (every step off) / libvips: %.2f\n", off.pageSeconds / vips.pageSeconds);
    }
    return 0;
}
