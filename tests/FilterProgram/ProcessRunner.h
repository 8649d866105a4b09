// Runs a program the way CUPS runs a filter: an argument vector, a chosen
// environment, standard input and output connected to files or a pipe, and
// every signal at its default action (as the scheduler starts filters).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct Process {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=value; PATH is added
    std::string stdinPath = "/dev/null";
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
    int stdinFd = -1;   // when set, used instead of stdinPath (e.g. a pipe's read end)
    int stdoutFd = -1;  // when set, used instead of stdoutPath (e.g. a pipe's write end)
};

pid_t Start(const Process& process);
// Exit status, or 128 + signal number when the process was killed.
int Wait(pid_t pid);
int Run(const Process& process);

}  // namespace testsupport
