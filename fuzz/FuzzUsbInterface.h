// A printer interface whose bulk IN pipe delivers the fuzz input: each read
// takes the next bytes, as many as were asked for or as are left (a short
// transfer, as a printer may send); with nothing left a read times out.
// Written bytes are dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "UsbDevice.h"

namespace fuzzsupport {

class FuzzInterface : public usb::Interface {
public:
    FuzzInterface(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    usb::Result Open() override { return usb::kSuccess; }
    usb::Result Close() override { return usb::kSuccess; }
    usb::Result GetConfigurationValue(uint8_t* value) override {
        *value = 1;
        return usb::kSuccess;
    }
    usb::Result GetInterfaceNumber(uint8_t* number) override {
        *number = 0;
        return usb::kSuccess;
    }
    usb::Result WritePipe(uint8_t, const void*, uint32_t length, uint32_t, usb::Transfer* transfer) override {
        asked_ = true;
        transfer->status = usb::kSuccess;
        transfer->transferred = length;
        return usb::kSuccess;
    }
    // Nothing is in the pipe before the first question: the drain that
    // precedes it takes none of the input.
    usb::Result ReadPipe(uint8_t, void* buffer, uint32_t length, uint32_t, usb::Transfer* transfer) override {
        if (!asked_) {
            transfer->status = usb::kTimeout;
            transfer->transferred = 0;
            return usb::kSuccess;
        }
        return Deliver(buffer, length, transfer);
    }
    uint32_t MaxPacketSize(uint8_t) const override { return 512; }
    usb::Result ClearHalt(uint8_t) override { return usb::kSuccess; }
    // The printer-class GET_DEVICE_ID request answers from the same bytes.
    usb::Result Control(const usb::ControlRequest&, void* buffer, uint16_t length, uint32_t,
                        usb::Transfer* transfer) override {
        return Deliver(buffer, length, transfer);
    }

private:
    usb::Result Deliver(void* buffer, uint32_t length, usb::Transfer* transfer) {
        if (left_ == 0) {
            transfer->status = usb::kTimeout;
            transfer->transferred = 0;
            return usb::kSuccess;
        }
        const size_t n = std::min<size_t>(length, left_);
        if (n > 0) std::memcpy(buffer, data_, n);
        data_ += n;
        left_ -= n;
        transfer->status = usb::kSuccess;
        transfer->transferred = static_cast<uint32_t>(n);
        return usb::kSuccess;
    }

    const uint8_t* data_;
    size_t left_;
    bool asked_ = false;
};

}  // namespace fuzzsupport
