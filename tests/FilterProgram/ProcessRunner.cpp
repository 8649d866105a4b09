/*
 * Starts a program with fork and execve, giving it the argument vector, an environment of PATH
 * plus the caller's entries, and standard input, output and error taken from files or given
 * descriptors, then reaps it. Run is Start followed by Wait, and each pid from Start should reach
 * Wait once.
 */
#include "ProcessRunner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

pid_t Start(const Process& process) {
    std::vector<char*> argv, env;
    for (const auto& a : process.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // PATH is copied from the test program, or is /usr/bin:/bin when unset, and it goes first.
    // execve does no PATH search, so argv[0] must name the program's file.
    std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    env.push_back(path.data());
    for (const auto& e : process.env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = process.stdinFd >= 0 ? process.stdinFd : ::open(process.stdinPath.c_str(), O_RDONLY);
        const int out = process.stdoutFd >= 0 ? process.stdoutFd
                                              : ::open(process.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(process.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 125 marks a redirection that could not be opened and 127 a failed execve, so a test can
        // tell both apart from the program's own status.
        if (in < 0 || out < 0 || err < 0) ::_exit(125);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The test program may ignore SIGPIPE; a filter must not inherit that.
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), env.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

int Run(const Process& process) { return Wait(Start(process)); }

}  // namespace testsupport
