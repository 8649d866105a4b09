/*
 * Transitions for the uninstaller's states and the Screen each state shows; every method checks
 * the current state first and leaves it alone when the step does not apply.
 */
#include "UninstallFlow.h"

namespace uninstall {

void UninstallFlow::Launch(bool anotherInstanceRunning) { state_ = anotherInstanceRunning ? State::Quit : State::Idle; }

bool UninstallFlow::Uninstall() {
    // A retry is allowed after Failed; from Succeeded or Quit, nothing changes.
    if (state_ != State::Idle && state_ != State::Failed) return false;
    state_ = State::Running;
    return true;
}

void UninstallFlow::Finished(int result) {
    // A result arriving outside Running is ignored.
    if (state_ != State::Running) return;
    switch (result) {
        case kRemoved: state_ = State::Succeeded; break;
        // A dismissed or refused authentication ends the program rather than showing a failure.
        case kNotAuthorised: state_ = State::Quit; break;
        default: state_ = State::Failed; break;
    }
}

bool UninstallFlow::Cancel() {
    // Cancelling from any state except Running leads to Quit.
    if (state_ == State::Running) return false;
    state_ = State::Quit;
    return true;
}

Screen UninstallFlow::screen() const {
    switch (state_) {
        case State::Idle: return {"FIRST_MSG", "CANCEL", true, true, false};
        case State::Running: return {"EXEC_MSG", "CANCEL", false, false, true};
        // Nothing is left to uninstall: only the way out stays.
        case State::Succeeded: return {"SUCCESS_MSG", "EXIT", false, true, false};
        case State::Failed: return {"FAIL_MSG", "CANCEL", true, true, false};
        case State::Quit: break;
    }
    // Quit shows no message and disables every control.
    return {"", "CANCEL", false, false, false};
}

}  // namespace uninstall
