// kgpbackend: the CUPS backend of the KESTRAD SYSTEMS ZQ. It carries the
// filter's command stream to the printer over USB (libusb), for queues whose
// device URI is kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=<serial>.
//
//   kgpbackend                                      list the connected ZQs
//   kgpbackend job-id user title copies options [file]
//                                                   print one job (DEVICE_URI)
//
// Installed root-owned with mode 0700, so that CUPS runs it as root and it
// can open the printer's USB device.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "BackendJob.h"
#include "CupsReports.h"
#include "LibusbDevice.h"

namespace {

volatile sig_atomic_t gCancelled = 0;

void OnTerminate(int) { gCancelled = 1; }

bool Cancelled() { return gCancelled != 0; }

// Sleeps in short steps, so that a cancelled job does not linger.
void SleepMs(unsigned ms) {
    constexpr unsigned kStepMs = 50;
    for (unsigned slept = 0; slept < ms && !Cancelled(); slept += kStepMs) {
        const unsigned step = ms - slept < kStepMs ? ms - slept : kStepMs;
        timespec pause{0, static_cast<long>(step) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    // SIGTERM is how CUPS cancels a job: the copy stops at the next packet
    // boundary. No SA_RESTART, so that a read waiting for the filter ends.
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto bus = usb::CreateLibusbWatcher();
    backend::Services services(*bus, stderr, Cancelled, SleepMs);

    if (argc == 1) return backend::ListPrinters(services, stdout);
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return backend::kBackendFailed;
    }

    backend::JobRequest job;
    // CUPS gives the device URI in the environment (and in argv[0]).
    const char* uri = std::getenv("DEVICE_URI");
    job.deviceUri = uri != nullptr ? uri : argv[0];
    job.jobId = argv[1];
    if (argc == 7) {
        // A file named on the command line (raw printing): the backend makes
        // the copies. The filter's output on standard input has them already.
        job.inputFd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (job.inputFd < 0) {
            std::fprintf(stderr, "ERROR: Unable to open print file \"%s\": %s\n", argv[6], std::strerror(errno));
            return backend::kBackendCancel;
        }
        job.seekable = true;
        job.copies = std::atoi(argv[4]);
    }
    const int status = backend::RunJob(job, services);
    if (argc == 7) ::close(job.inputFd);
    return status;
}
