#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ProgramRun.h"
#include "TempDir.h"

namespace {

using std::chrono::milliseconds;

// lpadmin runs under the queue set-up's lock: one that hangs (a scheduler
// that does not answer) must not hold up every other printer for ever.
TEST(ProgramRun, EndsByItselfOrIsStoppedAtTheTimeLimit) {
    testsupport::TempDir dir;
    const std::string marker = (dir.path() / "ran").string();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        RunOutcome outcome;
    } cases[] = {
        {"finishes", {"sh", "-c", "touch \"$0\"", marker}, RunOutcome::kFinished},
        {"fails, which is still finishing", {"sh", "-c", "exit 3"}, RunOutcome::kFinished},
        {"hangs", {"sh", "-c", "exec sleep 600"}, RunOutcome::kTimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunProgram("/bin/sh", c.arguments, milliseconds(500)), c.outcome);
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(RunProgram("/nonexistent/lpadmin", {"lpadmin"}, milliseconds(500)), RunOutcome::kNotStarted);
}

}  // namespace
