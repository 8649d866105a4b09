// What the tests of the USB layer share: a tiny printer function of their
// own for the emulated bus, a watcher running on its own thread that
// records what it reports, and a printer opened the way the daemon opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedUsbBus.h"
#include "SimulatedPrinter.h"  // zqsim::PrinterFunction
#include "UsbDevice.h"

namespace usbtest {

using Bytes = std::vector<uint8_t>;
Bytes ToBytes(const std::string& text);

// Long enough for any event on a loaded machine; only a fault waits this long.
inline constexpr std::chrono::seconds kPatience{15};

// A printer that only moves bytes: it records what the host writes and
// answers reads from replies queued by the test (or, in echo mode, with
// what was written). It knows nothing of the ZQ's protocol.
class StubPrinter : public zqsim::PrinterFunction {
public:
    void ReceiveFromHost(const uint8_t* data, size_t length) override;
    size_t SendToHost(uint8_t* dst, size_t capacity) override;
    std::vector<uint8_t> DeviceIdReply() const override;
    bool WantsUnplug() const override;

    void QueueReply(const Bytes& bytes);
    void SetEcho(bool echo);
    void SetDeviceIdReply(const Bytes& reply);
    // Asks to be unplugged once the queued reply has been read to its end.
    void UnplugAfterReply();
    Bytes Received() const;
    std::vector<size_t> ReceivedChunks() const;  // length of each write as it arrived
    // Waits until a read has found nothing to send (it is then waiting).
    bool WaitForWaitingRead() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Bytes received_;
    std::vector<size_t> chunks_;
    Bytes reply_;
    Bytes deviceId_;
    bool echo_ = false;
    bool unplugAfterReply_ = false;
    bool wantsUnplug_ = false;
    int emptyReads_ = 0;
};

// A watcher over libusb on a thread of its own, recording arrivals and
// removals of one product. onArrival, if given, also runs for each arrival
// on the watcher's thread (as the daemon's handler does).
class RunningWatcher {
public:
    using OnArrival = std::function<void(std::shared_ptr<usb::Device>)>;
    explicit RunningWatcher(uint16_t productId = UsbIds::kProductIdZQ, OnArrival onArrival = {});
    ~RunningWatcher();

    usb::Result started() const { return started_; }
    // The device with that Id once it has arrived, or null after kPatience.
    std::shared_ptr<usb::Device> WaitArrival(uint64_t id);
    bool WaitRemoval(uint64_t id);
    std::vector<uint64_t> Arrivals() const;

private:
    std::unique_ptr<usb::Watcher> watcher_;
    usb::Result started_ = usb::kError;
    OnArrival onArrival_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<usb::Device>> arrived_;
    std::vector<uint64_t> left_;
    std::thread thread_;
};

// A printer opened for transactions: device open, first interface claimed.
struct OpenPrinter {
    std::shared_ptr<usb::Device> device;
    std::unique_ptr<usb::Interface> interface;

    // Empty (no device) if any step failed; *why says which.
    static OpenPrinter Open(std::shared_ptr<usb::Device> device, std::string* why = nullptr);
    explicit operator bool() const { return device && interface; }

    usb::Result Write(const Bytes& bytes, usb::Transfer* transfer, uint32_t timeoutMs = 1000);
    // Reads up to `length` bytes; the bytes read go to *data.
    usb::Result Read(size_t length, Bytes* data, usb::Transfer* transfer, uint32_t timeoutMs = 1000);
};

}  // namespace usbtest
