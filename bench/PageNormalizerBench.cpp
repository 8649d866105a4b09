// How long the printer application takes to bring a client's page to the
// filter's page image, and how much memory it needs: PWG/Apple raster pages
// of the sizes, resolutions and colour spaces clients send, made into the
// largest print (6 x 8 in at 600 x 600 dpi, 3600 x 4800 pixels) or the
// usual one (4 x 6 in at 300 x 600 dpi), and PDF pages drawn at that size.
//
//   zq_pages_bench [PDF]
//
// PDF defaults to samples/sample-photo.pdf relative to the current folder.
// Each case runs in a child process of its own, so its peak memory is its
// own; the page lines are made up as they are fed, as PAPPL streams them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PageNormalizer.h"
#include "PdfDocuments.h"

namespace {

using printerapp::PageNormalizer;
using printerapp::PageScaling;
using printerapp::PageTarget;

const PageTarget kSixByEight{3600, 4800, PageScaling::kAuto, 600, 600};
const PageTarget kFourBySix{1200, 3600, PageScaling::kAuto, 300, 600};

cups_page_header2_t Header(uint32_t width, uint32_t height, cups_cspace_t space, uint32_t bits, uint32_t xDpi,
                           uint32_t yDpi) {
    cups_page_header2_t h{};
    const uint32_t channels = space == CUPS_CSPACE_CMYK ? 4 : space == CUPS_CSPACE_SW || space == CUPS_CSPACE_K ? 1 : 3;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsColorSpace = space;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = bits;
    h.cupsBitsPerPixel = channels * bits;
    h.cupsBytesPerLine = width * h.cupsBitsPerPixel / 8;
    h.HWResolution[0] = xDpi;
    h.HWResolution[1] = yDpi;
    return h;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A raster page through the normalizer, lines made up on the way.
bool RunRaster(const cups_page_header2_t& client, const PageTarget& target, double& seconds) {
    std::vector<uint8_t> line(client.cupsBytesPerLine);
    const auto start = std::chrono::steady_clock::now();
    PageNormalizer normalizer(client, target);
    for (uint32_t y = 0; y < client.cupsHeight; ++y) {
        for (size_t k = 0; k < line.size(); ++k) line[k] = static_cast<uint8_t>(k * 7 + y * 3);
        normalizer.AddLine(y, line.data());
    }
    uint8_t* image = normalizer.TakeImage();
    seconds = Seconds(start);
    std::free(image);
    return image != nullptr;
}

// A PDF page drawn into a page image as the driver receives it.
bool RunPdf(const std::string& path, const PageTarget& target, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const printerapp::PdfDocument document(path);
    if (!document.Refusal().empty()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), document.Refusal().c_str());
        return false;
    }
    cups_page_header2_t header = Header(target.width, target.height, CUPS_CSPACE_SRGB, 8, target.xDpi, target.yDpi);
    PageNormalizer normalizer(header, target);
    const std::string failure = document.DrawPage(0, target, [&](uint32_t y, const uint8_t* rgb) {
        normalizer.AddLine(y, rgb);
        return true;
    });
    uint8_t* image = normalizer.TakeImage();
    seconds = Seconds(start);
    std::free(image);
    if (!failure.empty()) std::fprintf(stderr, "%s: %s\n", path.c_str(), failure.c_str());
    return failure.empty() && image != nullptr;
}

void InChild(const char* name, const std::function<bool(double&)>& run) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        double seconds = 0;
        const bool ok = run(seconds);
        if (ok)
            std::printf("%-52s %8.3f s %8.1f MB peak\n", name, seconds, PeakKb() / 1024.0);
        else
            std::printf("%-52s FAILED\n", name);
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string pdf = argc > 1 ? argv[1] : "samples/sample-photo.pdf";
    std::printf("%-52s %10s %16s\n", "page -> target", "time", "memory");
    const struct {
        const char* name;
        cups_page_header2_t client;
        PageTarget target;
    } cases[] = {
        {"4x6 sRGB 300x300 (CUPS) -> 4x6 300x600", Header(1200, 1800, CUPS_CSPACE_SRGB, 8, 300, 300), kFourBySix},
        {"4x6 sRGB 300x600 (as is) -> 4x6 300x600", Header(1200, 3600, CUPS_CSPACE_SRGB, 8, 300, 600), kFourBySix},
        {"6x8 sRGB 600 (as is) -> 6x8 600", Header(3600, 4800, CUPS_CSPACE_SRGB, 8, 600, 600), kSixByEight},
        {"A4 sGray 600 -> 6x8 600 (fill)", Header(4961, 7016, CUPS_CSPACE_SW, 8, 600, 600), kSixByEight},
        {"A4 sRGB 600 -> 6x8 600 (fill)", Header(4961, 7016, CUPS_CSPACE_SRGB, 8, 600, 600), kSixByEight},
        {"A4 sRGB 16-bit 600 -> 6x8 600 (fill)", Header(4961, 7016, CUPS_CSPACE_SRGB, 16, 600, 600), kSixByEight},
        {"Letter landscape Adobe RGB 600 -> 6x8 600 (turned)", Header(6600, 5100, CUPS_CSPACE_ADOBERGB, 8, 600, 600),
         kSixByEight},
        {"A4 CMYK 300 -> 4x6 300x600 (fill)", Header(2480, 3508, CUPS_CSPACE_CMYK, 8, 300, 300), kFourBySix},
    };
    for (const auto& c : cases)
        InChild(c.name, [&](double& seconds) { return RunRaster(c.client, c.target, seconds); });
    InChild(("PDF " + pdf + " -> 4x6 300x600").c_str(),
            [&](double& seconds) { return RunPdf(pdf, kFourBySix, seconds); });
    InChild(("PDF " + pdf + " -> 6x8 600").c_str(), [&](double& seconds) { return RunPdf(pdf, kSixByEight, seconds); });
    return 0;
}
