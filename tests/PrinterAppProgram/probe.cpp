// Small checks the printer application's program tests make on what the
// simulated ZQ saved, and a raster page no ordinary client would send:
//
//   zq_app_probe corners FILE.png
//       "WIDTHxHEIGHT tl=N tr=N bl=N br=N": the mean grey level (0 black to
//       255 white) of a small square 25% in from each corner, as the
//       picture is seen (top row first): far enough in to pass the white
//       bands of a picture fitted into a sheet of another shape.
//   zq_app_probe same A.png B.png
//       exit 0 when both pictures have the same size and the same pixels;
//       otherwise says how many pixels differ and where the first one is.
//   zq_app_probe pwg TYPE MEDIA XDPI YDPI OUT.pwg
//       one PWG raster page of the PWG media name MEDIA in TYPE (srgb_8,
//       sgray_8, cmyk_8, srgb_16, black_1, ...), a grey ramp, written with
//       CUPS's own raster writer so that its header is a valid one.
#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // in the format asked for
};

bool ReadPng(const char* path, png_uint_32 format, Picture& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "%s: %s\n", path, image.message);
        return false;
    }
    image.format = format;
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", path, image.message);
        return false;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    return true;
}

int Corners(const char* path) {
    Picture picture;
    if (!ReadPng(path, PNG_FORMAT_GRAY, picture)) return 1;
    const int width = picture.width, height = picture.height;
    const auto mean = [&](double fx, double fy) {
        const int cx = static_cast<int>(fx * (width - 1)), cy = static_cast<int>(fy * (height - 1));
        long sum = 0, n = 0;
        for (int y = cy - 4; y <= cy + 4; ++y)
            for (int x = cx - 4; x <= cx + 4; ++x)
                if (x >= 0 && y >= 0 && x < width && y < height) {
                    sum += picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                    ++n;
                }
        return n > 0 ? static_cast<int>(sum / n) : -1;
    };
    std::printf("%dx%d tl=%d tr=%d bl=%d br=%d\n", width, height, mean(0.25, 0.25), mean(0.75, 0.25),
                mean(0.25, 0.75), mean(0.75, 0.75));
    return 0;
}

int Same(const char* first, const char* second) {
    Picture a, b;
    if (!ReadPng(first, PNG_FORMAT_RGB, a) || !ReadPng(second, PNG_FORMAT_RGB, b)) return 2;
    if (a.width != b.width || a.height != b.height) {
        std::printf("sizes differ: %dx%d and %dx%d\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    size_t differing = 0, first_at = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 3) {
        if (std::memcmp(&a.pixels[i], &b.pixels[i], 3) != 0) {
            if (differing++ == 0) first_at = i / 3;
        }
    }
    if (differing == 0) {
        std::printf("same: %dx%d\n", a.width, a.height);
        return 0;
    }
    std::printf("%zu of %zu pixels differ, the first at x=%zu y=%zu\n", differing, a.pixels.size() / 3,
                first_at % static_cast<size_t>(a.width), first_at / static_cast<size_t>(a.width));
    return 1;
}

int WritePwg(const char* type, const char* media, int xdpi, int ydpi, const char* path) {
    pwg_media_t* size = pwgMediaForPWG(media);
    if (size == nullptr) {
        std::fprintf(stderr, "unknown media \"%s\"\n", media);
        return 2;
    }
    cups_page_header2_t header;
    if (!cupsRasterInitPWGHeader(&header, size, type, xdpi, ydpi, "one-sided", nullptr)) {
        std::fprintf(stderr, "no PWG header for %s %s %dx%d: %s\n", type, media, xdpi, ydpi, cupsLastErrorString());
        return 2;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path);
        return 2;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    bool ok = raster != nullptr && cupsRasterWriteHeader2(raster, &header);
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; ok && y < header.cupsHeight; ++y) {
        for (size_t x = 0; x < line.size(); ++x) line[x] = static_cast<unsigned char>((x + y) & 0xFF);
        ok = cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine) == header.cupsBytesPerLine;
    }
    if (raster != nullptr) cupsRasterClose(raster);
    ::close(fd);
    if (!ok) {
        std::fprintf(stderr, "%s: the raster could not be written\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "corners" && argc == 3) return Corners(argv[2]);
    if (command == "same" && argc == 4) return Same(argv[2], argv[3]);
    if (command == "pwg" && argc == 7) return WritePwg(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    std::fprintf(stderr,
                 "usage: %s corners FILE.png\n"
                 "       %s same A.png B.png\n"
                 "       %s pwg TYPE MEDIA XDPI YDPI OUT.pwg\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}
