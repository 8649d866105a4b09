// One run of the rastertozq CUPS filter: command line, job options, the wait
// for the backend's per-job printer file, the job object's settings, and the
// page loop that groups pictures into prints.
#pragma once

#include <csignal>
#include <cstdio>
#include <memory>

#include <cups/raster.h>

#include "PhotoPrinterDevice.h"

// Set by CancelJob when CUPS cancels the job (SIGTERM).
extern volatile sig_atomic_t Canceled;
void CancelJob(int signal);

struct FilterIo {
    FILE* output = stdout;  // the command stream, read by the backend
    FILE* log = stderr;     // messages for the CUPS log
    unsigned (*sleepSeconds)(unsigned) = nullptr;  // null: the real sleep
    // The printer model the job is for; null: the ZQ. The whole-job fuzz
    // targets give the ZQ on smaller media.
    std::unique_ptr<DeviceEntry> (*makeDevice)(FILE* output) = nullptr;
};

// Waits (about 120 seconds at most) for the per-job printer file of jobId,
// saying so in the log (INFO:) when the file is not there at once, and why
// the job goes on without it (WARNING:) when it never comes. Stops early
// when the job is cancelled or the output is a pipe that nobody reads any
// more. Always 0: the job goes on without it, one picture per sheet.
int PrinterStatusCheck(const char* jobId, int optionCount, cups_option_t* options, const FilterIo& io = {});

// The whole job. Exit status: 0 once the job has started (also when it was
// cancelled or held no page); 1 for a wrong command line, an unreadable
// raster file, a page that cannot be printed, or output that could not be
// written (each with an ERROR: line).
int RunFilter(int argc, char* argv[], const FilterIo& io = {});

// The pages of one raster stream, grouped into prints on entry. 0 when every
// page was printed, 1 when a page had to be refused or the output failed
// (then no further page is read).
int RunPageLoop(cups_raster_t* raster, DeviceEntry& entry, int optionCount, cups_option_t* options, ppdfile_s* ppd,
                int layoutCount, bool oddRemainder, bool halfTurn, FILE* log);
