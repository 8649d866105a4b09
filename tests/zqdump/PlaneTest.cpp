// Decoding the plane bitmaps: every header field is checked, and a bitmap
// that is wrong in any of them is refused with a message naming the field.
#include <gtest/gtest.h>

#include "CommandStream.h"
#include "StreamTestSupport.h"

using namespace zqtest;

namespace {

// Every pixel distinct, so a swapped row or a forgotten stride shows.
uint8_t Ramp(int x, int yFromTop) { return uint8_t(10 * yFromTop + x); }

TEST(PlaneDecode, ReadsAGoodBitmapTopRowFirst) {
    std::string error = "stale";
    const auto plane = zqstream::DecodePlane(Bmp(5, 3, Ramp, kPpm600), &error);

    ASSERT_TRUE(plane.has_value()) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(plane->width, 5);
    EXPECT_EQ(plane->height, 3);
    EXPECT_EQ(plane->stride, 8);
    EXPECT_EQ(plane->xPixelsPerMetre, kPpm300);
    EXPECT_EQ(plane->yPixelsPerMetre, kPpm600);
    ASSERT_EQ(plane->rows.size(), 24u);
    EXPECT_EQ(plane->rows[0], Ramp(0, 2)) << "the file holds the bottom row first";
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(plane->At(x, y), Ramp(x, y)) << "x " << x << " y " << y;
}

TEST(PlaneDecode, AcceptsThreeHundredDpiAlongAndWidthsOnAFourByteBoundary) {
    const auto plane = zqstream::DecodePlane(Bmp(8, 2, Ramp, kPpm300));
    ASSERT_TRUE(plane.has_value());
    EXPECT_EQ(plane->stride, 8);
    EXPECT_EQ(plane->yPixelsPerMetre, kPpm300);
    EXPECT_EQ(plane->At(7, 1), Ramp(7, 1));
}

// --- one broken field per case -----------------------------------------------

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

struct BrokenBitmap {
    const char* name;
    void (*breakIt)(Bytes& bmp);  // applied to a good 5 x 3 bitmap
    const char* fault;             // must appear in the error
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BrokenBitmap& c, std::ostream* os) { *os << c.name; }

class PlaneDecodeFault : public testing::TestWithParam<BrokenBitmap> {};

TEST_P(PlaneDecodeFault, IsRefusedWithTheFieldNamed) {
    Bytes bmp = Bmp(5, 3, Ramp);
    ASSERT_TRUE(zqstream::DecodePlane(bmp).has_value()) << "the untouched bitmap must decode";
    GetParam().breakIt(bmp);

    std::string error;
    EXPECT_FALSE(zqstream::DecodePlane(bmp, &error).has_value());
    EXPECT_NE(error.find(GetParam().fault), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaneDecodeFault,
    testing::Values(
        BrokenBitmap{"Magic", [](Bytes& b) { b[1] = 'A'; }, "magic"},
        BrokenBitmap{"FileSizeField", [](Bytes& b) { Put32(b, 2, uint32_t(b.size() + 1)); }, "file size"},
        BrokenBitmap{"Reserved", [](Bytes& b) { b[8] = 1; }, "reserved"},
        BrokenBitmap{"PixelOffset", [](Bytes& b) { Put32(b, 10, 1078); }, "pixel offset"},
        BrokenBitmap{"InfoHeaderSize", [](Bytes& b) { Put32(b, 14, 124); }, "info header size"},
        BrokenBitmap{"ZeroWidth", [](Bytes& b) { Put32(b, 18, 0); }, "width"},
        BrokenBitmap{"TopDownHeight", [](Bytes& b) { Put32(b, 22, uint32_t(-3)); }, "height"},
        BrokenBitmap{"PlaneCount", [](Bytes& b) { b[26] = 2; }, "plane count"},
        BrokenBitmap{"BitsPerPixel", [](Bytes& b) { b[28] = 24; }, "bits per pixel"},
        BrokenBitmap{"Compression", [](Bytes& b) { b[30] = 1; }, "compression"},
        BrokenBitmap{"ImageSize", [](Bytes& b) { Put32(b, 34, 15); }, "image size"},
        // Width 6 still rounds to the same stride, so only the declared
        // width is wrong; with width 9 the stride grows past the data.
        BrokenBitmap{"WidthBeyondData", [](Bytes& b) { Put32(b, 18, 9); }, "image size"},
        BrokenBitmap{"HorizontalResolution", [](Bytes& b) { Put32(b, 38, 23622); }, "horizontal pixels per metre"},
        BrokenBitmap{"VerticalResolution", [](Bytes& b) { Put32(b, 42, 11810); }, "vertical pixels per metre"},
        BrokenBitmap{"ColoursUsed", [](Bytes& b) { Put32(b, 46, 0); }, "colours used"},
        BrokenBitmap{"ImportantColours", [](Bytes& b) { Put32(b, 50, 255); }, "important colours"},
        BrokenBitmap{"PaletteNotIdentity", [](Bytes& b) { b[54 + 4 * 77 + 2] = 78; }, "palette entry 77"},
        BrokenBitmap{"PaletteReservedByte", [](Bytes& b) { b[54 + 4 * 255 + 3] = 1; }, "palette entry 255"},
        BrokenBitmap{"GapNotZero", [](Bytes& b) { b[1087] = 1; }, "byte 1087"},
        BrokenBitmap{"MissingLastByte", [](Bytes& b) { b.pop_back(); }, "file size"},
        BrokenBitmap{"ExtraTrailingByte",
                     [](Bytes& b) {
                         b.push_back(0);
                         Put32(b, 2, uint32_t(b.size()));
                     },
                     "headers and 5x3 pixels"},
        // 0x40000000 x 4 rows is 2^32 bytes: in 32-bit arithmetic that is 0,
        // which matches an image size of 0 and no pixel bytes at all.
        BrokenBitmap{"SizeThatWrapsIn32Bits",
                     [](Bytes& b) {
                         b.resize(1088);
                         Put32(b, 2, 1088);
                         Put32(b, 18, 0x40000000);
                         Put32(b, 22, 4);
                         Put32(b, 34, 0);
                     },
                     "image size"}),
    [](const auto& info) { return std::string(info.param.name); });

// A payload too short for the headers must be refused before any field is
// read (run under a sanitizer, an over-read here is reported).
TEST(PlaneDecode, RefusesPayloadsShorterThanTheHeaders) {
    const Bytes good = Bmp(5, 3, Ramp);
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(53), size_t(1087)}) {
        const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(size));
        std::string error;
        EXPECT_FALSE(zqstream::DecodePlane(cut, &error).has_value()) << size;
        EXPECT_NE(error.find("too short"), std::string::npos) << size << ": " << error;
    }
}

}  // namespace
