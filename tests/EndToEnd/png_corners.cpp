// Tells how dark a picture is near each corner, for the end-to-end test's
// orientation check:
//
//   zq_png_corners FILE.png
//
// prints "WIDTHxHEIGHT tl=N tr=N bl=N br=N", each N the mean grey level
// (0 black to 255 white) of a small square 15% in from that corner, as the
// picture is seen (top row first).
#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) {
        std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
        return 1;
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
        return 1;
    }
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    const auto mean = [&](double fx, double fy) {
        const int cx = static_cast<int>(fx * (width - 1)), cy = static_cast<int>(fy * (height - 1));
        long sum = 0, n = 0;
        for (int y = cy - 4; y <= cy + 4; ++y)
            for (int x = cx - 4; x <= cx + 4; ++x)
                if (x >= 0 && y >= 0 && x < width && y < height) {
                    sum += pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                    ++n;
                }
        return n > 0 ? static_cast<int>(sum / n) : -1;
    };
    std::printf("%dx%d tl=%d tr=%d bl=%d br=%d\n", width, height, mean(0.15, 0.15), mean(0.85, 0.15), mean(0.15, 0.85),
                mean(0.85, 0.85));
    return 0;
}
