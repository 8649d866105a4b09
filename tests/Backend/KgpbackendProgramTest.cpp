// The built kgpbackend as CUPS runs it, against simulated ZQs on the
// emulated USB bus (zqsim), with real command streams from the filter.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kUri = "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123";

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::vector<std::string> Lines(const std::string& text, const std::string& prefix = "") {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

int Shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class Kgpbackend : public testing::Test {
protected:
    // One real command stream for the whole suite: the sample photo through
    // CUPS's raster conversion and the built filter (153x102mm, 300x600dpi).
    static void SetUpTestSuite() {
        shared_ = std::make_unique<testsupport::TempDir>();
        const fs::path d = shared_->path();
        fs::create_directories(d / "cache");
        shared_->Write("cache/Print_1.log", "MEDIA_SIZE=\"310\"\n");
        const std::string make = "'" CUPSFILTER_PATH "' -p '" ZQ_PPD_FILE
                                 "' -m application/vnd.cups-raster -o PageSize=153x102mm "
                                 "-o Resolution=300x600dpi '" SAMPLES_DIR "/sample-photo.jpg' >'" +
                                 (d / "page.ras").string() +
                                 "' 2>/dev/null && PPD='" ZQ_PPD_FILE "' ZQ_CACHE_FOLDER='" + (d / "cache").string() +
                                 "' '" RASTERTOZQ_PATH "' 1 user title 1 'PageSize=153x102mm Resolution=300x600dpi' '" +
                                 (d / "page.ras").string() + "' >'" + StreamFile() + "'";
        ASSERT_EQ(Shell(make), 0);
        ASSERT_GT(fs::file_size(StreamFile()), 1000000u);
    }
    static void TearDownTestSuite() { shared_.reset(); }
    static std::string StreamFile() { return (shared_->path() / "job.zq").string(); }

    std::string Cache() const { return (dir_.path() / "cache").string(); }

    // Runs a shell script under zqsim with the given zqsim options. The
    // script finds BACKEND, ZQSIM, STREAM, CACHE (the cache folder, made
    // on demand by the backend) and DIR (this test's folder) set.
    RunResult Run(const std::string& zqsimOptions, const std::string& body) {
        const std::string script = dir_.Write(
            "script.sh", "set -u\nBACKEND='" KGPBACKEND_PATH "'\nZQSIM='" ZQSIM_PATH "'\nSTREAM='" + StreamFile() +
                             "'\nCACHE='" + Cache() + "'\nDIR='" + dir_.path().string() +
                             "'\nexport ZQ_CACHE_FOLDER=\"$CACHE\"\n"
                             "URI='" +
                             kUri +
                             "'\n"
                             // waits up to 15 s for a text in a file
                             "await() { for _ in $(seq 150); do grep -q \"$1\" \"$2\" 2>/dev/null && return 0; "
                             "sleep 0.1; done; echo \"timed out waiting for $1\" >&2; return 1; }\n" +
                             body);
        const std::string out = dir_.File("out.txt"), err = dir_.File("err.txt");
        RunResult run;
        run.status = Shell("'" ZQSIM_PATH "' " + zqsimOptions + " -- sh '" + script + "' >'" + out + "' 2>'" + err +
                           "' </dev/null");
        run.out = testsupport::ReadFile(out);
        run.err = testsupport::ReadFile(err);
        return run;
    }

    std::string File(const std::string& name) const { return dir_.File(name); }
    std::string Read(const std::string& name) const { return testsupport::ReadFile(dir_.File(name)); }
    bool CacheIsEmpty() const { return !fs::exists(Cache()) || fs::is_empty(Cache()); }

    testsupport::TempDir dir_;

private:
    static std::unique_ptr<testsupport::TempDir> shared_;
};

std::unique_ptr<testsupport::TempDir> Kgpbackend::shared_;

TEST_F(Kgpbackend, ListsEveryConnectedZq) {
    RunResult run = Run("--quiet --printer 'serial=\"ZQ 000123\"' --printer 'serial=B2,deviceid=MDL:ZQ;SN:B2;'",
                        "\"$BACKEND\"; echo \"exit $?\"\n");
    std::vector<std::string> lines = Lines(run.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "direct kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=B2 \"KESTRAD SYSTEMS ZQ\" \"KESTRAD SYSTEMS "
                         "ZQ (B2)\" \"MDL:ZQ;SN:B2;\" \"\"",
                         "direct kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123 \"KESTRAD SYSTEMS ZQ\" "
                         "\"KESTRAD SYSTEMS ZQ (ZQ 000123)\" \"MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;CLS:PRINTER;\" \"\"",
                         "exit 0"}))
        << run.err;

    run = Run("--quiet --printer plugged=0", "\"$BACKEND\"; echo \"exit $?\"\n");
    EXPECT_EQ(run.out, "exit 0\n") << run.err;
}

// The printer gets the filter's stream byte for byte: it takes it as a
// valid print, and the picture it saves is the one the stream holds.
TEST_F(Kgpbackend, CarriesARealFilterStreamToThePrinter) {
    const RunResult run = Run("--save-prints '" + File("prints") + "'",
                              "DEVICE_URI=\"$URI\" \"$BACKEND\" 7 user title 1 '' <\"$STREAM\" 2>\"$DIR/backend.log\"\n"
                              "echo \"exit $?\"\n"
                              "\"$ZQSIM\" --send prints 1\n");
    EXPECT_EQ(Lines(run.out, "exit"), std::vector<std::string>{"exit 0"}) << Read("backend.log") << run.err;
    EXPECT_EQ(
        Lines(run.out, "print "),
        std::vector<std::string>{"print 1 valid multicut=2 size=1920x2480 saved=" + File("prints") + "/print-1.png"});
    const std::string log = Read("backend.log");
    EXPECT_EQ(Lines(log, "PAGE:"), std::vector<std::string>{"PAGE: 1 1"}) << log;
    EXPECT_EQ(Lines(log, "ATTR:").size(), 2u) << log;
    EXPECT_TRUE(Lines(log, "ERROR:").empty()) << log;
    EXPECT_TRUE(CacheIsEmpty()) << "the per-job file outlived the job";

    ASSERT_EQ(Shell("'" ZQDUMP_PATH "' --png '" + File("dump") + "' '" + StreamFile() + "' >/dev/null"), 0);
    EXPECT_EQ(testsupport::ReadFile(File("prints") + "/print-1.png"),
              testsupport::ReadFile(File("dump") + "/print1.png"));
}

// The filter holds each job back until the backend has written the
// per-job file, and decides by the media in it whether two pictures share
// a sheet: a printer that reports its media gets one sheet of two pictures,
// one that does not gets two sheets.
TEST_F(Kgpbackend, FilterAndBackendTogetherFollowTheReportedMedia) {
    ASSERT_EQ(Shell("'" PDFUNITE_PATH "' '" SAMPLES_DIR "/sample-photo.pdf' '" SAMPLES_DIR "/sample-photo.pdf' '" +
                    File("two.pdf") +
                    "' && '" CUPSFILTER_PATH "' -p '" ZQ_PPD_FILE
                    "' -m application/vnd.cups-raster -o PageSize=153x102mmx2 '" +
                    File("two.pdf") + "' >'" + File("two.ras") + "' 2>/dev/null"),
              0);
    struct Case {
        std::string media;
        std::vector<std::string> prints;
    };
    const Case cases[] = {
        {"PC310", {"print 1 valid multicut=12 size=1920x4996"}},
        {"PC", {"print 1 valid multicut=2 size=1920x2480", "print 2 valid multicut=2 size=1920x2480"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        fs::remove_all(Cache());
        const RunResult run =
            Run("--printer 'serial=\"ZQ 000123\",media=" + c.media + "'",
                "PPD='" ZQ_PPD_FILE "' '" RASTERTOZQ_PATH
                "' 9 user title 1 PageSize=153x102mmx2 \"$DIR/two.ras\" "
                "2>\"$DIR/filter.log\" | DEVICE_URI=\"$URI\" \"$BACKEND\" 9 user title 1 '' 2>\"$DIR/backend.log\"\n"
                "echo \"exit $?\"\n"
                "\"$ZQSIM\" --send prints 1\n");
        EXPECT_EQ(Lines(run.out, "exit"), std::vector<std::string>{"exit 0"}) << Read("backend.log") << run.err;
        EXPECT_EQ(Lines(run.out, "print "), c.prints) << Read("filter.log") << Read("backend.log");
        EXPECT_TRUE(CacheIsEmpty());
    }
}

TEST_F(Kgpbackend, WaitsForThePrinterToBePluggedIn) {
    const RunResult run =
        Run("--printer 'serial=\"ZQ 000123\",plugged=0'",
            "DEVICE_URI=\"$URI\" \"$BACKEND\" 3 user title 1 '' <\"$STREAM\" 2>\"$DIR/backend.log\" &\n"
            "await 'STATE: +connecting-to-device' \"$DIR/backend.log\"\n"
            "\"$ZQSIM\" --send prints 1\n"
            "\"$ZQSIM\" --send plug 1\n"
            "wait $!; echo \"exit $?\"\n"
            "\"$ZQSIM\" --send prints 1\n");
    const std::string log = Read("backend.log");
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"exit 0", "print 1 valid multicut=2 size=1920x2480"}))
        << log << run.err;
    EXPECT_EQ(Lines(log, "STATE:"),
              (std::vector<std::string>{"STATE: +connecting-to-device", "STATE: -connecting-to-device"}));
    EXPECT_GE(Lines(log, "INFO: Waiting for the ZQ with serial number ZQ 000123 to be connected").size(), 1u) << log;
}

TEST_F(Kgpbackend, PrinterErrorIsShownAndHoldsTheJobUntilCleared) {
    const RunResult run =
        Run("--printer 'serial=\"ZQ 000123\",status=1100'",
            "DEVICE_URI=\"$URI\" \"$BACKEND\" 4 user title 1 '' <\"$STREAM\" 2>\"$DIR/backend.log\" &\n"
            "await 'STATE: +media-empty-error' \"$DIR/backend.log\"\n"
            "\"$ZQSIM\" --send prints 1\n"
            "\"$ZQSIM\" --send status 1 0\n"
            "wait $!; echo \"exit $?\"\n"
            "\"$ZQSIM\" --send prints 1\n");
    const std::string log = Read("backend.log");
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"exit 0", "print 1 valid multicut=2 size=1920x2480"}))
        << log << run.err;
    EXPECT_EQ(Lines(log, "STATE:"),
              (std::vector<std::string>{"STATE: +media-empty-error", "STATE: -media-empty-error"}));
}

// SIGTERM in the middle of a plane: the backend completes the packet under
// way (with zeros) and stops, so the printer takes the next question as a
// question; no print is started, the per-job file is gone.
TEST_F(Kgpbackend, CancelledJobStopsAtAPacketBoundary) {
    const RunResult run =
        Run("",
            "mkfifo \"$DIR/fifo\"\n"
            // The first 3 MB of the stream (inside the first plane), then nothing more for a while.
            "(head -c 3000000 \"$STREAM\"; exec sleep 30) >\"$DIR/fifo\" &\n"
            "writer=$!\n"
            "DEVICE_URI=\"$URI\" \"$BACKEND\" 5 user title 1 '' <\"$DIR/fifo\" 2>\"$DIR/backend.log\" &\n"
            "backend=$!\n"
            "await 'INFO: Sending data' \"$DIR/backend.log\"\n"
            "ls \"$CACHE\"\n"
            "sleep 1\n"
            "kill -TERM $backend; wait $backend; echo \"exit $?\"\n"
            "kill $writer\n"
            "ls \"$CACHE\"\n"
            "\"$ZQSIM\" --send prints 1\n"
            "\"$BACKEND\" | cut -d' ' -f2\n");
    const std::string log = Read("backend.log");
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"Print_5.log", "exit 0",
                                                        "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123"}))
        << log << run.err;
    EXPECT_TRUE(Contains(log, "zero bytes to end a packet")) << log;
    EXPECT_TRUE(Contains(run.err, "0 prints received")) << run.err;
}

// A second job for a printer that is in the middle of a job waits for it:
// the claim makes the jobs take turns, so neither stream is cut into the
// other's half-sent plane.
TEST_F(Kgpbackend, TwoJobsForOnePrinterTakeTurns) {
    const RunResult run = Run("",
                              "mkfifo \"$DIR/fifo\"\n"
                              // The first job's data stops inside its first plane for a while.
                              "(head -c 3000000 \"$STREAM\"; sleep 2; tail -c +3000001 \"$STREAM\") >\"$DIR/fifo\" &\n"
                              "DEVICE_URI=\"$URI\" \"$BACKEND\" 11 u t 1 '' <\"$DIR/fifo\" 2>\"$DIR/a.log\" & a=$!\n"
                              "await 'INFO: Sending data' \"$DIR/a.log\"\n"
                              "DEVICE_URI=\"$URI\" \"$BACKEND\" 12 u t 1 '' <\"$STREAM\" 2>\"$DIR/b.log\" & b=$!\n"
                              "wait $a; echo \"exit $?\"; wait $b; echo \"exit $?\"\n"
                              "\"$ZQSIM\" --send prints 1\n");
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"exit 0", "exit 0", "print 1 valid multicut=2 size=1920x2480",
                                                        "print 2 valid multicut=2 size=1920x2480"}))
        << Read("a.log") << Read("b.log") << run.err;
    EXPECT_TRUE(Contains(Read("b.log"), "INFO: Waiting for the printer to become available")) << Read("b.log");
}

TEST_F(Kgpbackend, RefusesHostileJobIdsForeignUrisAndBadUsage) {
    const RunResult run =
        Run("",
            "DEVICE_URI=\"$URI\" \"$BACKEND\" ../../x user title 1 '' <\"$STREAM\"; echo \"exit $?\"\n"
            "DEVICE_URI=usb://KESTRAD/ZQ \"$BACKEND\" 6 user title 1 '' <\"$STREAM\"; echo \"exit $?\"\n"
            "DEVICE_URI=\"$URI\" \"$BACKEND\" 6 user title 1 '' \"$DIR/missing.zq\"; echo \"exit $?\"\n"
            "\"$BACKEND\" 6 user; echo \"exit $?\"\n"
            "\"$ZQSIM\" --send prints 1\n");
    // A job that can never print is cancelled (5); a queue that is not ours
    // is stopped (4); a wrong command line is no job at all (1).
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"exit 5", "exit 4", "exit 5", "exit 1"})) << run.err;
    EXPECT_EQ(Lines(run.err, "ERROR:").size(), 3u) << run.err;
    EXPECT_TRUE(Contains(run.err, "Usage:")) << run.err;
    EXPECT_FALSE(fs::exists(Cache()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3)
        << "only the script and its two output files";
}

}  // namespace
