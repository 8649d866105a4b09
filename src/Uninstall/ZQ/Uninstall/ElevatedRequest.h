// The uninstall request, run with an administrator's rights: the elevation
// command (pkexec and the installed helper, or a stand-in in tests) is
// started with the request on its standard input, and its standard output
// read as the helper's answer.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace uninstall {

// pkexec's own exit statuses: the authentication dialog was dismissed; not
// authorised, or no polkit authority or agent to ask.
inline constexpr int kElevationDismissed = 126;
inline constexpr int kElevationRefused = 127;

// The installed command: pkexec starting the installed helper.
std::vector<std::string> DefaultElevationCommand();

// Runs `elevationCommand` (argv[0] an absolute path, no shell) once and
// returns a RequestResult: kNotAuthorised when it exits with 126 or 127;
// kRemoved when it answers true and exits with 0; kFailed otherwise,
// including when `helper` (the program the command elevates) is not there.
// Blocks until the command ends.
int RequestUninstall(const std::vector<std::string>& elevationCommand, const std::string& helper);

// One request at a time off the caller's thread. Start() marks it busy and
// runs `request` on a thread of its own; the result is written before busy
// turns false, so a caller that sees !Busy() reads the attempt's result.
class RequestWorker {
public:
    RequestWorker() = default;
    ~RequestWorker();
    RequestWorker(const RequestWorker&) = delete;
    RequestWorker& operator=(const RequestWorker&) = delete;

    void Start(std::function<int()> request);
    bool Busy() const { return busy_.load(std::memory_order_acquire); }
    int Result() const { return result_.load(std::memory_order_acquire); }

private:
    std::thread thread_;
    std::atomic<int> result_{0};
    std::atomic<bool> busy_{false};
};

}  // namespace uninstall
