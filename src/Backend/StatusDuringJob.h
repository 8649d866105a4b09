// While a job holds the printer, the status daemon cannot reach it, and a
// status window would show the state from before the job for all of it.
// So the backend keeps the printer's information file current itself, in
// the daemon's format and by the daemon's own queries, between packets of
// the command stream: at most once a second, and only while someone asks
// (a status window's or print dialog's request file), answering the
// one-shot requests (the window's Update) as the daemon would.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "UsbDevice.h"

namespace backend {

class StatusDuringJob {
public:
    using Clock = std::chrono::steady_clock;

    // serial in its "%20" form; model as the daemon reads it from the
    // device ID (no refresh when it is empty: the daemon writes no file
    // for a printer it could not identify either).
    StatusDuringJob(usb::Interface* intf, std::string serial, std::string model,
                    std::function<Clock::time_point()> now = Clock::now);

    // Refreshes the information file if a refresh is asked for and due.
    // Returns whether it did.
    bool BetweenPackets();

    static constexpr std::chrono::seconds kInterval{1};

private:
    usb::Interface* intf_;
    std::string serial_;
    std::string model_;
    std::function<Clock::time_point()> now_;
    Clock::time_point next_{};
};

// The model name in the printer's IEEE 1284 device ID, cut as the daemon
// cuts it; empty when there is none.
std::string ModelOfPrinter(usb::Interface* intf);

}  // namespace backend
