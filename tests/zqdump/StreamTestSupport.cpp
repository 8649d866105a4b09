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

namespace {
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
}  // namespace

Bytes Bmp(int width, int height, const std::function<uint8_t(int, int)>& value, int yPpm) {
    const size_t stride = (size_t(width) + 3) / 4 * 4;
    const size_t pixelBytes = stride * size_t(height);
    Bytes b(1088 + pixelBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, 1088);
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, 8);
    Put32(b, 34, uint32_t(pixelBytes));
    Put32(b, 38, kPpm300);
    Put32(b, 42, uint32_t(yPpm));
    Put32(b, 46, 256);
    Put32(b, 50, 256);
    for (int i = 0; i < 256; ++i) {
        const size_t at = 54 + size_t(i) * 4;
        b[at] = b[at + 1] = b[at + 2] = uint8_t(i);
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &b[1088 + size_t(height - 1 - y) * stride];  // bottom row first
        for (size_t x = 0; x < stride; ++x) row[x] = x < size_t(width) ? value(int(x), y) : 0xEE;
    }
    return b;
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
