// The backend's hold on a ZQ: finding the connected printer with a given
// serial number, claiming its interface for this process, its IEEE 1284
// device ID, and the bulk OUT pipe as the sink of the command stream.
//
// A claim is exclusive: while the backend holds it, the status daemon's
// passes over the printer fail to claim it and skip it, and another job for
// the same printer finds it busy. Everything here works on the abstract USB
// layer, so tests can stand an in-process printer in for the real one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "StreamCopier.h"
#include "UsbDevice.h"

namespace backend {

// A printer whose interface this process has claimed. Released (interface,
// then device) by Release() or on destruction.
class ClaimedPrinter {
public:
    ClaimedPrinter() = default;
    ClaimedPrinter(std::shared_ptr<usb::Device> device, std::unique_ptr<usb::Interface> interface)
        : device_(std::move(device)), interface_(std::move(interface)) {}
    ~ClaimedPrinter() { Release(); }
    ClaimedPrinter(ClaimedPrinter&&) = default;
    ClaimedPrinter& operator=(ClaimedPrinter&& other) noexcept {
        Release();
        device_ = std::move(other.device_);
        interface_ = std::move(other.interface_);
        return *this;
    }

    usb::Interface* Interface() const { return interface_.get(); }
    explicit operator bool() const { return interface_ != nullptr; }
    void Release();

private:
    std::shared_ptr<usb::Device> device_;
    std::unique_ptr<usb::Interface> interface_;
};

enum class ClaimResult { kClaimed, kBusy, kFailed };

// Opens the device and claims its printer interface (the first one).
ClaimResult Claim(const std::shared_ptr<usb::Device>& device, ClaimedPrinter* out);

enum class SearchResult {
    kFound,         // *out holds the printer, claimed
    kNotConnected,  // no connected ZQ has that serial number
    kBusy,          // none answered to it, and at least one was held by another process
};

// Serial numbers of the printers already asked, by device (bus and
// address, which a printer keeps until it is unplugged).
using KnownSerials = std::map<uint64_t, std::string>;

// Looks at every connected ZQ, claiming each in turn to ask its serial
// number ("%20" form); every printer but the one wanted is let go at once.
// With `known`, a printer already found to be another one is not asked
// again (nor held up while it prints someone else's job).
SearchResult FindPrinter(usb::Watcher& bus, const std::string& serial, ClaimedPrinter* out,
                         KnownSerials* known = nullptr);

// The printer's IEEE 1284 device ID from the printer-class GET_DEVICE_ID
// request (configuration index and interface number as the request wants
// them); none when the printer does not answer it.
std::optional<std::string> ReadDeviceId(usb::Interface* intf);

// How long the sink waits for a printer that takes no data.
struct SinkLimits {
    uint32_t transferTimeoutMs = 10000;
    // Consecutive transfers that moved nothing before the job is given up
    // (a printer still busy with earlier prints takes data slowly; one that
    // takes none for this long will not take it).
    int stalledTransfers = 30;
};

// Writes the command stream to the printer's bulk OUT pipe in the daemon's
// chunks (see WriteChunk), continuing where a timed-out transfer stopped.
class UsbSink : public ByteSink {
public:
    UsbSink(usb::Interface* intf, std::function<bool()> cancelled, SinkLimits limits = {})
        : intf_(intf), cancelled_(std::move(cancelled)), limits_(limits) {}
    Result Write(const uint8_t* data, size_t size) override;

private:
    usb::Interface* intf_;
    std::function<bool()> cancelled_;
    SinkLimits limits_;
};

// The size of the next transfer when `remaining` bytes are left to write,
// as the status daemon writes: all of it below 512 bytes, otherwise all but
// the last 256, and never more than 64 KiB at once (600 go as 344 + 256).
size_t WriteChunk(size_t remaining);

}  // namespace backend
