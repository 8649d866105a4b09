/*
 * Backs each Slot with Device and Interface objects that enforce the claim rules and pass bulk and
 * control traffic to the slot's SimulatedPrinter. Connected makes fresh Devices for plugged slots
 * on every call, so objects from separate calls behave like separate processes sharing one
 * printer. Claiming an Interface stores its Device in the slot's claimedBy, which makes other
 * Devices' Interfaces busy; closing the Interface or its Device clears it.
 */
#include "InProcessBus.h"

#include <algorithm>
#include <cstring>

#include "UsbIds.h"

namespace backendtest {

namespace {

class Device;

class Interface : public usb::Interface {
public:
    Interface(Slot& slot, const Device* device) : slot_(slot), device_(device) {}
    // Destruction releases any claim still held; when none is held, Close only returns kNotOpen.
    ~Interface() override { Close(); }

    usb::Result Open() override;
    usb::Result Close() override {
        if (!claimed_) return usb::kNotOpen;
        claimed_ = false;
        // The slot is freed only if it still names this interface's device, so a holder set by a
        // test or taken over after the device closed stays.
        if (slot_.claimedBy == device_) slot_.claimedBy = nullptr;
        return usb::kSuccess;
    }
    usb::Result GetConfigurationValue(uint8_t* value) override {
        *value = 1;
        return usb::kSuccess;
    }
    usb::Result GetInterfaceNumber(uint8_t* number) override {
        *number = 0;
        return usb::kSuccess;
    }

    usb::Result WritePipe(uint8_t pipeRef, const void* data, uint32_t length, uint32_t,
                          usb::Transfer* transfer) override {
        *transfer = {};
        if (pipeRef != 1) return usb::kBadArgument;
        if (const usb::Result r = Usable(); r != usb::kSuccess) return r;
        if (slot_.writesTimeOut) {
            transfer->status = usb::kTimeout;
            return usb::kSuccess;
        }
        // room is how many bytes may still pass before the simulated pull. For example,
        // goneAfterBytes 1000 with 900 written lets a 512-byte write move 100 bytes, unplug the
        // slot and report kNoDevice in the transfer.
        const uint64_t room = slot_.goneAfterBytes > slot_.written ? slot_.goneAfterBytes - slot_.written : 0;
        const auto moved = static_cast<uint32_t>(std::min<uint64_t>(length, room));
        if (moved > 0) {
            slot_.printer.ReceiveFromHost(static_cast<const uint8_t*>(data), moved);
            slot_.written += moved;
            slot_.writeSizes.push_back(moved);
        }
        transfer->transferred = moved;
        if (moved < length) {
            slot_.plugged = false;  // pulled out in the middle of the transfer
            transfer->status = usb::kNoDevice;
        }
        // onWrite runs after the counters are updated, so a callback sees this transfer already
        // counted.
        if (moved > 0 && slot_.onWrite) slot_.onWrite();
        return usb::kSuccess;
    }

    usb::Result ReadPipe(uint8_t pipeRef, void* data, uint32_t length, uint32_t, usb::Transfer* transfer) override {
        *transfer = {};
        if (pipeRef != 2) return usb::kBadArgument;
        if (const usb::Result r = Usable(); r != usb::kSuccess) return r;
        transfer->transferred = static_cast<uint32_t>(slot_.printer.SendToHost(static_cast<uint8_t*>(data), length));
        // Nothing to say: a real read would wait for its time-out.
        transfer->status = transfer->transferred > 0 ? usb::kSuccess : usb::kTimeout;
        return usb::kSuccess;
    }

    uint32_t MaxPacketSize(uint8_t pipeRef) const override { return pipeRef == 1 || pipeRef == 2 ? 512 : 0; }
    usb::Result ClearHalt(uint8_t) override { return Usable(); }

    usb::Result Control(const usb::ControlRequest& setup, void* data, uint16_t length, uint32_t,
                        usb::Transfer* transfer) override {
        *transfer = {};
        if (!slot_.plugged) return usb::kNoDevice;
        // Only this one setup gets the printer's device-ID reply, cut to the caller's length. Any
        // other setup stalls inside a call that itself succeeds.
        if (setup.requestType != 0xA1 || setup.request != 0 || setup.value != 0 || setup.index != 0) {
            transfer->status = usb::kStall;
            return usb::kSuccess;
        }
        const std::vector<uint8_t> reply = slot_.printer.DeviceIdReply();
        const size_t n = std::min<size_t>(reply.size(), length);
        std::memcpy(data, reply.data(), n);
        transfer->transferred = static_cast<uint32_t>(n);
        return usb::kSuccess;
    }

private:
    usb::Result Usable() const {
        if (!slot_.plugged) return usb::kNoDevice;
        // A closed device drops the slot's claim while claimed_ stays true, so both must agree
        // before a pipe is usable.
        return claimed_ && slot_.claimedBy == device_ ? usb::kSuccess : usb::kNotOpen;
    }

    Slot& slot_;
    const Device* device_;
    bool claimed_ = false;
};

class Device : public usb::Device {
public:
    explicit Device(Slot& slot) : slot_(slot) {}
    ~Device() override { Close(); }

    // The slot's address serves as the id, so every Device made for one slot reports the same id.
    uint64_t Id() const override { return reinterpret_cast<uintptr_t>(&slot_); }
    usb::Result Open() override {
        if (!slot_.plugged) return usb::kNoDevice;
        open_ = true;
        return usb::kSuccess;
    }
    // Closing gives up the claims made through this device, as closing a
    // device handle does.
    usb::Result Close() override {
        if (!open_) return usb::kNotOpen;
        open_ = false;
        if (slot_.claimedBy == this) slot_.claimedBy = nullptr;
        return usb::kSuccess;
    }
    std::vector<std::unique_ptr<usb::Interface>> Interfaces(usb::Result* result) override {
        std::vector<std::unique_ptr<usb::Interface>> interfaces;
        interfaces.push_back(std::make_unique<Interface>(slot_, this));
        *result = usb::kSuccess;
        return interfaces;
    }

    bool IsOpen() const { return open_; }
    Slot& slot() const { return slot_; }

private:
    Slot& slot_;
    bool open_ = false;
};

usb::Result Interface::Open() {
    if (!slot_.plugged) return usb::kNoDevice;
    if (!device_->IsOpen()) return usb::kNotOpen;
    // A claim already held by the same device succeeds again, while any other holder, including a
    // non-device pointer a test stores, gives kBusy.
    if (slot_.claimedBy != nullptr && slot_.claimedBy != device_) return usb::kBusy;
    slot_.claimedBy = device_;
    claimed_ = true;
    return usb::kSuccess;
}

}  // namespace

// A deque keeps earlier slots at their addresses as new ones are added, which the returned
// reference and each Device's slot_ rely on.
Slot& InProcessBus::Add(zqsim::PrinterState state) { return slots_.emplace_back(std::move(state)); }

std::vector<std::shared_ptr<usb::Device>> InProcessBus::Connected(uint16_t vendorId, uint16_t productId) {
    ++connectedCalls;
    std::vector<std::shared_ptr<usb::Device>> devices;
    // Other vendor or product ids find nothing but still count in connectedCalls.
    if (vendorId != UsbIds::kVendorId || productId != UsbIds::kProductIdZQ) return devices;
    for (Slot& slot : slots_)
        if (slot.plugged) devices.push_back(std::make_shared<Device>(slot));
    return devices;
}

}  // namespace backendtest
