// StatusUtilityZQ itself, against queues of a private cupsd made with
// lpadmin, with a stand-in status window beside it that records how it was
// started. The test process adopts every process the launcher leaves behind
// and waits for all of them, so "nothing was started" is known, not guessed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "TempDir.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const fs::path& path, const std::string& content, fs::perms mode) {
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, mode);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A private cupsd with the given queues, and the launcher installed in a
// folder of its own with the stand-in status window beside it.
class Installation {
public:
    void Start(const std::vector<std::pair<std::string, std::string>>& queues) {
        tmp = std::make_unique<testsupport::TempDir>();
        const fs::path cups = tmp->path() / "cups";
        ASSERT_EQ(std::system(("bash " + Quoted(ZQ_PRIVATE_CUPSD) + " start " + Quoted(cups)).c_str()), 0);
        cupsStarted = true;
        const std::string env = ReadFile(cups / "env");
        const auto start = env.find("CUPS_SERVER=");
        ASSERT_NE(start, std::string::npos);
        cupsServer = env.substr(start + 12, env.find('\n', start) - start - 12);

        // The queues' URI scheme needs a backend, or lpadmin refuses them;
        // it never runs here.
        const fs::path backend = cups / "serverbin" / "backend" / "kgpbackend";
        fs::remove(backend);
        WriteFile(backend, "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
        for (const auto& [name, uri] : queues) {
            const std::string command = "CUPS_SERVER=" + Quoted(cupsServer) + " lpadmin -p " + name + " -v " + Quoted(uri) +
                                        " -P " + Quoted(ZQ_TEST_PPD) + " -E 2>/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }

        // The program as installed: the status window beside the launcher.
        fs::create_directories(tmp->path() / "app");
        fs::copy_file(ZQ_LAUNCHER_PROGRAM, tmp->path() / "app" / "StatusUtilityZQ");
        WriteFile(tmp->path() / "app" / "StatusInfoZQ",
                  "#!/bin/sh\n"
                  "{ printf '%s' \"$#\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> \"$(dirname \"$0\")/started\"\n",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
        fs::create_directories(tmp->path() / "cache");
        // From here on, processes orphaned by the launcher come to us.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    void Stop() {
        // Best effort: a scheduler that will not stop is killed with the test's folder.
        if (cupsStarted && std::system(("bash " + Quoted(ZQ_PRIVATE_CUPSD) + " stop " + Quoted(tmp->path() / "cups")).c_str()) != 0)
            std::fprintf(stderr, "the private scheduler did not stop cleanly\n");
        cupsStarted = false;
        tmp.reset();
    }

    // Runs the launcher with these arguments and waits for it and for
    // everything it started. Returns its exit status; what it wrote on
    // standard error is Errors().
    int Launch(const std::vector<std::string>& arguments) const {
        const std::string program = (tmp->path() / "app" / "StatusUtilityZQ").string();
        std::vector<std::string> environment{"CUPS_SERVER=" + cupsServer,
                                             "ZQ_CACHE_FOLDER=" + (tmp->path() / "cache").string()};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            if (!text.starts_with("CUPS_SERVER=") && !text.starts_with("ZQ_CACHE_FOLDER=")) environment.push_back(text);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        const std::string errors = (tmp->path() / "launcher.err").string();
        ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t launcher;
        const int spawned = ::posix_spawn(&launcher, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        int launcherStatus = -1;
        for (;;) {
            int status;
            const pid_t pid = ::waitpid(-1, &status, 0);
            if (pid < 0 && errno == EINTR) continue;
            if (pid < 0) break;  // no child left: everything started has ended
            if (pid == launcher) launcherStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return launcherStatus;
    }

    std::string Started() const { return ReadFile(tmp->path() / "app" / "started"); }
    std::string Errors() const { return ReadFile(tmp->path() / "launcher.err"); }
    void ForgetStarted() const { fs::remove(tmp->path() / "app" / "started"); }
    fs::path Cache() const { return tmp->path() / "cache"; }

private:
    std::unique_ptr<testsupport::TempDir> tmp;
    std::string cupsServer;
    bool cupsStarted = false;
};

const std::string kZQ = "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=";

class LauncherProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;  // CUPS runs only a root-owned backend
        installation.Start({
            {"ZQ-12345", kZQ + "12345"},
            {"OtherModel", "kgpbackend://KESTRAD%20SYSTEMS/ZR-10W?serial=555"},
            {"OtherBackend", "usb://KESTRAD%20SYSTEMS/ZQ?serial=12345"},
            {"NoSerial", kZQ},
            {"Twin-A", kZQ + "777"},
            {"Twin-B", kZQ + "777"},
        });
    }
    static void TearDownTestSuite() { installation.Stop(); }

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: CUPS runs only a root-owned backend";
        installation.ForgetStarted();
    }

    static int Launch(const std::vector<std::string>& arguments) { return installation.Launch(arguments); }
    static std::string Started() { return installation.Started(); }

    static inline Installation installation;
};

TEST_F(LauncherProgram, OpensTheStatusWindowForTheQueuesPrinterOnceWhileItsWindowIsOpen) {
    EXPECT_EQ(Launch({"ZQ-12345"}), 0);
    EXPECT_EQ(Started(), "2 [12345] [ZQ-12345]\n");

    // The window holds its UTIL file locked while it is open: no second window.
    const fs::path util = installation.Cache() / "ZQ_12345_UTIL";
    std::ofstream(util).close();
    const int window = ::open(util.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(window, 0);
    ASSERT_EQ(::flock(window, LOCK_SH), 0);
    EXPECT_EQ(Launch({"ZQ-12345"}), 0);
    EXPECT_EQ(Started(), "2 [12345] [ZQ-12345]\n");

    // Killed: its lock is gone, its file stays. That is no open window.
    ::close(window);
    EXPECT_EQ(Launch({"ZQ-12345"}), 0);
    EXPECT_EQ(Started(), "2 [12345] [ZQ-12345]\n2 [12345] [ZQ-12345]\n");

    // Closed; opened through the queue's printer URI this time.
    fs::remove(util);
    EXPECT_EQ(Launch({"ipp://localhost/printers/ZQ-12345"}), 0);
    EXPECT_EQ(Started(), "2 [12345] [ZQ-12345]\n2 [12345] [ZQ-12345]\n2 [12345] [ZQ-12345]\n");
}

TEST_F(LauncherProgram, StartsNothingWithoutAZQQueueWithASerialNumberAndSaysWhy) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* said;  // on standard error
    } const cases[] = {
        {{"OtherModel"}, 1, "the queue \"OtherModel\" is not a ZQ's"},
        {{"OtherBackend"}, 1, "the queue \"OtherBackend\" is not a ZQ's"},
        {{"NoSerial"}, 1, "the queue \"NoSerial\" does not name its ZQ's serial number"},
        {{"NoSuchQueue"}, 1, "there is no printer queue \"NoSuchQueue\""},
        {{"ipp://localhost/printers/NoSuchQueue"}, 1, "there is no printer queue \"NoSuchQueue\""},
        {{""}, 0, ""},
        {{"ZQ-12345", "Twin-A"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(Launch(c.arguments), c.status);
        EXPECT_EQ(Started(), "");
        const std::string said = installation.Errors();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.empty(), *c.said == '\0') << said;
    }
}

TEST_F(LauncherProgram, TheLaterOfTwoQueuesWithTheSameDeviceUriNamesThePrinter) {
    EXPECT_EQ(Launch({"Twin-A"}), 0);
    EXPECT_EQ(Started(), "2 [777] [Twin-B]\n");
}

// From the applications menu (no queue named): with one ZQ queue among
// others, its status window opens straight away; the chooser for several
// queues is tested on its own (QueueChooserTest).
class MenuLauncherProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        installation.Start({
            {"OtherModel", "kgpbackend://KESTRAD%20SYSTEMS/ZR-10W?serial=555"},
            {"Photo_ZQ", kZQ + "ZQ%20SYS001"},
            {"NoSerial", kZQ},
        });
    }
    static void TearDownTestSuite() { installation.Stop(); }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: CUPS runs only a root-owned backend";
    }
    static inline Installation installation;
};

TEST_F(MenuLauncherProgram, OpensTheOnlyZQQueuesStatusWindow) {
    EXPECT_EQ(installation.Launch({}), 0);
    EXPECT_EQ(installation.Started(), "2 [ZQ%20SYS001] [Photo_ZQ]\n");
}

}  // namespace
