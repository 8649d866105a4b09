#include "FilterJob.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cups/http.h>
#include <cups/raster.h>

#include "CacheFolder.h"
#include "PhotoPrinterDeviceZQ.h"
#include "PrintAssembler.h"
#include "RasterPage.h"

volatile sig_atomic_t Canceled = 0;

void CancelJob(int) { Canceled = 1; }

namespace {

constexpr int kStatusFileWaitSeconds = 120;
constexpr int kWaitShownEverySeconds = 5;
// The backend that writes the per-job printer file, by its device URI scheme.
constexpr const char* kBackendScheme = "kgpbackend";
// The most copies of a page printed: the scheduler's own limit on a job's
// copies (cupsd's MaxCopies default). A raster file submitted as it is
// carries whatever count its header says, and 4 billion copies would keep
// the printer busy for good.
constexpr unsigned kMaxCopies = 9999;
// Job IDs are short numbers; anything longer could not name a file in the
// cache folder's path buffer.
constexpr size_t kMaxJobIdLength = 64;

unsigned Sleep(const FilterIo& io, unsigned seconds) {
    return io.sleepSeconds != nullptr ? io.sleepSeconds(seconds) : ::sleep(seconds);
}

// The scheme of the queue's device URI when it is not kgpbackend's (CUPS
// gives filters the queue's DEVICE_URI); empty for a kgpbackend queue or
// when the URI is not known. Only the scheme is ever shown: the rest of a
// URI may hold a user name or a host that is nobody else's business.
std::string ForeignDeviceScheme() {
    const char* uri = std::getenv("DEVICE_URI");
    if (uri == nullptr || *uri == '\0') return {};
    char scheme[HTTP_MAX_URI] = {}, user[HTTP_MAX_URI], host[HTTP_MAX_URI], resource[HTTP_MAX_URI];
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_NONE, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host, &port,
                    resource, sizeof resource);
    if (std::strcmp(scheme, kBackendScheme) == 0) return {};
    std::string shown;
    for (const char* p = scheme; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') shown += *p;
    }
    return shown.empty() ? "unknown" : shown;
}

// True when the output is a pipe whose reading end is closed: the backend
// has ended, and anything written would be lost.
bool OutputClosed(FILE* output) {
    const int fd = output != nullptr ? ::fileno(output) : -1;
    if (fd < 0) return false;
    pollfd watched{fd, POLLOUT, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR) != 0;
}

}  // namespace

int PrinterStatusCheck(const char* jobId, int, cups_option_t*, const FilterIo& io) {
    const std::string name = CacheFolder::PerJobFileName(jobId != nullptr ? jobId : "");
    if (name.empty()) return 0;
    const std::string path = CacheFolder::Path() + "/" + name;
    // The backend writes the file when it has asked the printer; the filter
    // starts at the same time, so it waits a little for it. A cancelled job
    // stops waiting, and so does one whose backend has already gone: nothing
    // will write the file then, and nothing will read what the filter makes.
    // The wait is shown as the queue's message, so that a job held here
    // does not look like a hung one.
    const std::string foreign = ForeignDeviceScheme();
    bool found = false;
    for (int attempt = 0; attempt < kStatusFileWaitSeconds && !Canceled; ++attempt) {
        struct stat info;
        found = ::stat(path.c_str(), &info) == 0;
        // The filter before this one reports its own progress ("Formatting
        // page 1") meanwhile, which replaces the queue's message. On a
        // kgpbackend queue the backend then says what the job waits for
        // (the printer to be connected, to be free, an error to be
        // cleared); on any other queue nothing would, so there the wait is
        // said again after the first second and every few seconds.
        const bool sayAgain = !foreign.empty() && (attempt == 1 || attempt % kWaitShownEverySeconds == 0);
        if (!found && (attempt == 0 || sayAgain)) {
            if (foreign.empty()) {
                std::fprintf(io.log, "INFO: Waiting for the printer to report its loaded media\n");
            } else {
                std::fprintf(io.log,
                             "INFO: Waiting for the printer to report its loaded media (the queue's \"%s\" device "
                             "does not report it; kgpbackend does)\n",
                             foreign.c_str());
            }
            std::fflush(io.log);
        }
        if (!found && OutputClosed(io.output)) return 0;
        Sleep(io, 1);
        if (found) break;
    }
    if (found || Canceled) return 0;
    if (!foreign.empty()) {
        std::fprintf(io.log,
                     "WARNING: The queue's device is a \"%s\" URI, not a kgpbackend one, so the printer's loaded "
                     "media is not known: every picture is printed on a sheet of its own.\n",
                     foreign.c_str());
    } else {
        std::fprintf(io.log,
                     "WARNING: The printer did not report its loaded media within %d seconds: every picture is "
                     "printed on a sheet of its own.\n",
                     kStatusFileWaitSeconds);
    }
    std::fflush(io.log);
    return 0;
}

int RunPageLoop(cups_raster_t* raster, DeviceEntry& entry, int optionCount, cups_option_t* options, ppdfile_s* ppd,
                int layoutCount, bool oddRemainder, bool halfTurn, FILE* log) {
    cups_page_header2_t header;
    if (!cupsRasterReadHeader2(raster, &header) || Canceled) return 0;

    PrintAssembler prints(entry, optionCount, options, ppd, layoutCount, oddRemainder, &Canceled);
    int status = 0;
    int pageIndex = 0;
    for (;;) {
        const std::string refusal = RasterPage::Refusal(header);
        if (!refusal.empty()) {
            std::fprintf(log, "ERROR: Page %d: %s.\n", pageIndex + 1, refusal.c_str());
            status = 1;
            break;
        }
        // A page whose raster ends early keeps its missing rows black.
        uint8_t* image = RasterPage::ReadImage(raster, header, halfTurn, &Canceled);
        if (image == nullptr) {
            std::fprintf(log, "ERROR: Page %d: not enough memory for a page of %u x %u pixels.\n", pageIndex + 1,
                         header.cupsWidth, header.cupsHeight);
            status = 1;
            break;
        }
        if (Canceled) {
            std::free(image);
            break;
        }

        const unsigned copies = std::min(header.NumCopies, kMaxCopies);
        if (copies < header.NumCopies) {
            std::fprintf(log, "WARNING: Page %d asks for %u copies; printing %u.\n", pageIndex + 1, header.NumCopies,
                         copies);
        }
        // Output that cannot be written ends the job: no later page can
        // reach the printer either (RunFilter says why).
        if (!prints.AddPage(image, header.cupsWidth, header.cupsHeight, copies)) return 1;

        if (!cupsRasterReadHeader2(raster, &header)) break;
        ++pageIndex;
        if (Canceled) break;
    }

    // The last, half-filled print; also the pictures placed before a
    // refused page, so that every good page of the job is printed.
    prints.Finish();
    return status;
}

int RunFilter(int argc, char* argv[], const FilterIo& io) {
    if (argc != 6 && argc != 7) {
        std::fprintf(io.log, "Usage: %s job-id user title copies options [file]\n", argc > 0 ? argv[0] : "rastertozq");
        return 1;
    }
    const char* jobId = argv[1];
    if (CacheFolder::PerJobFileName(jobId).empty() || std::strlen(jobId) > kMaxJobIdLength) {
        std::fprintf(io.log, "ERROR: Job ID \"%s\" is not usable in a file name.\n", jobId);
        return 1;
    }

    int fd = 0;
    if (argc == 7) {
        fd = ::open(argv[6], O_RDONLY);
        if (fd < 0) {
            std::fprintf(io.log, "ERROR: Unable to open raster file \"%s\": %s\n", argv[6], std::strerror(errno));
            Sleep(io, 1);
            return 1;
        }
    }

    cups_option_t* options = nullptr;
    const int optionCount = cupsParseOptions(argv[5], 0, &options);
    ppdfile_s* ppd = wrappedPpdOpenFile(std::getenv("PPD"));

    Canceled = 0;
    struct sigaction action {};
    action.sa_handler = CancelJob;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    // A backend that has ended must not kill the filter in silence (CUPS
    // would count the job as printed): writes to it fail instead, and the
    // job fails with the reason.
    signal(SIGPIPE, SIG_IGN);

    // 2 and 4 turn the page by 180 degrees.
    const char* orientationText = cupsGetOption("com.apple.print.preset.Orientation..n.", optionCount, options);
    const int orientation = orientationText != nullptr ? std::atoi(orientationText) : 1;
    const bool halfTurn = orientation == 2 || orientation == 4;

    PrinterStatusCheck(jobId, optionCount, options, io);

    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    std::unique_ptr<DeviceEntry> entry =
        io.makeDevice != nullptr ? io.makeDevice(io.output) : std::make_unique<DeviceEntry_ZQ>(io.output);

    ApplyJobSettings(*entry, optionCount, options, ppd, jobId);
    const int layoutCount = entry->GetMultiLayoutNum(jobId);
    const bool oddRemainder = entry->GetRemainHalf(jobId) % 2 == 1;

    int status = 0;
    if (raster != nullptr) {
        status = RunPageLoop(raster, *entry, optionCount, options, ppd, layoutCount, oddRemainder, halfTurn, io.log);
    }

    wrappedPpdClose(ppd);
    if (raster != nullptr) cupsRasterClose(raster);
    // The command stream is all the job is for: when it could not be
    // written whole, the job has failed, whatever the pages were. A
    // cancelled job is the exception: CUPS stops its backend too, which may
    // be gone first.
    errno = 0;
    int outputError = entry->OutputError();
    if (std::fflush(io.output) != 0 && outputError == 0) outputError = errno != 0 ? errno : EIO;
    entry.reset();
    if (outputError != 0 && !Canceled) {
        std::fprintf(io.log, "ERROR: The print data could not be passed on to the printer: %s%s.\n",
                     std::strerror(outputError), outputError == EPIPE ? " (the backend has stopped reading it)" : "");
        std::fflush(io.log);
        status = 1;
    }
    cupsFreeOptions(optionCount, options);
    if (fd > 0) ::close(fd);
    return status;
}
