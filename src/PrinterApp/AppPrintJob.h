// One job of the printer application, from page lines to the command
// stream, through the CUPS filter's own job object: the same settings,
// geometry, colour matching, tone, sharpening and saturation, the same
// grouping into prints and the same packets. A page that reaches it as the
// filter would see it (8-bit RGB at the job's page size) gives the filter's
// bytes; any other page is first brought to that form.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <cups/raster.h>

#include "JobSettings.h"
#include "PageNormalizer.h"

class DeviceEntry;
class PrintAssembler;

namespace printerapp {

class AppPrintJob {
public:
    // output: where the command stream goes; profile: the printer's colour
    // profile; stop: set when the job is cancelled (may be null).
    AppPrintJob(const JobPlan& plan, FILE* output, std::string profile, const volatile sig_atomic_t* stop = nullptr);
    ~AppPrintJob();
    AppPrintJob(const AppPrintJob&) = delete;
    AppPrintJob& operator=(const AppPrintJob&) = delete;

    // A page begins; why it cannot be printed, or "" when it can.
    std::string StartPage(const cups_page_header2_t& client, PageScaling scaling);
    void WriteLine(uint32_t y, const uint8_t* line);
    // The page is complete: it becomes a picture and, once a sheet is
    // full, a print. False when it could not be made or written.
    bool EndPage();
    // The last, half-filled sheet.
    void Finish();

    int Pages() const;
    // errno of the first failed write of the command stream, 0 while none.
    int OutputError() const;

private:
    JobPlan plan_;
    FILE* output_;
    cups_option_t* options_ = nullptr;
    int optionCount_ = 0;
    std::unique_ptr<DeviceEntry> entry_;
    std::unique_ptr<PrintAssembler> prints_;
    std::unique_ptr<PageNormalizer> page_;
};

}  // namespace printerapp
