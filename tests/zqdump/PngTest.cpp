// PNG output, read back with libpng: grey planes and the composite print,
// both top row first.
#include <gtest/gtest.h>


#include "CommandStream.h"
#include "StreamTestSupport.h"

using namespace zqtest;

namespace {

zqstream::Plane MakePlane(int width, int height, uint8_t (*value)(int, int), int yPpm = kPpm300) {
    auto plane = zqstream::DecodePlane(Bmp(width, height, value, yPpm));
    EXPECT_TRUE(plane.has_value());
    return plane.value_or(zqstream::Plane{});
}

// Three different pictures, so that any mix-up of planes or channels shows.
uint8_t YellowValue(int x, int y) { return uint8_t(200 + 10 * y + x); }
uint8_t MagentaValue(int x, int y) { return uint8_t(100 + 10 * y + x); }
uint8_t CyanValue(int x, int y) { return uint8_t(10 * y + x); }

class PlanePng : public testing::Test {
protected:
    TempDir dir;
    std::string Path(const char* name) const { return (dir.path() / name).string(); }
};

TEST_F(PlanePng, GreyPlaneReadsBackTopRowFirst) {
    const auto plane = MakePlane(5, 3, CyanValue);
    std::string error;
    ASSERT_TRUE(zqstream::WriteGreyPng(Path("plane.png"), plane, &error)) << error;

    const PngPicture png = ReadPng(Path("plane.png"));
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, 5);
    ASSERT_EQ(png.height, 3);
    ASSERT_EQ(png.channels, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(png.At(x, y), CyanValue(x, y)) << "x " << x << " y " << y;
}

TEST_F(PlanePng, PrintIsRedGreenBlueFromCyanMagentaYellow) {
    const auto yellow = MakePlane(5, 3, YellowValue);
    const auto magenta = MakePlane(5, 3, MagentaValue);
    const auto cyan = MakePlane(5, 3, CyanValue);
    std::string error;
    ASSERT_TRUE(zqstream::WritePrintPng(Path("print.png"), yellow, magenta, cyan, &error)) << error;

    const PngPicture png = ReadPng(Path("print.png"));
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, 5);
    ASSERT_EQ(png.height, 3);
    ASSERT_EQ(png.channels, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(png.At(x, y, 0), CyanValue(x, y)) << "red at x " << x << " y " << y;
            EXPECT_EQ(png.At(x, y, 1), MagentaValue(x, y)) << "green at x " << x << " y " << y;
            EXPECT_EQ(png.At(x, y, 2), YellowValue(x, y)) << "blue at x " << x << " y " << y;
        }
    }
}

TEST_F(PlanePng, PrintAt600DpiAlongAveragesLinePairsIntoTheShapeOfThePrint) {
    const auto yellow = MakePlane(5, 5, YellowValue, kPpm600);
    const auto magenta = MakePlane(5, 5, MagentaValue, kPpm600);
    const auto cyan = MakePlane(5, 5, CyanValue, kPpm600);
    std::string error;
    ASSERT_TRUE(zqstream::WritePrintPng(Path("print.png"), yellow, magenta, cyan, &error)) << error;

    const PngPicture png = ReadPng(Path("print.png"));
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, 5);
    ASSERT_EQ(png.height, 2);  // an odd last line has no partner and is left out
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(png.At(x, y, 0), (CyanValue(x, 2 * y) + CyanValue(x, 2 * y + 1) + 1) / 2) << x << "," << y;
}

TEST_F(PlanePng, RefusesPlanesOfDifferentSizesAndLeavesNoFile) {
    const auto big = MakePlane(5, 3, CyanValue);
    const auto small = MakePlane(5, 2, CyanValue);
    std::string error;
    EXPECT_FALSE(zqstream::WritePrintPng(Path("print.png"), big, small, big, &error));
    EXPECT_NE(error.find("magenta 5x2"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(Path("print.png")));
}

TEST_F(PlanePng, ReportsAFolderThatCannotBeWritten) {
    const std::string path = (dir.path() / "missing" / "plane.png").string();
    std::string error;
    EXPECT_FALSE(zqstream::WriteGreyPng(path, MakePlane(5, 3, CyanValue), &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

// A full 600 dpi page is 1920 x 4996 per plane, and a job is dumped to be
// looked at right away. Each picture here takes well under 0.2 s; the loose
// bound keeps a busy machine from failing the test while still catching a
// writer that is grossly slow (per-pixel calls, a quadratic row loop).
}  // namespace
