/*
 * Checks DeviceEntry_ZQ's media and overcoat tables and how page sizes and media names map to a
 * media code, rotation, two-picture layout and enlargement. It also checks how the per-job printer
 * info file is read. Each case builds a fresh entry, captures the commands it writes in a
 * MemoryOutput and compares their summaries. A scoped cache folder is used where a job file
 * matters.
 */
#include "PhotoPrinterDeviceZQ.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "PrinterInfoFile.h"
#include "TestSupport.h"

namespace {

using testsupport::MemoryOutput;
using testsupport::ScopedCacheFolder;
using testsupport::Summary;

using testsupport::Options;

TEST(ModelTables, GeometryAtBothResolutions) {
    struct Case {
        int code;
        int printWidth, length300, length600;
        int pictureLength600, gapLength600, layoutCount;
    } cases[] = {
        {1, 1548, 1088, 2176, 2176, 0, 1},  {10, 1548, 1540, 3080, 3080, 0, 1}, {3, 1844, 1240, 2480, 2480, 0, 1},
        {2, 1548, 2138, 4276, 4276, 0, 1},  {11, 1844, 1836, 3672, 3672, 0, 1}, {4, 1844, 2436, 4872, 4872, 0, 1},
        {7, 1548, 2176, 4352, 2176, 0, 2},  {6, 1844, 2498, 4996, 2480, 36, 2},
    };
    // Each code fills one record twice, first at the default 300 dpi and then after yResolution
    // becomes 600, so the second call must overwrite every length. At 600 dpi a single-picture
    // length doubles. For the two-picture codes, printLength is two pictures plus the gap: 2176 ×
    // 2 + 0 = 4352 and 2480 × 2 + 36 = 4996.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        DeviceEntry_ZQ entry;
        DeviceMediaBufferInfo info{};
        ASSERT_EQ(entry.SetMediaInfo(info, c.code, 1.53), 0);
        EXPECT_EQ(info.headWidth, 1920);
        EXPECT_EQ(info.printWidth, c.printWidth);
        EXPECT_EQ(info.printLength, c.length300);
        EXPECT_EQ(info.xDpi, 300);
        EXPECT_EQ(info.yDpi, 300);
        entry.yResolution = 600;
        ASSERT_EQ(entry.SetMediaInfo(info, c.code, 1.53), 0);
        EXPECT_EQ(info.printLength, c.length600);
        EXPECT_EQ(info.pictureLength, c.pictureLength600);
        EXPECT_EQ(info.gapLength, c.gapLength600);
        EXPECT_EQ(info.layoutCount, c.layoutCount);
        EXPECT_EQ(info.yDpi, 600);
    }
}

TEST(ModelTables, UnusableCodesAndFirmware) {
    DeviceEntry_ZQ entry;
    DeviceMediaBufferInfo info{};
    ASSERT_EQ(entry.SetMediaInfo(info, 3, 1.53), 0);
    const DeviceMediaBufferInfo before = info;

    // Every failure here returns 3, and the equality checks compare whole records.
    EXPECT_EQ(entry.SetMediaInfo(info, 9, 1.53), 3);  // outside the known codes: untouched
    EXPECT_EQ(info, before);
    EXPECT_EQ(entry.SetMediaInfo(info, -1, 1.53), 3);
    EXPECT_EQ(info, before);
    EXPECT_EQ(entry.SetMediaInfo(info, 5, 1.53), 3);  // a known code without a row
    // An unknown code leaves the record alone, but a known code with no row marks it unusable with
    // media code -1.
    EXPECT_EQ(info.mediaCode, -1);
    // 1.53 meets code 3's minimum, as above; 0.9 does not.
    EXPECT_EQ(entry.SetMediaInfo(info, 3, 0.9), 3);   // firmware below the row's minimum

    entry.yResolution = 450;  // not a resolution of this printer
    DeviceMediaBufferInfo other = before;
    // A rejected resolution also returns 3 and leaves the record as it was.
    EXPECT_EQ(entry.UpdateMediaInfo(other), 3);
    EXPECT_EQ(other, before);
}

TEST(ModelTables, OvercoatRowsNeedTheirFirmware) {
    DeviceEntry_ZQ entry;
    // Finish 22 is refused at firmware 1.25 and accepted at 1.3, and a refusal resets finishCode
    // to -1.
    EXPECT_EQ(entry.SetOvercoatFinish(22, 1.25), 3);
    EXPECT_EQ(entry.overcoatInfo.finishCode, -1);
    EXPECT_EQ(entry.SetOvercoatFinish(22, 1.3), 0);
    EXPECT_EQ(entry.overcoatInfo.commandValue, 22);
    EXPECT_EQ(entry.SetOvercoatFinish(121, 1.53), 0);
    EXPECT_EQ(entry.overcoatInfo.finishFlag, 1);
    EXPECT_EQ(entry.SetOvercoatFinish(4, 1.53), 3);
}

TEST(ModelProfile, PageSizeMapping) {
    // cover: how much the page is enlarged to cover the print area (1: not at
    // all, the page is the print area).
    struct Case {
        const char* options;
        int code;
        bool twoUp;
        bool rotate;
        // For 4x6 the page, already turned, is 1800 × 1200 dots at 300 dpi against a print area of
        // 1844 × 1240. Across it is 1844 / 1800 ≈ 1.024 and along it is 1240 / 1200 ≈ 1.033, so
        // the larger, 1240 / 1200, is the cover.
        double cover;
        const char* multiCut;
    } cases[] = {
        {"PageSize=127x89mm", 1, false, false, 1, "00000001"},
        {"PageSize=89x127mm", 1, false, true, 1, "00000001"},
        {"PageSize=127x89mmx2", 1, true, false, 1, "00000001"},
        {"PageSize=89x127mmx2", 1, true, true, 1, "00000001"},
        {"PageSize=127x127mm", 10, false, false, 1, "00000029"},
        {"PageSize=127x178mm", 2, false, false, 1, "00000003"},
        {"PageSize=153x102mm", 3, false, false, 1, "00000002"},
        {"PageSize=102x153mm", 3, false, true, 1, "00000002"},
        {"PageSize=153x102mmx2", 3, true, false, 1, "00000002"},
        {"PageSize=102x153mmx2", 3, true, true, 1, "00000002"},
        {"PageSize=153x153mm", 11, false, false, 1, "00000027"},
        {"PageSize=153x204mm", 4, false, false, 1, "00000004"},
        // The standard sizes: the larger of print area / paper across and along.
        {"PageSize=3.5x5", 1, false, true, 1088.0 / 1050, "00000001"},
        {"PageSize=4x6", 3, false, true, 1240.0 / 1200, "00000002"},
        {"PageSize=5x5", 10, false, false, 1548.0 / 1500, "00000029"},
        {"PageSize=5x7", 2, false, false, 1548.0 / 1500, "00000003"},
        {"PageSize=6x6", 11, false, false, 1844.0 / 1800, "00000027"},
        {"PageSize=6x8", 4, false, false, 1844.0 / 1800, "00000004"},
        {"PageSize=Two3.5x5On5x7", 1, true, true, 1088.0 / 1050, "00000001"},
        {"PageSize=Two4x6On6x8", 3, true, true, 1240.0 / 1200, "00000002"},
        // Media names, as cupsfilter passes them (the scheduler turns them into
        // a PageSize itself): PPD names, PWG names and dimensions within 5 points.
        {"media=5x7", 2, false, false, 1548.0 / 1500, "00000003"},
        {"media=102x153mm", 3, false, true, 1, "00000002"},
        {"media=Two4x6On6x8", 3, true, true, 1240.0 / 1200, "00000002"},
        {"media=na_index-4x6_4x6in", 3, false, true, 1240.0 / 1200, "00000002"},
        {"media=na_4x6_4x6in", 3, false, true, 1240.0 / 1200, "00000002"},
        {"media=oe_photo-l_3.5x5in", 1, false, true, 1088.0 / 1050, "00000001"},
        {"media=na_index-4x6-ext_6x8in", 4, false, false, 1844.0 / 1800, "00000004"},
        {"media=oe_square-photo_5x5in", 10, false, false, 1548.0 / 1500, "00000029"},
        {"media=custom_101x152mm_101x152mm", 3, false, true, 1240.0 / 1200, "00000002"},
        {"media=na_5x7_5x7in,photographic-glossy", 2, false, false, 1548.0 / 1500, "00000003"},
        // Nothing of ours: the default print, 6 x 4 in, as the raster's default page.
        {"media=na_govt-letter_8x10in", 3, false, false, 1, "00000002"},
        {"media=6x4", 3, false, false, 1, "00000002"},
        {"media=custom_106x157mm_106x157mm", 3, false, false, 1, "00000002"},
        {"PageSize=A4", 3, false, false, 1, "00000002"},
        // A PageSize is taken by name only, as CUPS marks it; it wins over media.
        {"PageSize=na_index-4x6_4x6in", 3, false, false, 1, "00000002"},
        {"PageSize=153x204mm media=4x6", 4, false, false, 1, "00000004"},
        {"", 3, false, false, 1, "00000002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        MemoryOutput out;
        DeviceEntry_ZQ entry(out.file());
        Options options(c.options);
        // SetMediaSize succeeds in every case. Sizes of no ZQ print fall back to code 3, unrotated
        // and not enlarged.
        ASSERT_TRUE(entry.SetMediaSize(options.count, options.list, nullptr));
        entry.SetPaperRotate(options.count, options.list, nullptr);
        EXPECT_EQ(entry.mediaInfo.mediaCode, c.code);
        EXPECT_EQ(entry.twoUp, c.twoUp);
        EXPECT_EQ(entry.rotate, c.rotate);
        EXPECT_DOUBLE_EQ(entry.coverScale, c.cover);
        // Setting the size writes exactly one command: IMAGE MULTICUT with the row's value.
        EXPECT_EQ(Summary(out.Take()), std::vector<std::string>{std::string("IMAGE MULTICUT ") + c.multiCut});
    }
}

TEST(ModelProfile, ASizeOfNoZQPrintIsSaid) {
    for (const char* options : {"PageSize=A4", "media=na_govt-letter_8x10in", "media=4x6", ""}) {
        SCOPED_TRACE(options);
        MemoryOutput out;
        DeviceEntry_ZQ entry(out.file());
        Options parsed(options);
        testing::internal::CaptureStderr();
        entry.SetMediaSize(parsed.count, parsed.list, nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        // For the empty option string, find gives npos and npos + 1 wraps to 0, so asked is empty
        // and the message names (none).
        const std::string asked = std::string(options).substr(std::string(options).find('=') + 1);
        // media=4x6 is recognised, so nothing is logged. Each of the other three logs the one
        // warning line.
        if (std::string(options) == "media=4x6")
            EXPECT_EQ(log, "");
        else
            EXPECT_EQ(log, "WARNING: No ZQ print has the size \"" + (*options ? asked : "(none)") +
                               "\"; printing 6 x 4 in.\n");
    }
}

TEST(ModelProfile, TwoPicturesOnlyWhenThePrinterReportedMedia) {
    // Job 7's file reports PC_6x8, job 8's reports an empty size, and job 9 has no file.
    ScopedCacheFolder cache;
    cache.WriteJobFile("7", "PC_6x8");
    cache.WriteJobFile("8", "");
    struct Case {
        const char* pageSize;
        const char* jobId;
        int layout;
    } cases[] = {
        {"153x102mmx2", "7", 2}, {"102x153mmx2", "7", 2}, {"127x89mmx2", "7", 2}, {"89x127mmx2", "7", 2},
        {"127x89mmx2", "8", 1},  // empty media size
        {"153x102mmx2", "9", 1},  // no per-job file
        {"153x102mm", "7", 1},    // not a two-picture size
        {"153x204mm", "7", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pageSize) + " job " + c.jobId);
        MemoryOutput out;
        DeviceEntry_ZQ entry(out.file());
        Options options(std::string("PageSize=") + c.pageSize);
        entry.SetMediaSize(options.count, options.list, nullptr);
        // Two pictures are laid out only for an x2 size whose job file reports a non-empty media
        // size; every other case lays out one.
        EXPECT_EQ(entry.GetMultiLayoutNum(c.jobId), c.layout);
    }
}

TEST(ModelProfile, TwoPictureRecordFollowsTheSingleOne) {
    DeviceEntry_ZQ entry;
    entry.yResolution = 600;
    Options options("PageSize=102x153mmx2");
    MemoryOutput out;
    DeviceEntry_ZQ twoUp(out.file());
    twoUp.yResolution = 600;
    twoUp.SetMediaSize(options.count, options.list, nullptr);
    // Asked for two pictures, the 102 × 153 mm x2 size moves to row 6. Its length is two 2480-line
    // pictures and a 36-line gap, 4996 lines at 600 dpi.
    const DeviceMediaBufferInfo multi = twoUp.GetMultiMediaInfo(&twoUp.mediaInfo, 2);
    EXPECT_EQ(multi.mediaCode, 6);
    EXPECT_EQ(multi.multiCut, 12);
    EXPECT_EQ(multi.printLength, 4996);
    // A single-picture size asks for its own row again.
    entry.SetMediaInfo(entry.mediaInfo, 4, 1.53);
    EXPECT_EQ(entry.GetMultiMediaInfo(&entry.mediaInfo, 2).mediaCode, 4);
}

TEST(PrinterInfoFile, ValueExtraction) {
    testsupport::TempDir dir;
    struct Case {
        const char* content;
        int outSize;
        const char* expected;
    } cases[] = {
        {"MEDIA_SIZE=\"PC_6x4\"\n", 128, "PC_6x4"},
        {"MEDIA_SIZE=\"\"\n", 128, ""},
        {"#MEDIA\nX_MEDIA_SIZE=\"a\"b\"\n", 128, "ab"},  // found mid-line; quotes removed
        {"OTHER=\"x\"\n", 128, "untouched"},
        {"MEDIA_SIZE=\"0123456789\"\n", 10, "untouched"},  // does not fit
        {"MEDIA_SIZE=\"012345678\"\n", 10, "012345678"},
    };
    // Each case rewrites the same file, and out starts as untouched, so a case that finds nothing
    // shows the buffer was left alone. The key may start mid-line, and every quote in the value is
    // dropped, so a"b gives ab. The value and its terminator must fit outSize: ten digits need 11
    // bytes and are refused at 10, while nine fit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = dir.Write("info.log", c.content);
        char out[128] = "untouched";
        ExtractValueFromFile(path, "MEDIA_SIZE=", out, c.outSize);
        EXPECT_STREQ(out, c.expected);
    }
    char out[8] = "kept";
    ExtractValueFromFile(dir.File("missing.log"), "MEDIA_SIZE=", out, sizeof out);
    EXPECT_STREQ(out, "kept");

    double version = 0;
    // Printer 0 reports firmware 1.53, the value the other tests pass; a null output pointer
    // returns 3.
    EXPECT_EQ(_GetFirmwVersion(0, &version), 0);
    EXPECT_DOUBLE_EQ(version, 1.53);
    EXPECT_EQ(_GetFirmwVersion(0, nullptr), 3);
}

TEST(PrinterInfoFile, OnlyAPlainFileOfReasonableSizeIsRead) {
    // Anyone may plant names in the cache folder before the backend writes.
    testsupport::TempDir dir;
    const std::string target = dir.Write("elsewhere.log", "MEDIA_SIZE=\"from a link\"\n");
    const std::string link = dir.File("link.log");
    std::filesystem::create_symlink(target, link);
    const std::string fifo = dir.File("fifo.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // The key sits after 1 MiB of one long line, so only a reader with no size limit would reach
    // it.
    const std::string huge = dir.Write("huge.log", std::string(1 << 20, 'x') + "\nMEDIA_SIZE=\"late\"\n");
    const std::string device = "/dev/zero";  // endless, without a line end
    // A link to a readable file, a fifo with no writer, an oversized file and an endless device
    // each leave out untouched. Opening the fifo for reading without a check would wait for a
    // writer.
    for (const std::string& path : {link, fifo, huge, device}) {
        SCOPED_TRACE(path);
        char out[128] = "untouched";
        ExtractValueFromFile(path, "MEDIA_SIZE=", out, sizeof out);  // returns at once
        EXPECT_STREQ(out, "untouched");
    }
}

TEST(PrinterInfoFile, JobIdWithASlashIsNeverRead) {
    ScopedCacheFolder cache;
    // "Print_" + "sub/x" + ".log" would name a file in a sub-folder.
    std::filesystem::create_directory(cache.path() + "/Print_sub");
    // The file exists, so only the refusal of a job id with a slash keeps its value out of the
    // buffer.
    std::ofstream(cache.path() + "/Print_sub/x.log") << "MEDIA_SIZE=\"elsewhere\"\n";
    char out[128] = {};
    _GetValuePrInfoFile("MEDIA_SIZE=", "sub/x", out, sizeof out);
    EXPECT_STREQ(out, "");
}

}  // namespace
