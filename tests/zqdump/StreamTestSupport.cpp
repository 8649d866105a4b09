#include "PlaneBmp.h"
#include "StreamTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>

#include "DeviceCmd.h"

namespace zqtest {

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cmd(const char* name, const char* param, const Bytes& payload) {
    DeviceCmd cmd(name, param, int(payload.size()), payload.empty() ? nullptr : payload.data());
    EXPECT_GT(cmd.length, 0) << "DeviceCmd refused " << name;
    Bytes bytes(cmd.buffer, cmd.buffer + cmd.length);
    cmd.Free();
    return bytes;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Bmp(int width, int height, const std::function<uint8_t(int, int)>& value, int yPpm) {
    return testsupport::PlaneBmp(width, height, value, yPpm);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

PngPicture ReadPng(const std::filesystem::path& path) {
    PngPicture picture;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        picture.error = image.message;
        return picture;
    }
    // Read in the file's own layout (grey or RGB, no alpha added) so the test
    // sees which kind of PNG was written.
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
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

}  // namespace zqtest
