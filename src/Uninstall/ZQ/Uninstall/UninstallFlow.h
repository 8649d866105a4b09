// What the uninstaller's window shows and allows, from launch to the end:
// idle, running, succeeded or failed (and from there running again), or the
// application quits. Plain state; the window draws Screen and the caller
// runs the request when the state turns to Running.
#pragma once

#include <string>

namespace uninstall {

// Outcome of one request, as the elevated helper reported it.
enum RequestResult : int {
    kRemoved = 0,         // the helper answered true
    kFailed = -1,         // the helper could not be started, died or answered false
    kNotAuthorised = 1,   // the administrator's authentication was dismissed or refused
};

enum class State { Idle, Running, Succeeded, Failed, Quit };

// The window's controls in one state. Texts are string keys.
struct Screen {
    std::string message;      // the message line
    std::string cancelTitle;  // "CANCEL", or "EXIT" once the package is gone
    bool uninstallEnabled = false;
    bool cancelEnabled = false;
    bool busy = false;  // the busy indicator shown and moving
    bool operator==(const Screen&) const = default;
};

class UninstallFlow {
public:
    // Another instance running: quit at once; otherwise idle.
    void Launch(bool anotherInstanceRunning);
    // The uninstall button: from idle or after a failure, a new attempt.
    // False (nothing changes) in any other state.
    bool Uninstall();
    // The attempt's outcome.
    void Finished(int result);
    // The cancel (or exit) button, or closing the window: quits whenever the
    // button is enabled. False while a request runs.
    bool Cancel();

    State state() const { return state_; }
    Screen screen() const;

private:
    State state_ = State::Idle;
};

}  // namespace uninstall
