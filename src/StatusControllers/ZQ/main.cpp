// infozq: the ZQ's status daemon. Watches the USB bus for ZQ printers,
// gives each one a print queue, and keeps its information file in the cache
// folder up to date while a status window or print dialog asks for it.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "CacheFolder.h"
#include "DeviceWatcher.h"
#include "LibusbDevice.h"
#include "UsbIds.h"

namespace {
void SignalHandler(int) { std::_Exit(0); }
}  // namespace

int main() {
    std::signal(SIGINT, SignalHandler);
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
