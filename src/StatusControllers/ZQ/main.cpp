// infozq: the ZQ's status daemon. Watches the USB bus for ZQ printers,
// gives each one a print queue, and keeps its information file in the cache
// folder up to date while a status window or print dialog asks for it.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "CacheFolder.h"
#include "DeviceWatcher.h"
#include "LibusbDevice.h"
#include "UsbIds.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_LEAK_CHECK_ON_INTERRUPT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_LEAK_CHECK_ON_INTERRUPT 1
#endif
#endif
#ifdef ZQ_LEAK_CHECK_ON_INTERRUPT
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// SIGINT ends the daemon at once with status 0: it keeps nothing that needs
// saving, and its printer threads may be waiting on the printer for seconds.
// The signal is blocked in every thread and taken by a thread of its own,
// so the ending runs as ordinary code rather than inside a signal handler
// that may have interrupted a thread holding a lock. In the sanitizer build
// the ending first runs the leak check, which _Exit would otherwise skip.
void EndOnInterrupt() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::thread([interrupt] {
        int signal = 0;
        while (sigwait(&interrupt, &signal) != 0) {
        }
        std::fflush(stdout);
#ifdef ZQ_LEAK_CHECK_ON_INTERRUPT
        __lsan_do_leak_check();  // ends the process with a report on a leak
#endif
        std::_Exit(0);
    }).detach();
}

}  // namespace

int main() {
    // Before any other thread starts, so that every thread inherits the mask.
    EndOnInterrupt();
    // One line at a time, so the journal (or a test) sees each message as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CacheFolder::CheckAndMake_CacheFolder();

    auto watcher = usb::CreateLibusbWatcher();
    if (watcher == nullptr ||
        watcher->Start(UsbIds::kVendorId, UsbIds::kProductIdZQ, DeviceAdded, DeviceRemoved) != usb::kSuccess) {
        return -1;
    }
    watcher->Run();
    return 0;
}
