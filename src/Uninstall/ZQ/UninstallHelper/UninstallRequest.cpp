#include "UninstallRequest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "SafeRemove.h"
#include "UninstallMessage.h"

extern char** environ;

namespace uninstall {

namespace {

// Each group is removed in order; the first failure ends the group and the
// overall result.
bool DeleteEach(const std::vector<std::string>& paths, bool ok) {
    for (const std::string& path : paths) {
        if (!ok) break;
        ok = DeleteFiles(path);
    }
    return ok;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::vector<std::vector<std::string>> DaemonStopCommands(const UninstallLayout& layout) {
    return {{ZQ_SYSTEMCTL_PATH, "stop", layout.daemonUnitName}, {ZQ_SYSTEMCTL_PATH, "disable", layout.daemonUnitName}};
}

std::vector<std::string> PackageForgetCommand(const UninstallLayout& layout) {
    std::vector<std::string> command{ZQ_DPKG_PATH, "--purge"};
    command.insert(command.end(), layout.packageNames.begin(), layout.packageNames.end());
    return command;
}

bool HandleUninstallRequest(const UninstallLayout& layout, const CommandRunner& run) {
    bool otherModelInstalled = false;
    for (const std::string& ppd : layout.otherModelPpds) {
        if (Exists(ppd)) {
            otherModelInstalled = true;
            break;
        }
    }

    bool ok = true;
    if (!otherModelInstalled) ok = DeleteFiles(layout.backend);
    if (ok) ok = DeleteFiles(layout.profile);
    ok = DeleteEach(layout.modelFiles, ok);

    // The daemon is stopped whatever happened above: a half-removed package
    // must not keep a daemon running from it.
    for (const auto& command : DaemonStopCommands(layout)) run(command);

    ok = DeleteEach(layout.daemonAndHelperFiles, ok);
    if (!ok) return false;

    if (!layout.finderMetadata.empty()) DeleteFiles(layout.finderMetadata);
    for (const std::string& folder : layout.sharedFolders) RemoveFolderIfEmpty(folder);
    // Installed from the Debian package, dpkg would otherwise go on counting
    // a package as installed whose files are gone, and keep its maintainer
    // scripts and documentation; its removal scripts find nothing left to
    // stop. Installed otherwise, dpkg does not know the package and does
    // nothing. Either way every file is gone by now: the answer stays true.
    run(PackageForgetCommand(layout));
    return true;
}

int ServeOneRequest(int in, int out, const UninstallLayout& layout, const CommandRunner& run) {
    std::string request;
    char buffer[kMaxMessageSize + 1];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        if (n == 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        if (request.size() > kMaxMessageSize) return 1;
    }
    if (!IsRequest(request)) return 1;
    const bool ok = HandleUninstallRequest(layout, run);
    // The work is done either way; a client that has gone away changes nothing.
    WriteAll(out, EncodeAnswer(ok));
    return 0;
}

void RunCommandQuietly(const std::vector<std::string>& argv) {
    if (argv.empty()) return;
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return;
    for (int fd = 0; fd <= 2; ++fd) ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

CommandRunner SystemCommandRunner(const char* installRoot, int report) {
    if (installRoot == nullptr || *installRoot == '\0') return RunCommandQuietly;
    return [report](const std::vector<std::string>& argv) {
        std::string line = "staged build: not run:";
        for (const std::string& arg : argv) line += " " + arg;
        line += "\n";
        if (::write(report, line.data(), line.size()) < 0) {
            // Nowhere to say it; not running it is what matters.
        }
    };
}

}  // namespace uninstall
