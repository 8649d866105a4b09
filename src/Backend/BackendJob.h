// kgpbackend's two duties as a CUPS backend (backend(7)):
//
// - Without arguments, the device listing: one line per connected ZQ on
//   standard output.
// - With the job's arguments, a print job: find the printer that the queue's
//   device URI names, claim it for the whole job, write the per-job printer
//   file that the filter waits for, copy the filter's command stream to it,
//   and report progress, the printer's errors and its ribbon to CUPS.
//
// Everything the job needs from outside (the USB bus, the clock, the cancel
// flag, the message stream) comes in through Services, so that tests can
// run a whole job against an in-process printer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "PrinterConnection.h"
#include "UsbDevice.h"

namespace backend {

struct Services {
    Services(usb::Watcher& bus, FILE* messages, std::function<bool()> cancelled, std::function<void(unsigned)> sleep)
        : bus(bus), messages(messages), cancelled(std::move(cancelled)), sleep(std::move(sleep)) {}

    usb::Watcher& bus;
    FILE* messages;                          // CUPS's message lines (standard error)
    std::function<bool()> cancelled;         // true once the job is cancelled (SIGTERM)
    std::function<void(unsigned ms)> sleep;  // may return early when cancelled

    // Waits between looks at the bus or the printer.
    unsigned connectPollMs = 2000;  // printer not connected
    unsigned busyPollMs = 1000;     // printer held by another process
    unsigned busyLimitMs = 60000;   // ... for this long: the job is retried later
    unsigned errorPollMs = 2000;    // printer reporting an error
    SinkLimits sink;
};

struct JobRequest {
    std::string deviceUri;
    std::string jobId;
    int copies = 1;         // copies of a named file; 1 for the filter's output
    int inputFd = 0;        // the command stream
    bool seekable = false;  // the input is a file that can be read again for each copy
};

// Runs one job; returns the backend's exit code (CupsReports.h).
int RunJob(const JobRequest& job, Services& services);

// The device listing; returns the exit code.
int ListPrinters(Services& services, FILE* out);

}  // namespace backend
