// The elevated request against stand-ins for pkexec and for the helper, and
// against the helper's real request handling over a staging tree.
#include "ElevatedRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "InstalledPaths.h"
#include "StagedInstall.h"
#include "TempDir.h"
#include "UninstallFlow.h"
#include "UninstallMessage.h"

namespace fs = std::filesystem;

namespace {

// Shell commands that print the bytes of an answer frame carrying true and false; the table below
// shows kTrueAnswer alone with exit 0 gives kRemoved.
constexpr const char* kTrueAnswer = "printf 'KZQU\\001A\\000\\001\\001'";
constexpr const char* kFalseAnswer = "printf 'KZQU\\001A\\000\\001\\000'";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Wraps a script as an argv for /bin/sh -c, so each case decides the exit status and output the
// request sees.
std::vector<std::string> Shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(ElevatedRequest, ExitStatusAndAnswerGiveTheResult) {
    struct Case {
        const char* what;
        std::string script;
        int result;
    };
    // The result needs both parts: 126 or 127 mean kNotAuthorised even after a true answer, and
    // kRemoved needs exactly one true answer and exit status 0. Everything else, including a kill,
    // a second answer or a megabyte of zeros, is kFailed.
    const Case cases[] = {
        {"authentication dismissed", "exit 126", uninstall::kNotAuthorised},
        {"not authorised, or no authority", "exit 127", uninstall::kNotAuthorised},
        {"dismissed after printing an answer", std::string(kTrueAnswer) + "; exit 126", uninstall::kNotAuthorised},
        {"answer true", kTrueAnswer, uninstall::kRemoved},
        {"answer false", kFalseAnswer, uninstall::kFailed},
        {"answer true, then a failing exit", std::string(kTrueAnswer) + "; exit 1", uninstall::kFailed},
        {"answer true twice", std::string(kTrueAnswer) + "; " + kTrueAnswer, uninstall::kFailed},
        {"no answer", "exit 0", uninstall::kFailed},
        {"text", "echo true", uninstall::kFailed},
        {"killed", "kill -KILL $$", uninstall::kFailed},
        {"a flood of output", "head -c 1000000 /dev/zero; exit 0", uninstall::kFailed},
    };
    for (const Case& c : cases) EXPECT_EQ(uninstall::RequestUninstall(Shell(c.script), "/bin/sh"), c.result) << c.what;
}

TEST(ElevatedRequest, TheRequestReachesTheCommandAndAMissingProgramOrHelperFails) {
    testsupport::TempDir tmp;
    const std::string received = tmp.File("received");
    // cat copies the command's standard input into the file, showing that the request reaches the
    // command on stdin and is exactly EncodeRequest().
    EXPECT_EQ(uninstall::RequestUninstall(Shell("cat > '" + received + "'; " + kTrueAnswer), "/bin/sh"), uninstall::kRemoved);
    EXPECT_EQ(ReadFile(received), uninstall::EncodeRequest());

    // A program that cannot be started counts as kFailed, not kNotAuthorised.
    EXPECT_EQ(uninstall::RequestUninstall({tmp.File("no-pkexec"), "/bin/sh"}, "/bin/sh"), uninstall::kFailed);
    // Without the helper the command is not even started.
    const std::string ran = tmp.File("ran");
    // Had the command run, it would have created the file and exited 127, which alone gives
    // kNotAuthorised; kFailed and no file show that the helper check comes first.
    EXPECT_EQ(uninstall::RequestUninstall(Shell(": > '" + ran + "'; exit 127"), tmp.File("no-helper")), uninstall::kFailed);
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(uninstall::RequestUninstall({}, "/bin/sh"), uninstall::kFailed);
}

TEST(ElevatedRequest, TheHelperRemovesAStagedPackageOrAnswersFalse) {
    testsupport::TempDir tmp;
    testsupport::StagedInstall staged(tmp.path() / "root");
    staged.MakeFolders();
    staged.InstallPackage();
    const std::string log = tmp.File("commands");
    // The staged helper is itself the elevation command, given the staging root and a log file for
    // the system commands it reports.
    const std::vector<std::string> elevate{ZQ_STAGED_HELPER, staged.root().string(), log};

    // The utility's folder holds a file the helper cannot remove.
    {
        // The file sits in modelFiles[3]'s folder and goes when this block ends, so the second
        // request can finish.
        testsupport::UnremovableFile stays(fs::path(staged.layout().modelFiles[3]) / "stays");
        if (!stays.ok()) GTEST_SKIP() << "no immutable files on this file system";
        EXPECT_EQ(uninstall::RequestUninstall(elevate, ZQ_STAGED_HELPER), uninstall::kFailed);
        // The failed removal stopped before reaching daemonAndHelperFiles[3].
        EXPECT_TRUE(fs::exists(staged.layout().daemonAndHelperFiles[3]));
    }

    EXPECT_EQ(uninstall::RequestUninstall(elevate, ZQ_STAGED_HELPER), uninstall::kRemoved);
    for (const std::string& path : staged.PackagePaths()) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    // Both requests stop and disable the daemon, but only the one that removed everything purges
    // the two packages with dpkg.
    EXPECT_EQ(ReadFile(log),
              std::string(ZQ_SYSTEMCTL) + " stop infozq.service\n" + ZQ_SYSTEMCTL + " disable infozq.service\n" + ZQ_SYSTEMCTL +
                  " stop infozq.service\n" + ZQ_SYSTEMCTL + " disable infozq.service\n" + ZQ_DPKG + " --purge " +
                  InstalledPaths::kPackageNames[0] + " " + InstalledPaths::kPackageNames[1] + "\n");
}

TEST(RequestWorker, ResultIsThereOnceNoLongerBusy) {
    uninstall::RequestWorker worker;
    for (const int result : {uninstall::kFailed, uninstall::kRemoved}) {
        worker.Start([result] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return result;
        });
        // The job sleeps 50 ms so Busy() is still true right after Start; the loop shows one
        // worker can be started again once idle.
        EXPECT_TRUE(worker.Busy());
        while (worker.Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(worker.Result(), result);
    }
}

}  // namespace
