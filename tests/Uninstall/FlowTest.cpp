// The uninstaller's states and texts, without a window.
#include <gtest/gtest.h>

#include "UninstallFlow.h"
#include "UninstallStrings.h"

namespace {

using uninstall::Screen;
using uninstall::State;
using uninstall::UninstallFlow;

// Each screen is the label's key and the cancel button's key, then whether the uninstall button is
// enabled, the cancel button is enabled and the progress bar is shown, as the window test checks
// in each state.
const Screen kIdle{"FIRST_MSG", "CANCEL", true, true, false};
const Screen kRunning{"EXEC_MSG", "CANCEL", false, false, true};
const Screen kSucceeded{"SUCCESS_MSG", "EXIT", false, true, false};
// The failed screen matches the idle one but for its message, so the user can try again or cancel.
const Screen kFailed{"FAIL_MSG", "CANCEL", true, true, false};

TEST(UninstallFlow, FromLaunchThroughEachOutcome) {
    struct Case {
        const char* what;
        int result;
        State state;
    };
    // Finished maps kRemoved to Succeeded and kNotAuthorised to Quit; kFailed and other values
    // such as 42 give Failed.
    const Case cases[] = {
        {"helper answered true", uninstall::kRemoved, State::Succeeded},
        {"helper failed or answered false", uninstall::kFailed, State::Failed},
        {"authentication dismissed or refused", uninstall::kNotAuthorised, State::Quit},
        {"any other value", 42, State::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UninstallFlow flow;
        flow.Launch(false);
        EXPECT_EQ(flow.state(), State::Idle);
        EXPECT_EQ(flow.screen(), kIdle);
        ASSERT_TRUE(flow.Uninstall());
        EXPECT_EQ(flow.screen(), kRunning);
        // Nothing gets in while the request runs.
        EXPECT_FALSE(flow.Uninstall());
        EXPECT_FALSE(flow.Cancel());
        EXPECT_EQ(flow.state(), State::Running);
        flow.Finished(c.result);
        EXPECT_EQ(flow.state(), c.state);
        // Quit has no screen compared here; the window test shows it hides the window.
        if (c.state == State::Succeeded) {
            EXPECT_EQ(flow.screen(), kSucceeded);
        } else if (c.state == State::Failed) {
            EXPECT_EQ(flow.screen(), kFailed);
        }
    }
}

TEST(UninstallFlow, FailureAllowsAnotherAttemptSuccessOnlyTheWayOut) {
    UninstallFlow flow;
    flow.Launch(false);
    flow.Uninstall();
    flow.Finished(uninstall::kFailed);
    ASSERT_TRUE(flow.Uninstall());
    EXPECT_EQ(flow.screen(), kRunning);
    flow.Finished(uninstall::kRemoved);
    EXPECT_EQ(flow.screen(), kSucceeded);
    EXPECT_FALSE(flow.Uninstall());
    // Finished outside Running is ignored, so a late result cannot undo the success.
    flow.Finished(uninstall::kFailed);  // no request ran: nothing changes
    EXPECT_EQ(flow.state(), State::Succeeded);
    // From Succeeded the cancel button reads EXIT and quits.
    EXPECT_TRUE(flow.Cancel());
    EXPECT_EQ(flow.state(), State::Quit);
}

TEST(UninstallFlow, ASecondInstanceQuitsAtLaunchAndCancelQuitsWhenEnabled) {
    UninstallFlow second;
    // Launch(true) reports another running instance: the flow quits at once and refuses to start.
    second.Launch(true);
    EXPECT_EQ(second.state(), State::Quit);
    EXPECT_FALSE(second.Uninstall());

    for (const bool failedFirst : {false, true}) {
        UninstallFlow flow;
        flow.Launch(false);
        if (failedFirst) {
            flow.Uninstall();
            flow.Finished(uninstall::kFailed);
        }
        EXPECT_TRUE(flow.Cancel());
        EXPECT_EQ(flow.state(), State::Quit);
    }
}

TEST(UninstallStrings, EveryKeyShownHasATextAndAMissingOneShowsItsKey) {
    for (const char* key : {"FIRST_MSG", "EXEC_MSG", "SUCCESS_MSG", "FAIL_MSG", "EXIT", "CANCEL", "UNINSTALL", "TITLE", "HEADING"}) {
        for (const char* language : {"en", "de"}) {
            const std::string text = uninstall::Text(key, language);
            EXPECT_FALSE(text.empty()) << key << " " << language;
            EXPECT_NE(text, key) << key << " " << language;
        }
        // The German text must differ from the English for every key, and an unknown language or
        // the C locale falls back to English.
        EXPECT_NE(uninstall::Text(key, "de"), uninstall::Text(key, "en")) << key;
        EXPECT_EQ(uninstall::Text(key, "xx"), uninstall::Text(key, "en")) << "English for a language without texts";
        EXPECT_EQ(uninstall::Text(key, "C"), uninstall::Text(key, "en"));
    }
    // An unknown key comes back as itself, whatever the language.
    EXPECT_EQ(uninstall::Text("NO_SUCH_KEY", "en"), "NO_SUCH_KEY");
    EXPECT_EQ(uninstall::Text("NO_SUCH_KEY", "de"), "NO_SUCH_KEY");
}

}  // namespace
