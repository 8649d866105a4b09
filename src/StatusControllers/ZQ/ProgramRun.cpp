#include "ProgramRun.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

RunOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeLimit) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The daemon's threads block SIGINT (one thread of its own takes it);
    // the program starts with no signal blocked, as from a shell.
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return RunOutcome::kNotStarted;
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return RunOutcome::kNotStarted;

    // Polled rather than waited for with a timer signal: the daemon's other
    // threads must not see signals of ours, and a few checks a second cost
    // nothing next to what lpadmin does.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return RunOutcome::kFinished;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return RunOutcome::kTimedOut;
}
