#include "PrinterConnection.h"

#include <algorithm>
#include <vector>

#include "PrinterQueries.h"
#include "UsbIds.h"

namespace backend {

namespace {

constexpr uint8_t kWritePipe = 1;
constexpr uint8_t kGetDeviceIdType = 0xA1;  // class request to an interface, device to host
constexpr uint8_t kGetDeviceId = 0;
constexpr uint16_t kDeviceIdCapacity = 1024;
constexpr uint32_t kDeviceIdTimeoutMs = 5000;
constexpr int kMaxHaltsInARow = 3;

}  // namespace

void ClaimedPrinter::Release() {
    if (interface_) {
        interface_->Close();
        // The printer was the kernel's printer driver's when this claim
        // took it, so no status daemon of ours serves it: it goes back as
        // it was found. (One the daemon serves has no kernel driver bound.)
        if (interface_->DetachedKernelDriver()) interface_->ReattachKernelDriver();
    }
    interface_.reset();
    if (device_) device_->Close();
    device_.reset();
}

ClaimResult Claim(const std::shared_ptr<usb::Device>& device, ClaimedPrinter* out) {
    if (!device || device->Open() != usb::kSuccess) return ClaimResult::kFailed;
    usb::Result listed = usb::kError;
    auto interfaces = device->Interfaces(&listed);
    if (listed != usb::kSuccess || interfaces.empty()) {
        device->Close();
        return ClaimResult::kFailed;
    }
    std::unique_ptr<usb::Interface> intf = std::move(interfaces.front());
    const usb::Result claimed = intf->Open();
    if (claimed != usb::kSuccess) {
        intf.reset();
        device->Close();
        return claimed == usb::kBusy ? ClaimResult::kBusy : ClaimResult::kFailed;
    }
    *out = ClaimedPrinter(device, std::move(intf));
    return ClaimResult::kClaimed;
}

SearchResult FindPrinter(usb::Watcher& bus, const std::string& serial, ClaimedPrinter* out, KnownSerials* known) {
    bool busy = false;
    for (const auto& device : bus.Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ)) {
        if (known != nullptr) {
            const auto it = known->find(device->Id());
            if (it != known->end() && it->second != serial) continue;
        }
        ClaimedPrinter candidate;
        const ClaimResult claimed = Claim(device, &candidate);
        if (claimed == ClaimResult::kBusy) busy = true;
        if (claimed != ClaimResult::kClaimed) continue;
        char reported[kQueryBufferSize] = {};
        if (GetSerialNo(candidate.Interface(), reported) <= 0) continue;
        if (known != nullptr) (*known)[device->Id()] = reported;
        if (serial == reported) {
            *out = std::move(candidate);
            return SearchResult::kFound;
        }
    }
    return busy ? SearchResult::kBusy : SearchResult::kNotConnected;
}

std::optional<std::string> ReadDeviceId(usb::Interface* intf) {
    uint8_t configuration = 0, number = 0, setting = 0;
    if (intf == nullptr || intf->GetConfigurationValue(&configuration) != usb::kSuccess ||
        intf->GetInterfaceNumber(&number) != usb::kSuccess || intf->GetAlternateSetting(&setting) != usb::kSuccess) {
        return std::nullopt;
    }
    usb::ControlRequest setup;
    setup.requestType = kGetDeviceIdType;
    setup.request = kGetDeviceId;
    setup.value = static_cast<uint16_t>(configuration - 1);
    setup.index = static_cast<uint16_t>(number << 8 | setting);
    std::vector<uint8_t> reply(kDeviceIdCapacity);
    usb::Transfer transfer;
    if (intf->Control(setup, reply.data(), kDeviceIdCapacity, kDeviceIdTimeoutMs, &transfer) != usb::kSuccess ||
        transfer.status != usb::kSuccess || transfer.transferred < 2) {
        return std::nullopt;
    }
    // A 16-bit big-endian length that counts its own two bytes, then the ID;
    // only bytes actually received are used.
    const size_t announced = (size_t(reply[0]) << 8) | reply[1];
    const size_t received = std::min<size_t>(transfer.transferred, kDeviceIdCapacity);
    if (announced < 2) return std::nullopt;
    const size_t end = std::min(announced, received);
    return std::string(reply.begin() + 2, reply.begin() + static_cast<std::ptrdiff_t>(end));
}

size_t WriteChunk(size_t remaining) {
    const size_t chunk = remaining < 512 ? remaining : remaining - 256;
    return std::min<size_t>(chunk, 65536);
}

ByteSink::Result UsbSink::Write(const uint8_t* data, size_t size) {
    size_t offset = 0;
    int stalled = 0;
    int halts = 0;
    while (offset < size) {
        const size_t chunk = WriteChunk(size - offset);
        usb::Transfer transfer;
        const usb::Result started = intf_->WritePipe(kWritePipe, data + offset, static_cast<uint32_t>(chunk),
                                                     limits_.transferTimeoutMs, &transfer);
        if (started == usb::kNoDevice || started == usb::kNotOpen) return Result::kPrinterGone;
        if (started != usb::kSuccess) return Result::kFailed;
        offset += std::min<size_t>(transfer.transferred, chunk);
        if (transfer.status == usb::kSuccess) {
            stalled = 0;
            continue;
        }
        if (transfer.status == usb::kNoDevice) return Result::kPrinterGone;
        if (transfer.status == usb::kStall) {
            // The printer halted the pipe: clear the halt and go on from
            // the byte it stopped at. A printer that halts again at once,
            // taking nothing, refuses the job.
            halts = transfer.transferred > 0 ? 1 : halts + 1;
            if (halts > kMaxHaltsInARow || intf_->ClearHalt(kWritePipe) != usb::kSuccess) return Result::kFailed;
            continue;
        }
        if (transfer.status != usb::kTimeout) return Result::kFailed;
        // Timed out: the printer is still busy. Go on from where it stopped,
        // unless it has taken nothing for too long, or the job is cancelled
        // while the printer takes nothing (it could not be finished anyway).
        stalled = transfer.transferred > 0 ? 0 : stalled + 1;
        if (stalled >= limits_.stalledTransfers || (stalled > 0 && cancelled_ && cancelled_())) return Result::kFailed;
    }
    return Result::kSent;
}

}  // namespace backend
