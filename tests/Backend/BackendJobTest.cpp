// Whole backend jobs and listings against simulated ZQs on a bus in the
// test's own process: what reaches the printer, what CUPS is told, the
// per-job printer file, and the waits for a printer that is missing, busy
// or in error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BackendJob.h"
#include "CacheFolder.h"
#include "BackendTestSupport.h"
#include "CupsReports.h"
#include "DeviceCmd.h"
#include "InProcessBus.h"
#include "PrinterConnection.h"
#include "StatusDuringJob.h"
#include "UsbIds.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using backendtest::Bytes;

constexpr const char* kUri = "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123";
constexpr const char* kMissing = "<no file>";

std::string ReadOr(const fs::path& path, const std::string& otherwise) {
    if (!fs::exists(path)) return otherwise;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes StatusQuery() {
    DeviceCmd cmd;
    cmd.MakeCmd("STATUS", nullptr, -1, nullptr);
    Bytes bytes(cmd.buffer, cmd.buffer + cmd.length);
    cmd.Free();
    return bytes;
}

// One backend run: its own cache folder, bus, messages and clock.
struct Rig {
    testsupport::TempDir dir;
    fs::path cache = dir.path() / "Kestrad" / "ZQ";
    backendtest::InProcessBus bus;
    backendtest::Messages messages;
    bool cancelled = false;
    std::vector<unsigned> sleeps;
    std::function<void()> onSleep;
    backend::Services services{bus, messages.file(), [this] { return cancelled; },
                               [this](unsigned ms) {
                                   sleeps.push_back(ms);
                                   if (onSleep) onSleep();
                               }};

    Rig() {
        setenv("ZQ_CACHE_FOLDER", cache.c_str(), 1);
        services.sink.stalledTransfers = 2;
    }
    ~Rig() { unsetenv("ZQ_CACHE_FOLDER"); }

    fs::path PerJobFile(const std::string& jobId = "42") const { return cache / ("Print_" + jobId + ".log"); }

    int Job(const Bytes& stream, const std::string& jobId = "42", const std::string& uri = kUri, int copies = 1) {
        const std::string input = dir.Write("input.zq", std::string(stream.begin(), stream.end()));
        backend::JobRequest job;
        job.deviceUri = uri;
        job.jobId = jobId;
        job.copies = copies;
        job.seekable = copies > 1;
        job.inputFd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        const int status = backend::RunJob(job, services);
        ::close(job.inputFd);
        return status;
    }

    std::vector<std::string> Lines(const std::string& prefix) const { return messages.Lines(prefix); }
};

// Bytes of the questions the printer was asked (32 each).
uint64_t QuestionBytes(const backendtest::Slot& slot) { return 32 * slot.printer.Queries().size(); }

int ValidPrints(const backendtest::Slot& slot) {
    int n = 0;
    for (const auto& print : slot.printer.Prints()) n += print.valid ? 1 : 0;
    return n;
}

TEST(BackendJob, SendsTheStreamWithThePerJobFileInPlaceAndReportsPrintsAndRibbon) {
    Rig rig;
    zqsim::PrinterState state;
    state.mediaInitial = "MQTY0100";
    state.mediaRemain = "MQTY0010";
    backendtest::Slot& slot = rig.bus.Add(state);
    std::vector<std::string> fileAtWrites;  // whenever stream bytes went out
    slot.onWrite = [&] {
        if (slot.written > QuestionBytes(slot)) fileAtWrites.push_back(ReadOr(rig.PerJobFile(), kMissing));
    };

    const Bytes stream = backendtest::Join({backendtest::SmallPrint(4, 0), backendtest::SmallPrint(3, 40)});
    EXPECT_EQ(rig.Job(stream), backend::kBackendOk) << rig.messages.Text();

    EXPECT_EQ(ValidPrints(slot), 2);
    EXPECT_TRUE(slot.printer.Problems().empty());
    EXPECT_EQ(slot.written - QuestionBytes(slot), stream.size());  // besides the questions, nothing but the stream
    EXPECT_EQ(rig.Lines("PAGE:"), (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1"}));
    // Ribbon before and after the job: 10 of 100 prints, then 8.
    EXPECT_EQ(rig.Lines("ATTR:"),
              (std::vector<std::string>{backend::MarkerAttributes(10), backend::MarkerAttributes(8)}));
    EXPECT_TRUE(rig.Lines("STATE:").empty()) << rig.messages.Text();
    // The filter could read the printer's media in the file whenever data
    // went out; once the job is over the file is gone, and the printer free.
    ASSERT_FALSE(fileAtWrites.empty());
    for (const std::string& seen : fileAtWrites) EXPECT_EQ(seen, "MEDIA_SIZE=\"310\"\n");
    EXPECT_FALSE(fs::exists(rig.PerJobFile()));
    EXPECT_EQ(slot.claimedBy, nullptr);
}

// While the job holds the printer the status daemon cannot reach it: the
// backend itself keeps the information file current between packets while
// a status window asks, and answers the window's Update (a one-shot
// request) rather than leaving it unanswered for the whole job.
TEST(BackendJob, WhileItHoldsThePrinterItKeepsTheInformationFileCurrent) {
    Rig rig;
    zqsim::PrinterState state;
    state.status = 1;  // printing: what only a file written during the job can show
    backendtest::Slot& slot = rig.bus.Add(state);
    const fs::path info = rig.cache / "ZQ_ZQ%20000123.log";
    std::string infoWhilePrinting = kMissing;
    slot.onWrite = [&] {
        if (slot.printer.Prints().empty()) infoWhilePrinting = ReadOr(info, kMissing);
    };
    fs::create_directories(rig.cache);
    std::ofstream(rig.cache / "ZQ_ZQ%20000123_UTIL").put('x');
    std::ofstream(rig.cache / "ZQ_ZQ%20000123_TC_UTIL").put('x');

    const Bytes stream = backendtest::Join({backendtest::SmallPrint(4, 0), backendtest::SmallPrint(3, 40)});
    EXPECT_EQ(rig.Job(stream), backend::kBackendOk) << rig.messages.Text();
    EXPECT_EQ(ValidPrints(slot), 2);
    EXPECT_TRUE(slot.printer.Problems().empty()) << "questions only ever between packets";
    EXPECT_NE(infoWhilePrinting.find("PRINTER_STATUS=\"00001\"\nPRINTER_MESSAGE=\"00002\""), std::string::npos)
        << infoWhilePrinting;
    EXPECT_NE(infoWhilePrinting.find("MODEL=\"ZQ\""), std::string::npos) << infoWhilePrinting;
    EXPECT_NE(infoWhilePrinting.find("TOTAL_COUNT=\"00001234\""), std::string::npos) << infoWhilePrinting;
    EXPECT_FALSE(fs::exists(rig.cache / "ZQ_ZQ%20000123_TC_UTIL")) << "the Update was answered";
    EXPECT_TRUE(fs::exists(rig.cache / "ZQ_ZQ%20000123_UTIL")) << "the window's own request stays";

    // Nobody asking: the job asks the printer nothing more than before.
    Rig quiet;
    backendtest::Slot& alone = quiet.bus.Add();
    EXPECT_EQ(quiet.Job(stream), backend::kBackendOk) << quiet.messages.Text();
    EXPECT_FALSE(fs::exists(quiet.cache / "ZQ_ZQ%20000123.log"));
    EXPECT_EQ(alone.written - QuestionBytes(alone), stream.size());
}

// Refreshes while asked, at most once a second, and only for a printer
// identified as the daemon identifies it.
TEST(StatusDuringJob, RefreshesOnlyWhenAskedAndDue) {
    Rig rig;
    backendtest::Slot& slot = rig.bus.Add();
    backend::ClaimedPrinter printer;
    ASSERT_EQ(backend::Claim(rig.bus.Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ)[0], &printer),
              backend::ClaimResult::kClaimed);
    EXPECT_EQ(backend::ModelOfPrinter(printer.Interface()), "ZQ");
    using Clock = backend::StatusDuringJob::Clock;
    Clock::time_point now{};
    backend::StatusDuringJob status(printer.Interface(), "ZQ%20000123", "ZQ", [&now] { return now; });
    backend::StatusDuringJob unidentified(printer.Interface(), "ZQ%20000123", "", [&now] { return now; });

    EXPECT_FALSE(status.BetweenPackets()) << "nobody asks";
    fs::create_directories(rig.cache);
    const int folder = CacheFolder::OpenFolder();
    ASSERT_GE(folder, 0);
    const int window = CacheFolder::HoldRequestFileAt(folder, "ZQ_ZQ%20000123_UTIL");  // a live status window's
    ASSERT_GE(window, 0);
    struct Step {
        int ms;
        bool refreshed;
    } steps[] = {{0, false}, {999, false}, {1000, true}, {1500, false}, {2000, true}};
    for (const Step& step : steps) {
        now = Clock::time_point{} + std::chrono::milliseconds(step.ms);
        EXPECT_EQ(status.BetweenPackets(), step.refreshed) << step.ms << " ms";
    }
    EXPECT_FALSE(unidentified.BetweenPackets());
    EXPECT_EQ(slot.printer.Queries().size(), 2u * 5) << "five questions a refresh";
    ::close(window);
    ::close(folder);
}

TEST(BackendJob, PerJobFileShowsTheMediaAsTheInformationFileWould) {
    struct Case {
        std::string media, line;
    };
    // The printer's bytes are cleaned as in the information file: nothing
    // that could break the line, and UTF-8 throughout.
    for (const Case& c : {Case{"PC310", "MEDIA_SIZE=\"310\"\n"}, Case{"PC", "MEDIA_SIZE=\"\"\n"},
                          Case{"", "MEDIA_SIZE=\"\"\n"}, Case{"PC3\"1\n0", "MEDIA_SIZE=\"310\"\n"},
                          Case{"PC\"", "MEDIA_SIZE=\"\"\n"}, Case{"PC6\xFFx4", "MEDIA_SIZE=\"6\xEF\xBF\xBDx4\"\n"}}) {
        Rig rig;
        zqsim::PrinterState state;
        state.media = c.media;
        backendtest::Slot& slot = rig.bus.Add(state);
        std::string seen = kMissing;
        slot.onWrite = [&] { seen = ReadOr(rig.PerJobFile(), kMissing); };
        EXPECT_EQ(rig.Job(backendtest::SmallPrint()), backend::kBackendOk);
        EXPECT_EQ(seen, c.line) << c.media;
    }
}

// Whatever ends the job, the per-job file goes with it, and the printer is
// left at a packet boundary, ready for the next question.
TEST(BackendJob, PerJobFileIsRemovedAndThePrinterLeftInStepOnEveryWayOut) {
    // The second print's planes are larger than one read of the input, so
    // that a job can end with a packet half sent.
    const Bytes stream = backendtest::Join({backendtest::SmallPrint(4, 0), backendtest::SmallPrint(200, 40)});
    const Bytes damaged = backendtest::Join({backendtest::SmallPrint(), Bytes(40, 'x')});
    constexpr uint64_t kInsideAPlane = 100000;
    struct Case {
        const char* name;
        std::function<void(Rig&, backendtest::Slot&)> arrange;
        Bytes input;
        int status;
        bool fileWritten;
        bool inStep = true;  // false: the printer itself stopped in the middle of a packet
    };
    const Case cases[] = {
        {"complete", nullptr, stream, backend::kBackendOk, true},
        {"cancelled inside a plane",
         [](Rig& rig, backendtest::Slot& slot) {
             slot.onWrite = [&rig, &slot] { rig.cancelled = slot.written > kInsideAPlane; };
         },
         stream, backend::kBackendOk, true},
        {"printer unplugged inside a plane", [](Rig&, backendtest::Slot& slot) { slot.goneAfterBytes = kInsideAPlane; },
         stream, backend::kBackendRetry, true, false},
        {"printer stops taking data",
         [](Rig&, backendtest::Slot& slot) {
             slot.onWrite = [&slot] { slot.writesTimeOut = slot.written > kInsideAPlane; };
         },
         stream, backend::kBackendRetry, true, false},
        {"damaged input", nullptr, damaged, backend::kBackendCancel, true},
        {"cancelled while waiting for the printer",
         [](Rig& rig, backendtest::Slot& slot) {
             slot.plugged = false;
             rig.onSleep = [&rig] { rig.cancelled = true; };
         },
         stream, backend::kBackendOk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        backendtest::Slot& slot = rig.bus.Add();
        if (c.arrange) c.arrange(rig, slot);
        bool fileSeen = false;
        const auto onWrite = slot.onWrite;
        slot.onWrite = [&] {
            fileSeen = fileSeen || fs::exists(rig.PerJobFile());
            if (onWrite) onWrite();
        };
        EXPECT_EQ(rig.Job(c.input), c.status) << rig.messages.Text();
        EXPECT_EQ(fileSeen, c.fileWritten);
        EXPECT_FALSE(fs::exists(rig.PerJobFile()));
        EXPECT_EQ(slot.claimedBy, nullptr);
        // A reason the job set for itself does not outlive it.
        EXPECT_EQ(rig.Lines("STATE: +connecting").size(), rig.Lines("STATE: -connecting").size());
        if (!c.inStep) continue;
        EXPECT_TRUE(slot.printer.Problems().empty()) << slot.printer.Problems().front();
        const Bytes query = StatusQuery();
        slot.printer.ReceiveFromHost(query.data(), query.size());
        EXPECT_GT(slot.printer.PendingReplyBytes(), 0u) << "the printer took the question for data";
    }
}

// A job that can never print is cancelled, alone, with the reason shown:
// the queue's error policy (which may stop the queue) is for the printer's
// faults, not for one job's data. Nothing of it starts a print.
TEST(BackendJob, JobThatCanNeverPrintIsCancelledWithTheReason) {
    const Bytes startUp = backendtest::Packet("IMAGE", "MULTICUT", "00000002");
    const Bytes print = backendtest::SmallPrint();
    struct Case {
        const char* name;
        Bytes input;
        bool unreadable;  // the input is a folder: every read fails
        const char* error;
    } const cases[] = {
        {"no data at all", {}, false, "ERROR: No print data came for the job; nothing was printed"},
        {"only the start-up packet", startUp, false,
         "ERROR: The job's print data (40 bytes) holds no print; nothing was printed"},
        {"not a command stream", Bytes(64, 'x'), false, "ERROR: The print data cannot be sent: byte 0 is not"},
        {"ends inside a packet", Bytes(print.begin(), print.end() - 100), false,
         "ERROR: The print data cannot be sent: the input ends 68 bytes before the end of a packet"},
        {"unreadable", {}, true, "ERROR: The print data cannot be sent: the input could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        backendtest::Slot& slot = rig.bus.Add();
        int status = -1;
        if (c.unreadable) {
            backend::JobRequest job;
            job.deviceUri = kUri;
            job.jobId = "42";
            job.inputFd = ::open(rig.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            status = backend::RunJob(job, rig.services);
            ::close(job.inputFd);
        } else {
            status = rig.Job(c.input);
        }
        EXPECT_EQ(status, backend::kBackendCancel) << rig.messages.Text();
        const auto errors = rig.Lines("ERROR:");
        ASSERT_EQ(errors.size(), 1u) << rig.messages.Text();
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
        EXPECT_TRUE(rig.Lines("PAGE:").empty());
        EXPECT_EQ(ValidPrints(slot), 0);
        EXPECT_FALSE(fs::exists(rig.PerJobFile()));
        EXPECT_EQ(slot.claimedBy, nullptr);
    }
}

// The per-job file is written into a world-writable folder by root: a link
// planted under its name is replaced, never written through.
TEST(BackendJob, PerJobFileNeverFollowsALink) {
    Rig rig;
    backendtest::Slot& slot = rig.bus.Add();
    fs::create_directories(rig.cache);
    const std::string victim = rig.dir.Write("victim", "precious\n");
    fs::create_symlink(victim, rig.PerJobFile());
    std::string seen;
    slot.onWrite = [&] { seen = ReadOr(rig.PerJobFile(), kMissing); };
    EXPECT_EQ(rig.Job(backendtest::SmallPrint()), backend::kBackendOk);
    EXPECT_EQ(seen, "MEDIA_SIZE=\"310\"\n");
    EXPECT_EQ(ReadOr(victim, kMissing), "precious\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(rig.PerJobFile())));
}

TEST(BackendJob, RefusesJobIdsThatCouldLeaveTheCacheFolderAndForeignUris) {
    struct Case {
        std::string jobId, uri;
        int status;
    };
    const Case cases[] = {
        {"../1", kUri, backend::kBackendCancel},
        {"1/../../x", kUri, backend::kBackendCancel},
        {"", kUri, backend::kBackendCancel},
        {"42", "usb://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123", backend::kBackendStop},
        {"42", "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=..%2Fx", backend::kBackendStop},
        // Echoed in the error, but never as a message line of its own.
        {"42", "kgpbackend://x\nSTATE: +media-jam-error", backend::kBackendStop},
        {"4/2\nSTATE: +media-jam-error", kUri, backend::kBackendCancel},
    };
    for (const Case& c : cases) {
        Rig rig;
        backendtest::Slot& slot = rig.bus.Add();
        EXPECT_EQ(rig.Job(backendtest::SmallPrint(), c.jobId, c.uri), c.status) << c.jobId << " " << c.uri;
        EXPECT_EQ(rig.Lines("ERROR:").size(), 1u) << rig.messages.Text();
        EXPECT_TRUE(rig.Lines("STATE:").empty()) << rig.messages.Text();
        // Refused before anything: the bus not even looked at, no file made.
        EXPECT_EQ(rig.bus.connectedCalls, 0);
        EXPECT_EQ(slot.written, 0u);
        EXPECT_FALSE(fs::exists(rig.dir.path() / "Kestrad"));
    }
}

TEST(BackendJob, WaitsForItsPrinterToBeConnectedAndLeavesOthersAlone) {
    Rig rig;
    zqsim::PrinterState other;
    other.serial = "ZQ 999";
    backendtest::Slot& stranger = rig.bus.Add(other);
    backendtest::Slot& slot = rig.bus.Add();
    slot.plugged = false;
    rig.onSleep = [&] {
        EXPECT_EQ(stranger.claimedBy, nullptr);
        if (rig.sleeps.size() == 2) slot.plugged = true;
    };
    EXPECT_EQ(rig.Job(backendtest::SmallPrint()), backend::kBackendOk) << rig.messages.Text();
    EXPECT_EQ(rig.sleeps, (std::vector<unsigned>{rig.services.connectPollMs, rig.services.connectPollMs}));
    EXPECT_EQ(rig.Lines("STATE:"),
              (std::vector<std::string>{"STATE: +connecting-to-device", "STATE: -connecting-to-device"}));
    // Said on every look: other filters' progress messages replace it.
    EXPECT_EQ(rig.Lines("INFO: Waiting for the ZQ with serial number ZQ 000123").size(), rig.sleeps.size())
        << rig.messages.Text();
    EXPECT_EQ(ValidPrints(slot), 1);
    // The other printer was asked who it is once, and nothing else.
    EXPECT_EQ(stranger.printer.Queries(), std::vector<std::string>{"INFO SERIAL_NUMBER"});
    EXPECT_EQ(stranger.written, QuestionBytes(stranger));
}

TEST(BackendJob, WaitsWhileAnotherProcessHoldsThePrinterThenTriesTheJobLater) {
    const int other = 0;  // stands for another process's claim
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "held");
        Rig rig;
        rig.services.busyLimitMs = 5 * rig.services.busyPollMs;
        backendtest::Slot& slot = rig.bus.Add();
        slot.claimedBy = &other;
        rig.onSleep = [&] {
            if (released && rig.sleeps.size() == 3) slot.claimedBy = nullptr;
        };
        const int status = rig.Job(backendtest::SmallPrint());
        EXPECT_EQ(status, released ? backend::kBackendOk : backend::kBackendRetry) << rig.messages.Text();
        EXPECT_EQ(rig.sleeps.size(), released ? 3u : 5u);
        EXPECT_EQ(rig.Lines("INFO: Waiting for the printer to become available").size(), rig.sleeps.size());
        EXPECT_EQ(ValidPrints(slot), released ? 1 : 0);
        if (!released) {
            EXPECT_EQ(slot.written, 0u);
        }
        EXPECT_FALSE(fs::exists(rig.PerJobFile()));
    }
}

// An error the user must clear at the printer holds the job, shown as a
// state reason; the printer is let go meanwhile (the status daemon keeps
// showing it); the job goes on once the error is gone. An error the job
// ran into is shown when it is over.
TEST(BackendJob, PrinterErrorsBecomeStateReasonsAndHoldTheJobUntilCleared) {
    Rig rig;
    zqsim::PrinterState state;
    state.status = 1000;
    backendtest::Slot& slot = rig.bus.Add(state);
    rig.onSleep = [&] {
        EXPECT_EQ(slot.claimedBy, nullptr);
        EXPECT_TRUE(fs::exists(rig.PerJobFile())) << "the filter waits for the file meanwhile";
        EXPECT_TRUE(slot.printer.Prints().empty());
        if (rig.sleeps.size() == 2) slot.printer.SetStatus(0);
    };
    slot.printer.OnPrint([&](const zqsim::ReceivedPrint&) { slot.printer.SetStatus(1200); });
    EXPECT_EQ(rig.Job(backendtest::SmallPrint()), backend::kBackendOk) << rig.messages.Text();
    EXPECT_EQ(rig.sleeps, (std::vector<unsigned>{rig.services.errorPollMs, rig.services.errorPollMs}));
    EXPECT_EQ(rig.Lines("STATE:"), (std::vector<std::string>{"STATE: +cover-open-error", "STATE: -cover-open-error",
                                                             "STATE: +marker-supply-empty-error"}));
    EXPECT_EQ(rig.Lines("INFO: The printer's cover is open").size(), 2u) << rig.messages.Text();
    EXPECT_EQ(ValidPrints(slot), 1);
}

TEST(BackendJob, MakesTheCopiesOfANamedFile) {
    Rig rig;
    backendtest::Slot& slot = rig.bus.Add();
    EXPECT_EQ(rig.Job(backendtest::SmallPrint(), "42", kUri, 3), backend::kBackendOk) << rig.messages.Text();
    EXPECT_EQ(ValidPrints(slot), 3);
    EXPECT_EQ(rig.Lines("PAGE:"), (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1", "PAGE: 3 1"}));
}

TEST(BackendListing, ListsEveryPrinterThatCanBeAskedAndLetsEachGo) {
    Rig rig;
    const int other = 0;
    zqsim::PrinterState second;
    second.serial = "B2";
    second.deviceId = "MFG:KESTRAD SYSTEMS;MDL:ZQ;DES:\"photo\";";
    zqsim::PrinterState busy;
    busy.serial = "BUSY";
    zqsim::PrinterState unplugged;
    unplugged.serial = "GONE";
    backendtest::Slot& first = rig.bus.Add();
    backendtest::Slot& two = rig.bus.Add(second);
    backendtest::Slot& held = rig.bus.Add(busy);
    rig.bus.Add(unplugged).plugged = false;
    held.claimedBy = &other;

    backendtest::Messages listing;
    EXPECT_EQ(backend::ListPrinters(rig.services, listing.file()), backend::kBackendOk);
    EXPECT_EQ(listing.Text(),
              "direct kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123 \"KESTRAD SYSTEMS ZQ\" "
              "\"KESTRAD SYSTEMS ZQ (ZQ 000123)\" \"MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;CLS:PRINTER;\" \"\"\n"
              "direct kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=B2 \"KESTRAD SYSTEMS ZQ\" "
              "\"KESTRAD SYSTEMS ZQ (B2)\" \"MFG:KESTRAD SYSTEMS;MDL:ZQ;DES:photo;\" \"\"\n");
    EXPECT_EQ(rig.Lines("DEBUG: A ZQ could not be opened (it is busy)").size(), 1u) << rig.messages.Text();
    EXPECT_EQ(first.claimedBy, nullptr);
    EXPECT_EQ(two.claimedBy, nullptr);
    EXPECT_EQ(held.claimedBy, &other);
}

}  // namespace
