// Pages become prints: the job object's settings taken from the job's
// options, and the grouping of finished pictures into prints of one or two
// pictures. The CUPS filter and the printer application both print through
// this, so a page gives the same command stream whichever way it came.
#pragma once

#include <csignal>
#include <cstdint>

#include <cups/cups.h>

#include "JobOptions.h"
#include "PhotoPrinterDevice.h"

// The job's settings, in the order the job's packets need them: the clock,
// resolution and page size (which writes the job's first packet), frame,
// colour matching and tone, then the paper's rotation. jobId names the
// job's own printer profile, if the options ask for one.
void ApplyJobSettings(DeviceEntry& entry, int optionCount, cups_option_t* options, ppdfile_s* ppd,
                      const char* jobId);

class PrintAssembler {
public:
    // layoutCount: pictures per print (1, or 2 on the two-picture sizes
    // when the loaded media allows it). oddRemainder: the printer has half
    // a sheet left, so the job's first picture goes alone. stop: the job's
    // cancel flag, checked between copies; may be null.
    PrintAssembler(DeviceEntry& entry, int optionCount, cups_option_t* options, ppdfile_s* ppd, int layoutCount,
                   bool oddRemainder, const volatile sig_atomic_t* stop = nullptr);

    // Colour-processes one page image (bottom-up rows of 3-byte pixels, as
    // RasterPage lays it out; taken over and freed here) and places it
    // `copies` times, writing each print as it fills. False once the
    // output has failed: nothing more can reach the printer.
    bool AddPage(uint8_t* pageImage, uint32_t width, uint32_t height, unsigned copies);

    // Writes the last, half-filled print (unless the job was stopped).
    void Finish();

    int PagesAdded() const { return pages_; }

private:
    void SendPrint(int count);
    bool Stopped() const { return stop_ != nullptr && *stop_ != 0; }

    DeviceEntry& entry_;
    int optionCount_;
    cups_option_t* options_;
    ppdfile_s* ppd_;
    int layoutCount_;
    bool oddRemainder_;
    const volatile sig_atomic_t* stop_;
    int pending_ = 0;
    int pages_ = 0;
};
