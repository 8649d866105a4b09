// One request in, one answer out: what the helper does with whatever reaches
// its standard input, and what its commands may print.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "StagedInstall.h"
#include "TempDir.h"
#include "UninstallMessage.h"
#include "UninstallRequest.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Reads the whole file as bytes; if the file cannot be opened the result is empty.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(ServeOneRequest, AnswersExactlyOneRequestAndRefusesAnythingElseUntouched) {
    const std::string request = uninstall::EncodeRequest();
    struct Case {
        const char* what;
        std::string input;
        int status;
    };
    // Only the exact bytes of one request give status 0; extra, missing or foreign bytes give 1.
    const Case cases[] = {
        {"nothing", "", 1},
        {"two requests", request + request, 1},
        {"a request cut short", request.substr(0, request.size() - 2), 1},
        {"a request and a line feed", request + "\n", 1},
        {"another version", "KZQU\2R\0\x09Uninstall"s, 1},
        {"an answer", uninstall::EncodeAnswer(true), 1},
        {"a megabyte", std::string(1 << 20, 'A'), 1},
        {"one request", request, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir tmp;
        testsupport::StagedInstall staged(tmp.path() / "root");
        staged.MakeFolders();
        staged.InstallPackage();
        // Taken before serving, so a refused case can prove it changed nothing.
        const auto installed = testsupport::Snapshot(staged.root());
        const std::string in = tmp.Write("in", c.input);
        const std::string out = tmp.Write("out", "");
        const int inFd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
        int commands = 0;

        // The callback counts commands instead of running them.
        EXPECT_EQ(uninstall::ServeOneRequest(inFd, outFd, staged.layout(), [&](const auto&) { ++commands; }), c.status);
        ::close(inFd);
        ::close(outFd);

        if (c.status == 0) {
            EXPECT_EQ(ReadFile(out), uninstall::EncodeAnswer(true));
            EXPECT_EQ(commands, 3);  // the daemon stopped and disabled, dpkg told
            // This file of the layout must be gone after a request is served.
            EXPECT_FALSE(fs::exists(staged.layout().daemonAndHelperFiles[3]));
        } else {
            EXPECT_EQ(ReadFile(out), "");
            EXPECT_EQ(commands, 0);
            EXPECT_EQ(testsupport::Snapshot(staged.root()), installed);
        }
    }
}

TEST(ServeOneRequest, CommandsRunToTheirEndAndNothingTheyPrintReachesTheAnswer) {
    testsupport::TempDir tmp;
    const std::string out = tmp.Write("stdout", "");
    const std::string done = tmp.File("done");
    // Flushed first, so output buffered earlier goes to the real stdout and not into the file.
    fflush(stdout);
    // Copies of descriptors 1 and 2, used to put them back afterwards.
    const int saved[2] = {::dup(1), ::dup(2)};
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    // The command prints on both streams, waits, creates `done`, then exits with a non-zero
    // status; the checks below show that the call waited and that neither stream reached
    // descriptors 1 or 2.
    uninstall::RunCommandQuietly({"/bin/sh", "-c", "echo out; echo err >&2; sleep 0.2; : > '" + done + "'; exit 3"});
    // A program that cannot start must not print anything either.
    uninstall::RunCommandQuietly({tmp.File("no-such-program")});
    ::dup2(saved[0], 1);
    ::dup2(saved[1], 2);
    ::close(saved[0]);
    ::close(saved[1]);
    ::close(outFd);
    EXPECT_EQ(ReadFile(out), "");
    EXPECT_TRUE(fs::exists(done)) << "returned before the command ended";
}

}  // namespace
