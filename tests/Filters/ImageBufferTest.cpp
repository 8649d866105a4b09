#include "PhotoImageBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "PhotoPrinterDeviceZQ.h"
#include "TestSupport.h"

namespace {

using testsupport::MemoryOutput;
using testsupport::Options;
using testsupport::Prints;
using zqstream::Plane;

constexpr uint8_t kWhite = 0xFF;

size_t Stride(int width) { return static_cast<size_t>((width * 24 + 31) / 32 * 4); }

// A page image as the page loop makes it: bottom-up rows, 3 bytes a pixel
// (red first), padded to 4 bytes. colour(x, row) is taken by memory row.
char* PageImage(int width, int height, const std::function<uint32_t(int, int)>& colour) {
    auto* image = static_cast<uint8_t*>(std::calloc(Stride(width) * height, 1));
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, row);
            uint8_t* p = image + row * Stride(width) + x * 3;
            p[0] = c >> 16;
            p[1] = c >> 8;
            p[2] = c;
        }
    return reinterpret_cast<char*>(image);
}

uint32_t PixelOf(const _tagBITMAPHANDLE& picture, int x, int row) {
    const uint8_t* p = picture.Data + static_cast<size_t>(row) * picture.BytesPerLine + x * 3;
    return (p[0] << 16) | (p[1] << 8) | p[2];
}

struct Processed {
    explicit Processed(_tagBITMAPHANDLE* p) : picture(p) {}
    ~Processed() {
        IL_FreeBitmap(picture);
        delete picture;
    }
    _tagBITMAPHANDLE* picture;
};

void MakePlain(PhotoImageBuffer& buffer) {
    buffer.rotate = false;
    buffer.border = false;
    buffer.resolutionMode = 0;
}

TEST(ColorProcess, QuarterTurnPutsTheTopEdgeOnTheLeft) {
    PhotoImageBuffer buffer;
    buffer.rotate = true;
    buffer.border = false;
    buffer.resolutionMode = 0;
    // 3 x 2 page, every pixel distinct: colour = x * 16 + row.
    Processed out(buffer.ColorProcess(PageImage(3, 2, [](int x, int row) { return x * 16 + row; }), 3, 2, 0));
    ASSERT_EQ(out.picture->Width, 2);
    ASSERT_EQ(out.picture->Height, 3);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(PixelOf(*out.picture, 2 - 1 - row, x), static_cast<uint32_t>(x * 16 + row)) << x << "," << row;
}

TEST(ColorProcess, ResolutionBringsTheRasterTo300DpiAcross) {
    struct Case {
        int mode;
        bool rotate;
        int width, height;
    } cases[] = {
        {0, false, 8, 6}, {1, false, 8, 6}, {2, false, 4, 6}, {2, true, 3, 8}, {1, true, 3, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.rotate ? " turned" : ""));
        PhotoImageBuffer buffer;
        buffer.border = false;
        buffer.rotate = c.rotate;
        buffer.resolutionMode = c.mode;
        Processed out(buffer.ColorProcess(PageImage(8, 6, [](int, int) { return 0x336699; }), 8, 6, 0));
        EXPECT_EQ(out.picture->Width, c.width);
        EXPECT_EQ(out.picture->Height, c.height);
        EXPECT_EQ(PixelOf(*out.picture, 0, 0), 0x336699u);  // a flat colour stays flat
    }
}

TEST(ColorProcess, PaperSizedPageCoversThePrintAreaTrimmedEvenly) {
    MemoryOutput sink;
    DeviceEntry_ZQ model(sink.file());
    model.yResolution = 600;
    Options options("PageSize=4x6");
    model.SetMediaSize(options.count, options.list, nullptr);
    model.SetPaperRotate(options.count, options.list, nullptr);
    PhotoImageBuffer buffer;
    buffer.Alloc(model.mediaInfo);  // 6 x 4 in print area: 1844 x 2480 at 300 x 600 dpi
    buffer.border = false;
    buffer.rotate = false;
    buffer.resolutionMode = 0;
    buffer.coverScale = model.coverScale;

    // The 4 x 6 in paper at 300 x 600 dpi, already turned: 1800 x 2400,
    // mirror-symmetric: red grows towards both side edges, green towards both
    // ends. Enlarged by 1240 / 1200 it is 1860 x 2480: 8 columns go on each side.
    auto symmetric = [](int x, int row) {
        const int dx = std::abs(2 * x - 1799) / 8, dy = std::abs(2 * row - 2399) / 10;
        return static_cast<uint32_t>((dx << 16) | (dy << 8) | 0x40);
    };
    Processed out(buffer.ColorProcess(PageImage(1800, 2400, symmetric), 1800, 2400, 0));
    ASSERT_EQ(out.picture->Width, 1844);
    ASSERT_EQ(out.picture->Height, 2480);
    // An uneven trim would show as a difference between the two side edges.
    for (int row : {0, 1240, 2479}) EXPECT_EQ(PixelOf(*out.picture, 0, row), PixelOf(*out.picture, 1843, row)) << row;
    EXPECT_EQ(PixelOf(*out.picture, 900, 0), PixelOf(*out.picture, 900, 2479));

    // A page of the print area's own size is left as it is.
    buffer.coverScale = 1.0;
    Processed same(buffer.ColorProcess(PageImage(1844, 2480, symmetric), 1844, 2480, 0));
    EXPECT_EQ(same.picture->Width, 1844);
    EXPECT_EQ(PixelOf(*same.picture, 0, 0), symmetric(0, 0));
}

TEST(ColorProcess, WhiteFrameShrinksInBands) {
    PhotoImageBuffer buffer;
    MakePlain(buffer);
    buffer.border = true;
    DeviceEntry_ZQ model;
    DeviceMediaBufferInfo info{};
    model.SetMediaInfo(info, 3, 1.53);  // 6 x 4 in: 1844 x 1240 dots, frame 60 / 60
    buffer.Alloc(info);

    // s = 1120 / 1240: bands of 1000 and 240 rows become 903 and 216, so the
    // top row of the 1120-row result stays white.
    Processed out(buffer.ColorProcess(PageImage(1844, 1240, [](int, int) { return 0x204060; }), 1844, 1240, 0));
    ASSERT_EQ(out.picture->Width, 1665);
    ASSERT_EQ(out.picture->Height, 1120);
    EXPECT_EQ(PixelOf(*out.picture, 800, 0), 0x204060u);
    EXPECT_EQ(PixelOf(*out.picture, 800, 1118), 0x204060u);
    EXPECT_EQ(PixelOf(*out.picture, 800, 1119), 0xFFFFFFu);

    // 1001 rows: the one-row last band shrinks to nothing and is left out.
    Processed odd(buffer.ColorProcess(PageImage(1844, 1001, [](int, int) { return 0x204060; }), 1844, 1001, 0));
    ASSERT_EQ(odd.picture->Height, 904);
    EXPECT_EQ(PixelOf(*odd.picture, 10, 902), 0x204060u);
    EXPECT_EQ(PixelOf(*odd.picture, 10, 903), 0xFFFFFFu);
}

TEST(ColorProcess, UnusablePageGivesAnEmptyRecord) {
    PhotoImageBuffer buffer;
    MakePlain(buffer);
    Processed out(buffer.ColorProcess(static_cast<char*>(std::calloc(1, 1)), 0, 5, 0));
    EXPECT_EQ(out.picture->Data, nullptr);
    buffer.SetImageData(0, out.picture);  // leaves the slot empty: it prints white
    EXPECT_EQ(buffer.Plane(0, 0).Data, nullptr);
}

// ---------------------------------------------------------------- Send

struct SendFixture {
    SendFixture() : entry(out.file()) {}
    // A picture with a distinct colour per pixel: red = x, green = row, blue = slot tag.
    // Places a finished picture straight into a slot (no colour steps, so
    // every byte is known): red = x, green = row, blue = tag.
    void Place(int slot, int width, int height, int tag) {
        char* pixels = PageImage(width, height, [tag](int x, int row) { return (x << 16) | (row << 8) | tag; });
        _tagBITMAPHANDLE picture{};
        ASSERT_EQ(IL_CreateBitmap(&picture, sizeof picture, IL_MEMORY_USER, width, height, 24, IL_ORDER_BGR, nullptr,
                                  IL_ROWS_BOTTOM_UP, pixels, static_cast<int64_t>(Stride(width) * height)),
                  IL_SUCCESS);
        entry.imageBuffer.SetImageData(slot, &picture);
        std::free(pixels);
    }
    std::vector<Plane> SendOne(DeviceMediaBufferInfo info) {
        EXPECT_EQ(entry.imageBuffer.Send(&entry, &info), 0);
        // Send writes planes only; add START so the stream reads as one print.
        DeviceCmd start("CNTRL", "START", -1, nullptr);
        entry.DeviceIO(&start);
        start.Free();
        auto prints = Prints(out.Take());
        EXPECT_EQ(prints.size(), 1u);
        return prints.empty() ? std::vector<Plane>{} : prints[0];
    }
    MemoryOutput out;
    DeviceEntry_ZQ entry;
};

DeviceMediaBufferInfo Geometry(int headWidth, int printLength, int pictureLength, int gapLength, int layoutCount) {
    DeviceMediaBufferInfo info{};
    info.mediaCode = 3;
    info.headWidth = headWidth;
    info.printLength = printLength;
    info.pictureLength = pictureLength;
    info.gapLength = gapLength;
    info.layoutCount = layoutCount;
    info.xDpi = 300;
    info.yDpi = 600;
    return info;
}

TEST(Send, SmallPictureIsCentredAndPlanesCarryBlueGreenRed) {
    SendFixture f;
    f.entry.imageBuffer.rotate = false;
    f.entry.imageBuffer.border = false;
    f.entry.imageBuffer.resolutionMode = 0;
    f.entry.imageBuffer.Alloc(Geometry(10, 6, 6, 0, 1));
    f.Place(0, 4, 2, 0x77);
    const auto planes = f.SendOne(Geometry(10, 6, 6, 0, 1));
    ASSERT_EQ(planes.size(), 3u);
    const Plane& yellow = planes[0];
    const Plane& magenta = planes[1];
    const Plane& cyan = planes[2];
    EXPECT_EQ(yellow.width, 10);
    EXPECT_EQ(yellow.height, 6);
    EXPECT_EQ(yellow.stride, 12);
    EXPECT_EQ(yellow.xPixelsPerMetre, 11811);
    EXPECT_EQ(yellow.yPixelsPerMetre, 23622);
    // Rows 2..3 (bottom-up), columns 3..6 hold the picture; the rest is white.
    for (int row = 0; row < 6; ++row)
        for (int x = 0; x < 10; ++x) {
            const bool inside = row >= 2 && row < 4 && x >= 3 && x < 7;
            const size_t at = static_cast<size_t>(row) * 12 + x;
            EXPECT_EQ(yellow.rows[at], inside ? 0x77 : kWhite) << x << "," << row;
            EXPECT_EQ(magenta.rows[at], inside ? row - 2 : kWhite) << x << "," << row;
            EXPECT_EQ(cyan.rows[at], inside ? x - 3 : kWhite) << x << "," << row;
        }
}

TEST(Send, OversizedPictureKeepsItsBottomRowsAndLeftColumns) {
    SendFixture f;
    f.entry.imageBuffer.border = false;
    f.entry.imageBuffer.rotate = false;
    f.entry.imageBuffer.resolutionMode = 0;
    f.entry.imageBuffer.Alloc(Geometry(8, 5, 5, 0, 1));
    f.Place(0, 12, 9, 1);
    const auto planes = f.SendOne(Geometry(8, 5, 5, 0, 1));
    ASSERT_EQ(planes.size(), 3u);
    for (int row = 0; row < 5; ++row)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(planes[2].rows[row * 8 + x], x);    // red = picture column
            EXPECT_EQ(planes[1].rows[row * 8 + x], row);  // green = picture row from the bottom
        }
}

TEST(Send, SecondPictureStartsOneSinglePrintLengthPlusGapLater) {
    SendFixture f;
    PhotoImageBuffer& buffer = f.entry.imageBuffer;
    buffer.border = false;
    buffer.rotate = false;
    buffer.resolutionMode = 0;
    buffer.Alloc(Geometry(6, 5, 5, 0, 1));  // the job's single-picture record: 5 lines
    f.Place(0, 6, 3, 10);
    f.Place(1, 6, 3, 20);
    const auto planes = f.SendOne(Geometry(6, 12, 5, 2, 2));  // two pictures, gap 2
    ASSERT_EQ(planes.size(), 3u);
    const Plane& yellow = planes[0];
    // Slot 0 at rows 1..3 ((5 - 3) / 2 = 1), slot 1 at 5 + 2 + 1 = rows 8..10.
    const int expected[12] = {kWhite, 10, 10, 10, kWhite, kWhite, kWhite, kWhite, 20, 20, 20, kWhite};
    for (int row = 0; row < 12; ++row) EXPECT_EQ(yellow.rows[row * 8 + 2], expected[row]) << row;
}

TEST(Send, TwoPictureSheetAt600DpiFillsTheWholePlane) {
    MemoryOutput out;
    DeviceEntry_ZQ entry(out.file());
    entry.yResolution = 600;
    entry.SetMediaInfo(entry.mediaInfo, 3, 1.53);
    entry.twoUp = true;
    entry.imageBuffer.border = false;
    entry.imageBuffer.rotate = false;
    entry.imageBuffer.resolutionMode = 0;
    entry.imageBuffer.Alloc(entry.mediaInfo);
    for (int slot = 0; slot < 2; ++slot) {
        Processed picture(entry.imageBuffer.ColorProcess(
            PageImage(1844, 2480, [slot](int, int) { return slot == 0 ? 0x000001 : 0x000002; }), 1844, 2480, 0));
        entry.imageBuffer.SetImageData(slot, picture.picture);
    }
    ASSERT_TRUE(entry.SendImageData(2));
    const auto prints = Prints(out.Take());
    ASSERT_EQ(prints.size(), 1u);
    const Plane& yellow = prints[0][0];
    ASSERT_EQ(yellow.height, 4996);
    const int x = 1000;
    EXPECT_EQ(yellow.rows[0 * yellow.stride + x], 1);
    EXPECT_EQ(yellow.rows[2479 * yellow.stride + x], 1);
    EXPECT_EQ(yellow.rows[2480 * yellow.stride + x], kWhite);
    EXPECT_EQ(yellow.rows[2515 * yellow.stride + x], kWhite);
    EXPECT_EQ(yellow.rows[2516 * yellow.stride + x], 2);
    EXPECT_EQ(yellow.rows[4995 * yellow.stride + x], 2);
    EXPECT_EQ(yellow.rows[1000 * yellow.stride + 37], kWhite);  // (1920 - 1844) / 2 columns of margin
    EXPECT_EQ(yellow.rows[1000 * yellow.stride + 38], 1);
}

TEST(Send, NoSlotsGivesWhitePlanes) {
    SendFixture f;
    f.entry.imageBuffer.border = false;
    f.entry.imageBuffer.Alloc(Geometry(4, 3, 3, 0, 1));
    f.Place(0, 4, 3, 9);
    const auto planes = f.SendOne(Geometry(4, 3, 3, 0, 0));
    ASSERT_EQ(planes.size(), 3u);
    for (const auto& plane : planes)
        for (uint8_t v : plane.rows) EXPECT_EQ(v, kWhite);
}

}  // namespace
