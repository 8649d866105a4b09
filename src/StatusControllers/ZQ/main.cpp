// infozq: the ZQ's status daemon. Watches the USB bus for ZQ printers,
// gives each one a print queue, and keeps its information file in the cache
// folder up to date while a status window or print dialog asks for it.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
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

// Gives every connected ZQ back to the kernel's printer driver. The daemon
// detaches the driver from a printer the first time it serves it and keeps
// it off while it runs (re-attaching after every pass would make the kernel
// re-probe the printer each second); when the daemon stops, the printers
// are no longer ours, and this runs after it (the unit's ExecStopPost). A
// printer that a print job holds at that moment is left as it is.
int ReturnPrinters() {
    auto watcher = usb::CreateLibusbWatcher();
    if (watcher == nullptr) return 1;
    for (const auto& device : watcher->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ)) {
        if (device->Open() != usb::kSuccess) continue;
        usb::Result listed = usb::kError;
        for (auto& intf : device->Interfaces(&listed)) {
            const usb::Result r = intf->ReattachKernelDriver();
            std::printf("printer %04llx: %s\n", static_cast<unsigned long long>(device->Id()),
                        r == usb::kSuccess ? "given back to the kernel's driver" : "bound or in use already, left as it is");
        }
        device->Close();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--return-printers") return ReturnPrinters();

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
