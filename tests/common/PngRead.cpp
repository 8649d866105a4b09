/*
 * Reads a PNG file through libpng's simplified API into a PngPicture. The file keeps its own kind,
 * grey or RGB, with any alpha dropped. Any failure leaves the picture at width 0 with libpng's
 * message in error.
 */
#include "PngRead.h"

#include <png.h>

#include <cstring>

namespace testsupport {

PngPicture ReadPng(const std::filesystem::path& path) {
    PngPicture picture;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        picture.error = image.message;
        return picture;
    }
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    // Asking for plain RGB or GRAY makes libpng convert the file and drop any alpha channel.
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        picture.error = image.message;
        png_image_free(&image);
        return picture;
    }
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.channels = colour ? 3 : 1;
    picture.pixels = std::move(pixels);
    return picture;
}

}  // namespace testsupport
