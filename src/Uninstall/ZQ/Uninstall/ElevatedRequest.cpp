/*
 * Starts the elevation command as a child process with posix_spawn. The encoded request goes to
 * the child's standard input and its standard output is read back as the answer. The exit status
 * and the decoded answer are mapped to a RequestResult. RequestWorker runs one such blocking call
 * on its own thread and publishes the outcome through two atomics.
 */
#include "ElevatedRequest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "InstalledPaths.h"
#include "UninstallFlow.h"
#include "UninstallMessage.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace uninstall {

namespace {

class Pipe {
public:
    Pipe() {
        // On failure both ends are -1, so ok() is false and Close does nothing.
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return fds_[0] >= 0; }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }

private:
    // Resetting to -1 makes the destructor's close after an explicit close harmless.
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2];
};

// write may take fewer bytes than asked, so the loop goes on from the offset, retries on EINTR and
// fails on zero or an error.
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

bool IsProgram(const std::string& path) {
    struct stat info;
    // stat follows links, so a link to an executable regular file counts as a program.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> DefaultElevationCommand() { return {ZQ_PKEXEC_PATH, InstalledPaths::kUninstallHelper}; }

int RequestUninstall(const std::vector<std::string>& elevationCommand, const std::string& helper) {
    // An empty command has no argv[0] to spawn.
    if (elevationCommand.empty() || !IsProgram(helper)) return kFailed;

    // The request is small enough to wait in the pipe before the command
    // starts; writing it first means a command that never reads it cannot
    // block us or end us with SIGPIPE.
    Pipe input, output;
    if (!input.ok() || !output.ok()) return kFailed;
    if (!WriteAll(input.write(), EncodeRequest())) return kFailed;
    // Closing the write end gives the child end-of-input right after the request.
    input.CloseWrite();

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return kFailed;
    ::posix_spawn_file_actions_adddup2(&actions, input.read(), 0);
    ::posix_spawn_file_actions_adddup2(&actions, output.write(), 1);
    std::vector<char*> argv;
    // posix_spawn takes non-const pointers; the strings stay alive in elevationCommand throughout
    // the spawn.
    for (const std::string& argument : elevationCommand) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    input.CloseRead();
    // The parent must drop its copy of the output's write end, or the read loop below would never
    // see end-of-file.
    output.CloseWrite();
    if (error != 0) return kFailed;

    // Read to the end (so that the command never blocks on a full pipe),
    // keeping no more than one answer can be.
    std::string answer;
    bool tooLong = false;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(output.read(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Once the answer exceeds kMaxMessageSize, later reads still drain the pipe but are
        // discarded, and the answer is never decoded.
        if (answer.size() + static_cast<std::size_t>(n) > kMaxMessageSize) tooLong = true;
        if (!tooLong) answer.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // Retrying on EINTR reaps the child, so no zombie is left.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kFailed;
    }
    // A child ended by a signal counts as failed.
    if (!WIFEXITED(status)) return kFailed;
    const int exitStatus = WEXITSTATUS(status);
    // pkexec's refusals are checked before the answer, so they yield kNotAuthorised whatever was
    // written.
    if (exitStatus == kElevationDismissed || exitStatus == kElevationRefused) return kNotAuthorised;
    const auto removed = tooLong ? std::nullopt : DecodeAnswer(answer);
    // Only an answer decoding to true with exit status 0 gives kRemoved; status 0 with false, or
    // any undecodable answer, gives kFailed.
    return exitStatus == 0 && removed == true ? kRemoved : kFailed;
}

RequestWorker::~RequestWorker() {
    // Joining keeps the thread from outliving the atomics it writes.
    if (thread_.joinable()) thread_.join();
}

void RequestWorker::Start(std::function<int()> request) {
    // Joins an earlier thread before the handle is reused; this blocks if that thread is still
    // running.
    if (thread_.joinable()) thread_.join();
    result_.store(0, std::memory_order_release);
    // Busy is set before the thread exists, so Busy() is true as soon as Start returns.
    busy_.store(true, std::memory_order_release);
    thread_ = std::thread([this, request = std::move(request)] {
        // The result is stored before busy turns false, both with release ordering, pairing with
        // the acquire loads in Busy and Result.
        result_.store(request(), std::memory_order_release);
        busy_.store(false, std::memory_order_release);
    });
}

}  // namespace uninstall
