// The zqdump program itself: listing, PNG files, exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "StreamTestSupport.h"

using namespace zqtest;

namespace {

// Each pixel of each plane gets its own value (yellow at most 200 + 20 + 4 = 224 for 5 x 3), so a
// swapped plane, row or column changes the value the tests read back.
uint8_t YellowValue(int x, int y) { return uint8_t(200 + 10 * y + x); }
uint8_t MagentaValue(int x, int y) { return uint8_t(100 + 10 * y + x); }
uint8_t CyanValue(int x, int y) { return uint8_t(10 * y + x); }

// A one-print job the way the filter sends it, planes 5 x 3.
Bytes OnePrintJob() {
    // The explicit length of 16 keeps the trailing NUL, which a plain C string would drop; the
    // listing shows it as \0.
    return Join({Cmd("CNTRL", "SET_SYS_TIME", B(std::string("20240131235959\r\0", 16))),
                 Cmd("IMAGE", "MULTICUT", B("00000002")),
                 Cmd("IMAGE", "YPLANE", Bmp(5, 3, YellowValue)),
                 Cmd("IMAGE", "MPLANE", Bmp(5, 3, MagentaValue)),
                 Cmd("IMAGE", "CPLANE", Bmp(5, 3, CyanValue)),
                 Cmd("CNTRL", "START")});
}

// The status stays -1 when the shell did not exit normally, so a crash never matches an expected
// exit code.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ZqdumpProgram : public testing::Test {
protected:
    TempDir dir;

    std::filesystem::path Stream(const Bytes& bytes) {
        const auto path = dir.path() / "stream.bin";
        WriteFile(path, bytes);
        return path;
    }

    // Runs zqdump with the arguments (already shell-quoted where needed) and
    // optionally a file on standard input.
    RunResult Zqdump(const std::string& args, const std::filesystem::path& input = {}) {
        const auto out = dir.path() / "out.txt", err = dir.path() / "err.txt";
        // ZQDUMP_PATH is glued onto the literal by the preprocessor; stdout and stderr go to files
        // so each can be compared on its own.
        std::string command = "'" ZQDUMP_PATH "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        if (!input.empty()) command += " <'" + input.string() + "'";
        const int raw = std::system(command.c_str());
        RunResult run;
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = Slurp(out);
        run.err = Slurp(err);
        return run;
    }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ZqdumpProgram, ListsAJobAndWritesEachPrintAsPng) {
    const auto stream = Stream(OnePrintJob());
    const auto png = dir.path() / "png";

    const RunResult run = Zqdump("--png '" + png.string() + "' --prefix job- '" + stream.string() + "'");

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The first packet sits at offset 0, and its 16-byte payload length is shown in the
    // eight-digit bracket.
    EXPECT_TRUE(Has(run.out, R"(         0  CNTRL  SET_SYS_TIME     [00000016]  "20240131235959\r\0")" "\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "IMAGE  YPLANE           [00001112]  BMP 5x3 8-bit, 600 dpi along\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "CNTRL  START            [        ]  no payload\n")) << run.out;
    for (const char* name : {"job-print1-yellow.png", "job-print1-magenta.png", "job-print1-cyan.png", "job-print1.png"})
        EXPECT_TRUE(Has(run.out, "wrote " + (png / name).string() + "\n")) << name << "\n" << run.out;
    // The six packets are those of OnePrintJob, and the single START ends the one print.
    EXPECT_TRUE(run.out.ends_with("6 packets, 1 print\n")) << run.out;

    // The program must hand each plane to the right channel, and the right
    // plane to each grey file.
    const PngPicture print = ReadPng(png / "job-print1.png");
    ASSERT_EQ(print.error, "");
    // 600 lines per inch along the paper: each pixel of the picture is the
    // mean of two lines.
    auto mean = [](uint8_t (*value)(int, int)) { return (value(4, 0) + value(4, 1) + 1) / 2; };
    // Channel 0 of the combined picture carries cyan, channel 1 magenta and channel 2 yellow.
    EXPECT_EQ(print.At(4, 0, 0), mean(CyanValue));
    EXPECT_EQ(print.At(4, 0, 1), mean(MagentaValue));
    EXPECT_EQ(print.At(4, 0, 2), mean(YellowValue));
    const PngPicture magenta = ReadPng(png / "job-print1-magenta.png");
    ASSERT_EQ(magenta.error, "");
    // The grey file keeps all three lines at full resolution, so pixel (1, 2) equals 121 exactly
    // and is not a mean.
    EXPECT_EQ(magenta.At(1, 2), MagentaValue(1, 2));
}

TEST_F(ZqdumpProgram, ReadsStandardInputForDash) {
    const RunResult run = Zqdump("-", Stream(Join({Cmd("CNTRL", "START"), Cmd("CNTRL", "START")})));
    EXPECT_EQ(run.status, 0) << run.err;
    // Each START is a 32-byte header-only packet, so the second one begins at offset 32.
    EXPECT_TRUE(Has(run.out, "        32  CNTRL  START")) << run.out;
    EXPECT_TRUE(run.out.ends_with("2 packets, 2 prints\n")) << run.out;
}

TEST_F(ZqdumpProgram, ListsUpToATruncatedPacketAndFails) {
    Bytes job = OnePrintJob();
    // The first packet is 48 bytes (32 header plus 16 payload) and MULTICUT is 40 (32 plus 8), so
    // YPLANE starts at 88; its 32-byte header fits, and only 100 of its 1112 payload bytes remain.
    job.resize(48 + 40 + 32 + 100);  // cut into the yellow plane's payload

    const RunResult run = Zqdump("'" + Stream(job).string() + "'");

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.out, "MULTICUT")) << run.out;
    EXPECT_FALSE(Has(run.out, "YPLANE")) << run.out;
    EXPECT_TRUE(Has(run.err, "offset 88: IMAGE YPLANE: payload of 1112 bytes runs past the end")) << run.err;
}

TEST_F(ZqdumpProgram, FailsOnAPlaneThatDoesNotDecode) {
    Bytes badPlane = Bmp(5, 3, CyanValue);
    // Byte 28 of a BMP is the bits-per-pixel field, 14 bytes of file header plus 14 into the info
    // header.
    badPlane[28] = 24;  // bits per pixel
    const auto stream = Stream(Join({Cmd("IMAGE", "CPLANE", badPlane), Cmd("CNTRL", "START")}));

    const RunResult run = Zqdump("--png '" + (dir.path() / "png").string() + "' '" + stream.string() + "'");

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "offset 0: IMAGE CPLANE: BMP bits per pixel")) << run.err;
    // Listing still runs to the end after the decode error, yet no print file may appear.
    EXPECT_TRUE(Has(run.out, "2 packets, 1 print")) << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "png" / "print1.png"));
}

TEST_F(ZqdumpProgram, BadUsageExitsWithTwo) {
    const std::string stream = "'" + Stream(OnePrintJob()).string() + "'";
    // Four argument sets are tried: none, --png without its folder, an unknown option, and two
    // stream files; each must print usage to stderr, exit with 2 and write nothing to stdout.
    for (const std::string& args : {std::string(""), std::string("--png"), "--bogus " + stream, stream + " " + stream}) {
        const RunResult run = Zqdump(args);
        EXPECT_EQ(run.status, 2) << "args: " << args;
        EXPECT_TRUE(Has(run.err, "Usage: zqdump [--png DIR] [--prefix NAME] STREAMFILE")) << run.err;
        EXPECT_EQ(run.out, "") << "args: " << args;
    }
}

}  // namespace
