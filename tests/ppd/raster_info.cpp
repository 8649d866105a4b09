// Prints the page headers of a CUPS raster stream, one line a page:
//   page=1 width=1844 height=2480 bpp=24 bpc=8 colorspace=1 order=0 xres=300 yres=600 bytesperline=5532
//   min=0,0,0 max=255,255,255 chromatic=0.734
// min/max are per channel; chromatic is the share of pixels whose channels
// differ by more than 64, i.e. clearly coloured ones (only for 24-bit RGB).
// Every line of pixels is read, so a short or damaged stream is an error.
// Usage: zq_ppd_raster_info [file]   (standard input without a file)
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    const int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
    if (fd < 0) {
        std::perror(argv[1]);
        return 2;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (raster == nullptr) {
        std::fprintf(stderr, "raster_info: not a CUPS raster stream\n");
        return 2;
    }

    cups_page_header2_t header;
    int pages = 0;
    while (cupsRasterReadHeader2(raster, &header)) {
        ++pages;
        std::printf("page=%d width=%u height=%u bpp=%u bpc=%u colorspace=%d order=%d xres=%u yres=%u bytesperline=%u",
                    pages, header.cupsWidth, header.cupsHeight, header.cupsBitsPerPixel, header.cupsBitsPerColor,
                    static_cast<int>(header.cupsColorSpace), static_cast<int>(header.cupsColorOrder),
                    header.HWResolution[0], header.HWResolution[1], header.cupsBytesPerLine);

        const bool rgb24 = header.cupsBitsPerPixel == 24 && header.cupsColorOrder == CUPS_ORDER_CHUNKED;
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        unsigned lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        unsigned long long chromatic = 0;
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                std::printf("\n");
                std::fprintf(stderr, "raster_info: page %d ends after %u of %u lines\n", pages, y, header.cupsHeight);
                return 1;
            }
            if (!rgb24) continue;
            for (unsigned x = 0; x < header.cupsWidth; ++x) {
                const unsigned char* p = &line[3 * x];
                for (int c = 0; c < 3; ++c) {
                    lo[c] = std::min<unsigned>(lo[c], p[c]);
                    hi[c] = std::max<unsigned>(hi[c], p[c]);
                }
                const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
                if (spread > 64) ++chromatic;
            }
        }
        if (rgb24) {
            const double pixels = static_cast<double>(header.cupsWidth) * header.cupsHeight;
            std::printf(" min=%u,%u,%u max=%u,%u,%u chromatic=%.3f", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2],
                        pixels > 0 ? chromatic / pixels : 0.0);
        }
        std::printf("\n");
    }
    cupsRasterClose(raster);
    if (fd != 0) close(fd);
    if (pages == 0) {
        std::fprintf(stderr, "raster_info: no page in the stream\n");
        return 1;
    }
    return 0;
}
