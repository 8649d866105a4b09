// Running a helper program (lpadmin) from the daemon: without a shell, with
// no signal blocked, and for a bounded time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

enum class RunOutcome {
    kFinished,     // it ended by itself (whatever its exit status)
    kNotStarted,   // it could not be started
    kTimedOut,     // still running at the time limit: killed and reaped
};

// Runs program with arguments (argv[0] included) and waits for it, at most
// timeLimit; a program still running then is killed.
RunOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeLimit);
