#include "PrinterArrivals.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LibusbDevice.h"
#include "UsbIds.h"
#include "UsbScheme.h"
#include "ZqDriver.h"

namespace printerapp {

namespace {

constexpr int kIntervalSeconds = 3;
constexpr int kRoundsBetweenListings = 20;

struct Arrivals {
    std::unique_ptr<usb::Watcher> watcher = usb::CreateLibusbWatcher();
    std::vector<uint64_t> seen;
    int rounds = 0;
    std::atomic<bool> listing{false};
};

struct AddContext {
    pappl_system_t* system;
    int added = 0;
};

// The printer's name: "ZQ", or "ZQ <serial>" when that is taken.
std::string FreeName(pappl_system_t* system, const std::string& serial) {
    const std::string plain = "ZQ";
    if (papplSystemFindPrinter(system, ("/ipp/print/" + plain).c_str(), 0, nullptr) == nullptr) return plain;
    return plain + "_" + serial;
}

// The serial number of a printer's URI, as a printer name may hold it.
std::string SerialOfUri(const char* uri) {
    const auto serial = ZqSerialFromUri(uri);
    if (!serial) return "unknown";
    std::string name;
    for (size_t i = 0; i < serial->size(); ++i) {
        if (serial->compare(i, 3, "%20") == 0) {
            name += '_';
            i += 2;
        } else {
            name += (*serial)[i];
        }
    }
    return name;
}

bool AddIfNew(const char*, const char* uri, const char* deviceId, void* data) {
    auto* context = static_cast<AddContext*>(data);
    if (uri == nullptr || AutoAddCallback(nullptr, uri, deviceId, nullptr) == nullptr) return false;
    if (papplSystemFindPrinter(context->system, nullptr, 0, uri) != nullptr) return false;
    const std::string name = FreeName(context->system, SerialOfUri(uri));
    if (papplPrinterCreate(context->system, 0, name.c_str(), kDriverName, deviceId, uri) != nullptr) {
        papplLog(context->system, PAPPL_LOGLEVEL_INFO, "Added the printer \"%s\" for %s.", name.c_str(), uri);
        ++context->added;
    }
    return false;  // go on listing
}

bool Look(pappl_system_t* system, void* data) {
    auto* arrivals = static_cast<Arrivals*>(data);
    std::vector<uint64_t> now;
    for (const auto& device : arrivals->watcher->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ)) now.push_back(device->Id());
    std::sort(now.begin(), now.end());
    // A printer that was busy when it came could not tell its serial number
    // then: the bus is listed again now and then even when nothing changed.
    if (now == arrivals->seen && ++arrivals->rounds < kRoundsBetweenListings) return true;
    if (arrivals->listing.exchange(true)) return true;  // the last round's listing is still under way
    arrivals->rounds = 0;
    arrivals->seen = now;
    // PAPPL runs timers holding the system's lock, which adding a printer
    // takes too: the printers are made on a thread of their own.
    std::thread([system, arrivals] {
        AddContext context{system};
        ListZqDevices(AddIfNew, &context);
        arrivals->listing = false;
    }).detach();
    return true;
}

}  // namespace

void WatchForNewPrinters(pappl_system_t* system) {
    static Arrivals arrivals;
    papplSystemAddTimerCallback(system, 0, kIntervalSeconds, Look, &arrivals);
}

}  // namespace printerapp
