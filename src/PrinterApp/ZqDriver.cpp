#include "ZqDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AppPrintJob.h"
#include "AppSettings.h"
#include "JobSettings.h"
#include "MediaCatalog.h"
#include "PapplJobSupport.h"
#include "PrinterConditions.h"
#include "PrinterStatus.h"
#include "UsbScheme.h"

namespace printerapp {

namespace {

// One job's state between PAPPL's raster callbacks.
struct JobContext {
    // Asks the printer how it is, once everything written so far has
    // reached it: the questions must never fall inside a packet.
    void AskPrinter() {
        if (output != nullptr) std::fflush(output);
        status->BetweenPackets();
    }

    pappl_job_t* job = nullptr;
    pappl_device_t* device = nullptr;
    FILE* output = nullptr;
    volatile sig_atomic_t stop = 0;
    std::unique_ptr<JobStatusRefresher> status;
    std::unique_ptr<AppPrintJob> print;
    bool failed = false;
};

// The command stream goes to the printer through PAPPL's device, so that
// PAPPL's own accounting and the device scheme's claim stay in charge.
ssize_t WriteToDevice(void* cookie, const char* data, size_t size) {
    auto* context = static_cast<JobContext*>(cookie);
    // A printer that takes no data would hold a cancelled job in its write
    // for long: nothing more is sent once the job is cancelled.
    if (papplJobIsCanceled(context->job)) {
        context->stop = 1;
        errno = ECANCELED;
        return -1;
    }
    const ssize_t written = papplDeviceWrite(context->device, data, size);
    if (written < 0 || static_cast<size_t>(written) != size) {
        errno = EIO;
        return -1;
    }
    return written;
}

FILE* OpenDeviceStream(JobContext* context) {
    cookie_io_functions_t functions{};
    functions.write = WriteToDevice;
    FILE* stream = fopencookie(context, "w", functions);
    if (stream != nullptr) setvbuf(stream, nullptr, _IOFBF, 64 * 1024);
    return stream;
}

// The job's request as the plan takes it.
JobRequest RequestOf(pappl_job_t* job, pappl_pr_options_t* options, int loadedRoll) {
    JobRequest request;
    request.mediaName = options->media.size_name;
    request.mediaWidth = options->media.size_width;
    request.mediaLength = options->media.size_length;
    request.xDpi = options->printer_resolution[0];
    request.yDpi = options->printer_resolution[1];
    request.loadedRollCode = loadedRoll;
    for (int i = 0; i < options->num_vendor; ++i)
        request.vendor.emplace_back(options->vendor[i].name, options->vendor[i].value);
    (void)job;
    return request;
}

// The loaded roll as the printer last reported it (its media-ready entry).
int LoadedRoll(pappl_printer_t* printer) {
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(printer, &data) == nullptr) return -1;
    return RollCodeOf(data.media_ready[0].size_name);
}

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    auto context = std::make_unique<JobContext>();
    context->job = job;
    context->device = device;
    pappl_printer_t* printer = papplJobGetPrinter(job);

    // What the printer holds now decides whether two pictures share a sheet:
    // ask it, as the CUPS driver's backend does before every job.
    context->status = std::make_unique<JobStatusRefresher>(printer, device);
    context->status->BetweenPackets();

    const JobPlan plan = PlanJob(RequestOf(job, options, LoadedRoll(printer)));
    if (!plan.refusal.empty()) {
        FailJob(job, PAPPL_JREASON_NONE, plan.refusal + ".");
        return false;
    }
    if (!plan.notice.empty()) papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s.", plan.notice.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing on %s, %d picture(s) a sheet, at %dx%ddpi.", plan.mediaName.c_str(),
                plan.layoutCount, options->printer_resolution[0], options->printer_resolution[1]);

    context->output = OpenDeviceStream(context.get());
    if (context->output == nullptr) {
        FailJob(job, PAPPL_JREASON_NONE, std::string("Unable to start the print data: ") + std::strerror(errno) + ".");
        return false;
    }
    context->print = std::make_unique<AppPrintJob>(plan, context->output, Settings().profile, &context->stop);
    papplJobSetData(job, context.release());
    return true;
}

JobContext* ContextOf(pappl_job_t* job) { return static_cast<JobContext*>(papplJobGetData(job)); }

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
    JobContext* context = ContextOf(job);
    if (context == nullptr) return false;
    const std::string refusal = context->print->StartPage(options->header, ScalingOf(options->print_scaling));
    if (!refusal.empty()) {
        context->failed = true;
        FailJob(job, PAPPL_JREASON_NONE, "Page " + std::to_string(page) + ": " + refusal + ".");
        return false;
    }
    return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y, const unsigned char* line) {
    JobContext* context = ContextOf(job);
    if (context == nullptr) return false;
    context->print->WriteLine(y, line);
    // Between lines no packet is under way: the printer may be asked how
    // it is, which PAPPL never does while a job holds it.
    if ((y & 63) == 0) context->AskPrinter();
    if (papplJobIsCanceled(job)) context->stop = 1;
    return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned page) {
    JobContext* context = ContextOf(job);
    if (context == nullptr) return false;
    if (papplJobIsCanceled(job)) context->stop = 1;
    if (!context->print->EndPage()) {
        context->failed = true;
        const int error = context->print->OutputError();
        FailJob(job, PAPPL_JREASON_NONE, "Page " + std::to_string(page) + ": " +
                                (error != 0 ? std::string("the printer did not take the print data (") +
                                                  std::strerror(error) + ")"
                                            : std::string("not enough memory for the page")) +
                                ".");
        return false;
    }
    context->AskPrinter();
    return true;
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    std::unique_ptr<JobContext> context(ContextOf(job));
    papplJobSetData(job, nullptr);
    if (context == nullptr) return false;
    if (papplJobIsCanceled(job)) context->stop = 1;
    context->print->Finish();
    const int error = context->print->OutputError();
    context->print.reset();
    std::fclose(context->output);
    context->output = nullptr;
    papplDeviceFlush(device);
    // The counts and the ribbon as the job left them, whenever the last
    // look was.
    JobStatusRefresher(papplJobGetPrinter(job), device).BetweenPackets();
    if (error != 0 && !context->stop) {
        FailJob(job, PAPPL_JREASON_NONE, std::string("The printer did not take the print data: ") + std::strerror(error) + ".");
        return false;
    }
    return !context->failed;
}

// A job in the ZQ's own command stream goes to the printer unchanged.
bool PrintRawFile(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    const char* format = papplJobGetFormat(job);
    if (format == nullptr || std::strcmp(format, kRawFormat) != 0) {
        FailJob(job, PAPPL_JREASON_NONE, std::string("Documents of the type \"") + (format != nullptr ? format : "unknown") +
                                "\" cannot be printed on the ZQ.");
        return false;
    }
    const int fd = ::open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FailJob(job, PAPPL_JREASON_NONE, std::string("Unable to open the print file: ") + std::strerror(errno) + ".");
        return false;
    }
    char buffer[65536];
    ssize_t got;
    bool ok = true;
    while (ok && (got = ::read(fd, buffer, sizeof buffer)) > 0 && !papplJobIsCanceled(job))
        ok = papplDeviceWrite(device, buffer, static_cast<size_t>(got)) == got;
    ::close(fd);
    if (!ok) FailJob(job, PAPPL_JREASON_NONE, "The printer did not take the print data.");
    return ok;
}

void Identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    // The ZQ has no light or sound to show itself with: the request is
    // shown in the log, where whoever looks at the printer's page sees it.
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message != nullptr ? message : "");
}

void SetMediaCol(pappl_media_col_t& col, const ZqMedia& media) {
    col = {};
    std::snprintf(col.size_name, sizeof col.size_name, "%s", media.pwgName);
    col.size_width = media.width;
    col.size_length = media.length;
    std::snprintf(col.source, sizeof col.source, "%s", "main-roll");
    std::snprintf(col.type, sizeof col.type, "%s", "photographic-glossy");
}

void AddVendorAttributes(ipp_t* attributes) {
    for (const VendorOption& option : VendorOptions()) {
        const std::string supported = std::string(option.ippName) + "-supported";
        const std::string byDefault = std::string(option.ippName) + "-default";
        switch (option.kind) {
            case VendorOption::Kind::kKeyword:
                ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                              static_cast<int>(option.ippValues.size()), nullptr, option.ippValues.data());
                ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, byDefault.c_str(), nullptr,
                             option.ippDefault);
                break;
            case VendorOption::Kind::kBoolean:
                ippAddBoolean(attributes, IPP_TAG_PRINTER, supported.c_str(), 1);
                ippAddBoolean(attributes, IPP_TAG_PRINTER, byDefault.c_str(),
                              std::strcmp(option.ippDefault, "true") == 0);
                break;
            case VendorOption::Kind::kInteger:
                ippAddRange(attributes, IPP_TAG_PRINTER, supported.c_str(), option.lower, option.upper);
                ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, byDefault.c_str(),
                              std::atoi(option.ippDefault));
                break;
        }
    }
}

// Attributes IPP Everywhere asks for that PAPPL 1.3 never makes itself.
void AddMissingEverywhereAttributes(ipp_t* attributes) {
    // Get-Printer-Attributes answers with what was asked, no "preferred" values.
    ippAddBoolean(attributes, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    static const char* const kOverrides[] = {"document-number", "pages"};
    ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr, kOverrides);
    // The ZQ matches colours perceptually through its profile, whatever is asked.
    static const char* const kIntents[] = {"auto", "perceptual"};
    ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", 2, nullptr,
                  kIntents);
    ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
}

}  // namespace

bool DriverCallback(pappl_system_t*, const char* driverName, const char*, const char*, pappl_pr_driver_data_t* data,
                    ipp_t** attributes, void*) {
    if (driverName == nullptr || std::strcmp(driverName, kDriverName) != 0) return false;

    data->printfile_cb = PrintRawFile;
    data->rstartjob_cb = StartJob;
    data->rstartpage_cb = StartPage;
    data->rwriteline_cb = WriteLine;
    data->rendpage_cb = EndPage;
    data->rendjob_cb = EndJob;
    data->status_cb = ZqStatusCallback;
    data->identify_cb = Identify;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->format = kRawFormat;

    std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", kDriverDescription);
    data->ppm = 6;  // a 4 x 6 in print takes about ten seconds
    data->ppm_color = 6;
    data->kind = PAPPL_KIND_PHOTO;
    data->has_supplies = true;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_COLOR;
    data->content_default = PAPPL_CONTENT_PHOTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;

    // The head has 300 dots an inch across the paper; along it the ZQ steps
    // 300 or 600 times an inch. The finer mode also takes twice the pixels
    // across and halves them, as the CUPS driver's does.
    data->num_resolution = 2;
    data->x_resolution[0] = 300;
    data->y_resolution[0] = 600;
    data->x_resolution[1] = 600;
    data->y_resolution[1] = 600;
    data->x_default = 300;
    data->y_default = 600;

    // Dye-sublimation prints have no margins.
    data->borderless = true;
    data->left_right = 0;
    data->bottom_top = 0;
    data->num_media = 0;
    for (const ZqMedia& media : MediaTable()) data->media[data->num_media++] = media.pwgName;
    SetMediaCol(data->media_default, MediaTable().front());
    data->num_source = 1;
    data->source[0] = "main-roll";
    SetMediaCol(data->media_ready[0], MediaTable().front());
    data->num_type = 1;
    data->type[0] = "photographic-glossy";

    data->num_vendor = 0;
    for (const VendorOption& option : VendorOptions()) data->vendor[data->num_vendor++] = option.ippName;

    *attributes = ippNew();
    AddVendorAttributes(*attributes);
    AddMissingEverywhereAttributes(*attributes);
    return true;
}

const char* AutoAddCallback(const char*, const char* deviceUri, const char* deviceId, void*) {
    // A ZQ is served through our own scheme, which names it by its serial
    // number; PAPPL's own usb scheme lists it too, and must not get a
    // second printer for it.
    if (deviceUri != nullptr) return std::strncmp(deviceUri, "zq://", 5) == 0 ? kDriverName : nullptr;
    if (deviceId == nullptr) return nullptr;
    const bool kestrad = std::strstr(deviceId, "MFG:KESTRAD SYSTEMS;") != nullptr ||
                         std::strstr(deviceId, "MANUFACTURER:KESTRAD SYSTEMS;") != nullptr;
    const bool zq = std::strstr(deviceId, "MDL:ZQ;") != nullptr || std::strstr(deviceId, "MODEL:ZQ;") != nullptr;
    return kestrad && zq ? kDriverName : nullptr;
}

}  // namespace printerapp
