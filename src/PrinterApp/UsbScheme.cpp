#include "UsbScheme.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceUri.h"
#include "LibusbDevice.h"
#include "PrinterConditions.h"
#include "PrinterConnection.h"
#include "PrinterQueries.h"
#include "PrinterStatus.h"
#include "UsbIds.h"

namespace {

constexpr char kScheme[] = "zq";
constexpr uint8_t kInPipe = 2;
// A read waits this long for the printer to say something; PAPPL's readers
// take 0 bytes as "nothing yet".
constexpr uint32_t kReadTimeoutMs = 10000;
constexpr size_t kMaxReadBytes = 65536;
// The status daemon holds a printer for a moment during each of its passes;
// a listing asks again a few times before it calls a printer busy.
constexpr int kBusyAttempts = 3;
constexpr auto kBusyPause = std::chrono::milliseconds(250);
// What a printer that answers no GET_DEVICE_ID is taken for, in the form
// PAPPL's drivers match on.
constexpr char kFallbackDeviceId[] = "MFG:KESTRAD SYSTEMS;MDL:ZQ;";

// One libusb context for the whole process, made the first time a printer
// is looked for. Devices from it may be driven from different threads.
usb::Watcher& Bus() {
    static const std::unique_ptr<usb::Watcher> bus = usb::CreateLibusbWatcher();
    return *bus;
}

std::string DeviceName(uint64_t id) {
    char name[48];
    std::snprintf(name, sizeof name, "bus %llu address %llu", static_cast<unsigned long long>(id >> 8),
                  static_cast<unsigned long long>(id & 0xff));
    return name;
}

// A serial number in its "%20" form as people read it.
std::string Readable(std::string serial) {
    for (size_t at; (at = serial.find("%20")) != std::string::npos;) serial.replace(at, 3, " ");
    return serial;
}

const char* ResultText(usb::Result result) {
    switch (result) {
        case usb::kSuccess: return "no error";
        case usb::kError: return "the request could not be made (is the USB device accessible to this user?)";
        case usb::kNotOpen: return "the device is not open";
        case usb::kNoDevice: return "the printer has been unplugged";
        case usb::kBusy: return "another program is using the printer";
        case usb::kTimeout: return "the printer did not answer in time";
        case usb::kStall: return "the printer refused the transfer";
        case usb::kOverflow: return "the printer sent more than was asked for";
        case usb::kBadArgument: return "the request was not valid";
    }
    return "unknown error";
}

// ---- What is known of each connected printer, by bus address
//
// A printer another process holds cannot be asked anything, not even its
// device ID (the kernel routes that request through the claimed
// interface). What an earlier look found is used for it then: the address
// stays the printer's until it is unplugged, and entries of addresses no
// longer on the bus are dropped at every look.
struct KnownPrinter {
    std::string serial;  // "%20" form
    std::string deviceId;
};

std::mutex gKnownMutex;
std::map<uint64_t, KnownPrinter> gKnown;

void Remember(uint64_t id, const KnownPrinter& printer) {
    std::lock_guard<std::mutex> lock(gKnownMutex);
    gKnown[id] = printer;
}

std::optional<KnownPrinter> Recall(uint64_t id) {
    std::lock_guard<std::mutex> lock(gKnownMutex);
    const auto it = gKnown.find(id);
    if (it == gKnown.end()) return std::nullopt;
    return it->second;
}

void ForgetAllBut(const std::vector<std::shared_ptr<usb::Device>>& connected) {
    std::set<uint64_t> present;
    for (const auto& device : connected) present.insert(device->Id());
    std::lock_guard<std::mutex> lock(gKnownMutex);
    std::erase_if(gKnown, [&present](const auto& entry) { return present.count(entry.first) == 0; });
}

std::vector<std::shared_ptr<usb::Device>> ConnectedPrinters() {
    auto connected = Bus().Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ);
    ForgetAllBut(connected);
    return connected;
}

// ---- Claims

struct Claim {
    std::shared_ptr<usb::Device> device;
    std::unique_ptr<usb::Interface> intf;

    explicit operator bool() const { return intf != nullptr; }
    // Lets the interface and the device go; the kernel driver stays off.
    void Release() {
        if (intf) intf->Close();
        intf.reset();
        if (device) device->Close();
        device.reset();
    }
};

// Opens the device and claims its printer interface (the first one, as the
// backend does). kSuccess, or why not.
usb::Result ClaimPrinter(const std::shared_ptr<usb::Device>& device, Claim* out) {
    if (const usb::Result opened = device->Open(); opened != usb::kSuccess) return opened;
    usb::Result listed = usb::kError;
    auto interfaces = device->Interfaces(&listed);
    if (listed != usb::kSuccess || interfaces.empty()) {
        device->Close();
        return listed != usb::kSuccess ? listed : usb::kError;
    }
    std::unique_ptr<usb::Interface> intf = std::move(interfaces.front());
    if (const usb::Result claimed = intf->Open(); claimed != usb::kSuccess) {
        intf.reset();
        device->Close();
        return claimed;
    }
    out->device = device;
    out->intf = std::move(intf);
    return usb::kSuccess;
}

// Claims a printer, asking again for a moment while another process holds it.
usb::Result ClaimPatiently(const std::shared_ptr<usb::Device>& device, Claim* out) {
    usb::Result result = usb::kError;
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kBusyPause);
        result = ClaimPrinter(device, out);
        if (result != usb::kBusy) break;
    }
    return result;
}

std::string DeviceIdOf(usb::Interface* intf) {
    const auto id = backend::ReadDeviceId(intf);
    return id && !id->empty() ? *id : std::string(kFallbackDeviceId);
}

// ---- Open devices

struct Connection {
    Claim claim;
    std::string serial;
    std::string deviceId;
    // Bytes of whole packets read but not yet handed to PAPPL.
    std::vector<uint8_t> unread;
    size_t unreadAt = 0;
};

// The scheme's connections, so that a device's data is taken for one only
// when it is one (other schemes keep other things there).
std::mutex gConnectionsMutex;
std::set<const Connection*> gConnections;

Connection* ConnectionOf(pappl_device_t* device) {
    auto* connection = static_cast<Connection*>(papplDeviceGetData(device));
    std::lock_guard<std::mutex> lock(gConnectionsMutex);
    return gConnections.count(connection) != 0 ? connection : nullptr;
}

thread_local ZqOpenFailure gLastOpenFailure = ZqOpenFailure::kNone;

// ---- PAPPL's callbacks

bool ListPrinters(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t errCb, void* errData) {
    const auto say = [&](const std::string& message) {
        if (errCb != nullptr) errCb(message.c_str(), errData);
    };
    for (const auto& device : ConnectedPrinters()) {
        // A printer seen before is listed as it was found: it keeps its
        // address until it is unplugged, and it is not disturbed (it may be
        // printing, here or in another program).
        std::optional<KnownPrinter> printer = Recall(device->Id());
        if (!printer) {
            Claim claim;
            const usb::Result claimed = ClaimPatiently(device, &claim);
            if (claimed != usb::kSuccess) {
                say("The ZQ on " + DeviceName(device->Id()) + " is not listed: " + ResultText(claimed) +
                    ", and its serial number has not been read before.");
                continue;
            }
            char serial[kQueryBufferSize] = {};
            const SerialReading reading = ReadSerialNo(claim.intf.get(), serial);
            if (reading != SerialReading::kRead) {
                claim.Release();
                say("The ZQ on " + DeviceName(device->Id()) + " is not listed: " + SerialProblem(reading) + ".");
                continue;
            }
            printer = KnownPrinter{serial, DeviceIdOf(claim.intf.get())};
            claim.Release();
            Remember(device->Id(), *printer);
        }
        // Named as the backend lists it, so that two ZQs get two printers.
        const std::string info =
            std::string(backend::kMake) + " " + backend::kModel + " (" + Readable(printer->serial) + ")";
        if (cb(info.c_str(), ZqDeviceUri(printer->serial).c_str(), printer->deviceId.c_str(), data)) return true;
    }
    return false;
}

bool OpenPrinter(pappl_device_t* device, const char* uri, const char* /*name*/) {
    gLastOpenFailure = ZqOpenFailure::kOther;
    const auto serial = ZqSerialFromUri(uri != nullptr ? uri : "");
    if (!serial) {
        papplDeviceError(device, "\"%s\" does not name a ZQ by its serial number.", uri != nullptr ? uri : "");
        return false;
    }
    bool busy = false;
    usb::Result lastProblem = usb::kSuccess;
    for (const auto& candidate : ConnectedPrinters()) {
        const auto known = Recall(candidate->Id());
        // A printer already found to be another one is not disturbed (it may
        // be printing someone else's job).
        if (known && known->serial != *serial) continue;
        Claim claim;
        const usb::Result claimed = ClaimPrinter(candidate, &claim);
        if (claimed == usb::kBusy) {
            busy = true;
            continue;
        }
        if (claimed != usb::kSuccess) {
            lastProblem = claimed;
            continue;
        }
        char reported[kQueryBufferSize] = {};
        if (GetSerialNo(claim.intf.get(), reported) <= 0) {
            claim.Release();
            continue;
        }
        if (*serial != reported) {
            Remember(candidate->Id(), {reported, DeviceIdOf(claim.intf.get())});
            claim.Release();
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->serial = reported;
        connection->deviceId = DeviceIdOf(claim.intf.get());
        connection->claim = std::move(claim);
        Remember(candidate->Id(), {connection->serial, connection->deviceId});
        {
            std::lock_guard<std::mutex> lock(gConnectionsMutex);
            gConnections.insert(connection.get());
        }
        papplDeviceSetData(device, connection.release());
        gLastOpenFailure = ZqOpenFailure::kNone;
        return true;
    }
    const std::string readable = Readable(*serial);
    if (busy) {
        gLastOpenFailure = ZqOpenFailure::kBusy;
        papplDeviceError(device, "The ZQ with serial number \"%s\" is in use by another program.", readable.c_str());
    } else if (lastProblem != usb::kSuccess) {
        papplDeviceError(device, "A ZQ could not be opened to look for serial number \"%s\": %s.", readable.c_str(),
                         ResultText(lastProblem));
    } else {
        gLastOpenFailure = ZqOpenFailure::kNotConnected;
        papplDeviceError(device, "No ZQ with serial number \"%s\" is connected.", readable.c_str());
    }
    return false;
}

void ClosePrinter(pappl_device_t* device) {
    Connection* connection = ConnectionOf(device);
    if (connection == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(gConnectionsMutex);
        gConnections.erase(connection);
    }
    connection->claim.Release();
    delete connection;
    papplDeviceSetData(device, nullptr);
}

ssize_t ReadPrinter(pappl_device_t* device, void* buffer, size_t bytes) {
    Connection* connection = ConnectionOf(device);
    if (connection == nullptr || buffer == nullptr) return -1;
    if (bytes == 0) return 0;
    if (connection->unreadAt >= connection->unread.size()) {
        // Whole packets only: a read shorter than the packet the printer
        // sends would overflow and lose it. What does not fit the caller's
        // buffer is kept for the next read.
        usb::Interface* intf = connection->claim.intf.get();
        const uint32_t packet = intf->MaxPacketSize(kInPipe);
        if (packet == 0) {
            papplDeviceError(device, "The printer has no pipe to read from.");
            return -1;
        }
        const size_t wanted = std::min(kMaxReadBytes, std::max<size_t>(1, (bytes + packet - 1) / packet) * packet);
        connection->unread.resize(wanted);
        connection->unreadAt = 0;
        usb::Transfer transfer;
        usb::Result result =
            intf->ReadPipe(kInPipe, connection->unread.data(), uint32_t(wanted), kReadTimeoutMs, &transfer);
        if (result == usb::kSuccess && transfer.status == usb::kStall && transfer.transferred == 0 &&
            intf->ClearHalt(kInPipe) == usb::kSuccess) {
            result = intf->ReadPipe(kInPipe, connection->unread.data(), uint32_t(wanted), kReadTimeoutMs, &transfer);
        }
        const usb::Result problem = result != usb::kSuccess ? result : transfer.status;
        connection->unread.resize(std::min<size_t>(transfer.transferred, wanted));
        if (connection->unread.empty()) {
            if (problem == usb::kTimeout || problem == usb::kSuccess) return 0;
            papplDeviceError(device, "Reading from the printer failed: %s.", ResultText(problem));
            return -1;
        }
    }
    const size_t count = std::min(bytes, connection->unread.size() - connection->unreadAt);
    std::memcpy(buffer, connection->unread.data() + connection->unreadAt, count);
    connection->unreadAt += count;
    return static_cast<ssize_t>(count);
}

ssize_t WritePrinter(pappl_device_t* device, const void* buffer, size_t bytes) {
    Connection* connection = ConnectionOf(device);
    if (connection == nullptr || (buffer == nullptr && bytes > 0)) return -1;
    // The backend's sink: the daemon's chunks, a halted pipe cleared and the
    // data taken up from the byte the printer stopped at, a printer busy
    // with earlier prints waited for.
    backend::UsbSink sink(connection->claim.intf.get(), {});
    switch (sink.Write(static_cast<const uint8_t*>(buffer), bytes)) {
        case backend::ByteSink::Result::kSent:
            return static_cast<ssize_t>(bytes);
        case backend::ByteSink::Result::kPrinterGone:
            papplDeviceError(device, "The printer was unplugged while data was sent to it.");
            return -1;
        case backend::ByteSink::Result::kFailed:
            break;
    }
    papplDeviceError(device, "The printer refused the data or took none for too long.");
    return -1;
}

pappl_preason_t PrinterReasons(pappl_device_t* device) {
    Connection* connection = ConnectionOf(device);
    if (connection == nullptr) return PAPPL_PREASON_OFFLINE;
    papplDeviceFlush(device);  // the question must not overtake data PAPPL still holds
    PrinterSnapshot snapshot;
    snapshot.status = GetStatus(connection->claim.intf.get());
    snapshot.reachable = snapshot.status != kStatusUnreadable;
    return ReasonsOf(ConditionsOfStatus(snapshot.reachable ? snapshot.status : kOfflineStatus));
}

char* PrinterDeviceId(pappl_device_t* device, char* buffer, size_t size) {
    Connection* connection = ConnectionOf(device);
    if (connection == nullptr || buffer == nullptr || size == 0) return nullptr;
    if (const auto id = backend::ReadDeviceId(connection->claim.intf.get()); id && !id->empty())
        connection->deviceId = *id;
    std::snprintf(buffer, size, "%s", connection->deviceId.c_str());
    return buffer;
}

}  // namespace

std::string ZqDeviceUri(const std::string& serial) {
    const std::string uri = backend::DeviceUriForSerial(serial);
    return kScheme + uri.substr(std::strlen(backend::kScheme));
}

std::optional<std::string> ZqSerialFromUri(const std::string& uri) {
    const std::string prefix = std::string(kScheme) + "://";
    if (uri.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // The backend's rules, on the same URI under its scheme's name.
    return backend::SerialFromDeviceUri(backend::kScheme + uri.substr(std::strlen(kScheme)));
}

void RegisterZqScheme() {
    // Ours alone: adding a scheme before PAPPL has set up its own (usb,
    // socket, file, dnssd) leaves it with this one. The app serves ZQs only,
    // PAPPL's usb scheme would list each ZQ a second time and stall it with
    // a question it does not know, and its dnssd scheme aborts the whole
    // server (an assertion in avahi's client) when no avahi-daemon runs and
    // someone lists devices or opens the web page that adds a printer.
    papplDeviceAddScheme(kScheme, PAPPL_DEVTYPE_USB, ListPrinters, OpenPrinter, ClosePrinter, ReadPrinter,
                         WritePrinter, PrinterReasons, PrinterDeviceId);
}

usb::Interface* ZqSchemeInterface(pappl_device_t* device) {
    Connection* connection = ConnectionOf(device);
    return connection != nullptr ? connection->claim.intf.get() : nullptr;
}

ZqOpenFailure ZqTakeOpenFailure() { return std::exchange(gLastOpenFailure, ZqOpenFailure::kNone); }

int ReturnPrintersToKernel() {
    auto watcher = usb::CreateLibusbWatcher();
    if (watcher == nullptr) return 1;
    for (const auto& device : watcher->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ)) {
        if (const usb::Result opened = device->Open(); opened != usb::kSuccess) {
            std::printf("printer on %s: not opened (%s), left as it is\n", DeviceName(device->Id()).c_str(),
                        ResultText(opened));
            continue;
        }
        usb::Result listed = usb::kError;
        for (auto& intf : device->Interfaces(&listed)) {
            const usb::Result r = intf->ReattachKernelDriver();
            std::printf("printer on %s: %s\n", DeviceName(device->Id()).c_str(),
                        r == usb::kSuccess ? "given back to the kernel's driver"
                                           : "bound or in use already, left as it is");
        }
        device->Close();
    }
    std::fflush(stdout);
    return 0;
}

bool ListZqDevices(pappl_device_cb_t cb, void* data) { return ListPrinters(cb, data, nullptr, nullptr); }
