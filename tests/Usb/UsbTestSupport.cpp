/*
 * StubPrinter, RunningWatcher and OpenPrinter each keep their own state, and the first two guard
 * it with one mutex and a condition variable. StubPrinter takes the bytes the host writes and
 * hands out queued replies in pieces no larger than each read asks for. RunningWatcher starts a
 * libusb watcher, runs its event loop on a thread of its own, and records each arrival and removal
 * so tests can wait on them for up to kPatience. OpenPrinter opens a device, requires it to have
 * exactly one interface, opens that interface, and moves bytes over pipes 1 and 2.
 */
#include "UsbTestSupport.h"

#include <algorithm>

#include "LibusbDevice.h"

namespace usbtest {

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// --- StubPrinter

void StubPrinter::ReceiveFromHost(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every write is kept whole in received_, and its length goes to chunks_, so a test can see
    // how the host split its data as well as what it sent.
    received_.insert(received_.end(), data, data + length);
    chunks_.push_back(length);
    // In echo mode the written bytes join the end of the reply queue, after any replies already
    // queued.
    if (echo_) reply_.insert(reply_.end(), data, data + length);
    changed_.notify_all();
}

size_t StubPrinter::SendToHost(uint8_t* dst, size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A read takes no more than the caller can hold: with capacity 4 and 10 queued bytes, 4 are
    // copied and 6 stay queued for the next read.
    const size_t n = std::min(capacity, reply_.size());
    if (n == 0) {
        // An empty read is counted and announced so that WaitForWaitingRead can wake; it returns 0
        // and is not treated as an error.
        ++emptyReads_;
        changed_.notify_all();
        return 0;
    }
    std::copy_n(reply_.begin(), n, dst);
    reply_.erase(reply_.begin(), reply_.begin() + long(n));
    // The unplug request is raised only by a read that drains the queue after UnplugAfterReply.
    // Once set, it is never cleared here.
    if (reply_.empty() && unplugAfterReply_) wantsUnplug_ = true;
    return n;
}

std::vector<uint8_t> StubPrinter::DeviceIdReply() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceId_;
}

bool StubPrinter::WantsUnplug() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wantsUnplug_;
}

void StubPrinter::QueueReply(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_.insert(reply_.end(), bytes.begin(), bytes.end());
}

void StubPrinter::SetEcho(bool echo) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = echo;
}

void StubPrinter::SetDeviceIdReply(const Bytes& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceId_ = reply;
}

void StubPrinter::UnplugAfterReply() {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugAfterReply_ = true;
}

Bytes StubPrinter::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<size_t> StubPrinter::ReceivedChunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

bool StubPrinter::WaitForWaitingRead() const {
    std::unique_lock<std::mutex> lock(mutex_);
    // This counts every empty read since the stub was made, so one that happened before the call
    // satisfies it at once. It returns false only if none happens within kPatience.
    return changed_.wait_for(lock, kPatience, [this] { return emptyReads_ > 0; });
}

// --- RunningWatcher

RunningWatcher::RunningWatcher(uint16_t productId, OnArrival onArrival)
    : watcher_(usb::CreateLibusbWatcher()), onArrival_(std::move(onArrival)) {
    // The result of Start is stored for started(). The loop thread below is launched whatever that
    // result is.
    started_ = watcher_->Start(
        UsbIds::kVendorId, productId,
        [this](std::shared_ptr<usb::Device> device) {
            // The handler runs before the lock is taken and before the device is recorded, so a
            // waiter in WaitArrival sees the device only after the handler has returned.
            if (onArrival_) onArrival_(device);
            std::lock_guard<std::mutex> lock(mutex_);
            arrived_.push_back(std::move(device));
            changed_.notify_all();
        },
        [this](uint64_t id) {
            std::lock_guard<std::mutex> lock(mutex_);
            left_.push_back(id);
            changed_.notify_all();
        });
    // The thread starts last, after every field it uses is set. The destructor relies on Stop
    // making Run return, or the join would not end.
    thread_ = std::thread([this] { watcher_->Run(); });
}

RunningWatcher::~RunningWatcher() {
    watcher_->Stop();
    thread_.join();
}

std::shared_ptr<usb::Device> RunningWatcher::WaitArrival(uint64_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<usb::Device> found;
    // Each wake-up rescans every arrival, so a device that arrived before the call is found at
    // once. On timeout, found stays null.
    changed_.wait_for(lock, kPatience, [&] {
        for (const auto& device : arrived_)
            if (device->Id() == id) found = device;
        return found != nullptr;
    });
    return found;
}

bool RunningWatcher::WaitRemoval(uint64_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience,
                             [&] { return std::find(left_.begin(), left_.end(), id) != left_.end(); });
}

std::vector<uint64_t> RunningWatcher::Arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint64_t> ids;
    for (const auto& device : arrived_) ids.push_back(device->Id());
    return ids;
}

// --- OpenPrinter

OpenPrinter OpenPrinter::Open(std::shared_ptr<usb::Device> device, std::string* why) {
    // The message holds r even when the step failed for another reason. For example, a device with
    // two interfaces reports the Interfaces step with a success result.
    const auto fail = [why](const std::string& step, usb::Result r) {
        if (why) *why = step + " gave " + std::to_string(r);
        return OpenPrinter{};
    };
    if (!device) return fail("no device", usb::kError);
    usb::Result r = device->Open();
    if (r != usb::kSuccess) return fail("Device::Open", r);
    auto interfaces = device->Interfaces(&r);
    // Any interface count other than one fails, so a device with none or several is never opened.
    if (r != usb::kSuccess || interfaces.size() != 1) return fail("Interfaces", r);
    r = interfaces[0]->Open();
    if (r != usb::kSuccess) return fail("Interface::Open", r);
    return OpenPrinter{std::move(device), std::move(interfaces[0])};
}

usb::Result OpenPrinter::Write(const Bytes& bytes, usb::Transfer* transfer, uint32_t timeoutMs) {
    return interface->WritePipe(1, bytes.data(), uint32_t(bytes.size()), timeoutMs, transfer);
}

usb::Result OpenPrinter::Read(size_t length, Bytes* data, usb::Transfer* transfer, uint32_t timeoutMs) {
    Bytes buffer(length);
    const usb::Result r = interface->ReadPipe(2, buffer.data(), uint32_t(length), timeoutMs, transfer);
    // On success the buffer shrinks to the bytes actually moved, and on failure it becomes empty.
    // transfer is read here, so it must not be null; data may be.
    buffer.resize(r == usb::kSuccess ? transfer->transferred : 0);
    if (data) *data = buffer;
    return r;
}

}  // namespace usbtest
