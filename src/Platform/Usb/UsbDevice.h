// The USB printer as the daemon and the backend see it: devices matched by
// vendor and product ID, their interfaces, bulk pipes and the printer-class
// control request, and notifications of arrival and removal. Model code
// talks to these abstract classes only; LibusbDevice.h implements them over
// libusb-1.0, and tests may implement them in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usb {

// Result codes: 0 is success; everything else is a failure (printed in
// hexadecimal by the daemon's messages).
enum Result : int32_t {
    kSuccess = 0,
    kError = 1,          // the request could not be started
    kNotOpen = 2,
    kNoDevice = 3,       // the device has gone away
    kBusy = 4,           // another process holds the device or interface
    kTimeout = 5,
    kStall = 6,
    kOverflow = 7,
    kBadArgument = 8,
};

// How a started transfer ended.
struct Transfer {
    Result status = kSuccess;  // kSuccess, or why it stopped (kTimeout, kNoDevice, ...)
    uint32_t transferred = 0;  // bytes actually moved
};

// A setup packet on the default control pipe.
struct ControlRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

// One function of the device (the printer interface), in the alternate
// setting that carries its bulk OUT/IN pair.
class Interface {
public:
    virtual ~Interface() = default;
    // Exclusive use of the interface for this process. A kernel driver bound
    // to it (on Linux the printer driver usblp) is detached first and stays
    // detached after Close(): DetachedKernelDriver() tells whether this
    // claim did so, and ReattachKernelDriver() gives the interface back to
    // the kernel once it is released. Another process's claim gives kBusy.
    virtual Result Open() = 0;
    virtual Result Close() = 0;
    // An interface with no kernel driver (as in-process ones) never detaches one.
    virtual bool DetachedKernelDriver() const { return false; }
    virtual Result ReattachKernelDriver() { return kSuccess; }
    virtual Result GetConfigurationValue(uint8_t* value) = 0;
    virtual Result GetInterfaceNumber(uint8_t* number) = 0;
    // The alternate setting in use; the first one unless a device offers more.
    virtual Result GetAlternateSetting(uint8_t* setting) {
        if (!setting) return kBadArgument;
        *setting = 0;
        return kSuccess;
    }
    // Bulk transfers on a pipe: pipe 1 is the interface's bulk OUT endpoint
    // and pipe 2 its bulk IN endpoint, whatever their addresses, as the
    // descriptors give them. The call returns once the transfer has ended,
    // however; the result is not kSuccess only when it could not be started.
    // An OUT transfer whose length is a multiple of the packet size is ended
    // by a zero-length packet. An IN transfer takes whole packets: a length
    // that is not a multiple of MaxPacketSize() may end in kOverflow.
    virtual Result WritePipe(uint8_t pipeRef, const void* data, uint32_t length, uint32_t timeoutMs,
                             Transfer* transfer) = 0;
    virtual Result ReadPipe(uint8_t pipeRef, void* data, uint32_t length, uint32_t timeoutMs, Transfer* transfer) = 0;
    // The pipe's wMaxPacketSize; 0 for a pipe that does not exist.
    virtual uint32_t MaxPacketSize(uint8_t pipeRef) const = 0;
    // Clears a halt (a stall the device reported) on the pipe.
    virtual Result ClearHalt(uint8_t pipeRef) = 0;
    // A control request on the default pipe with `length` bytes of data
    // (device to host when requestType has bit 7 set).
    virtual Result Control(const ControlRequest& setup, void* data, uint16_t length, uint32_t timeoutMs,
                           Transfer* transfer) = 0;
};

class Device {
public:
    virtual ~Device() = default;
    // Identifies the device while it is connected (bus and address).
    virtual uint64_t Id() const = 0;
    virtual Result Open() = 0;  // exclusive use of the device
    virtual Result Close() = 0;
    // Every interface of the current configuration, in descriptor order.
    // Empty (and *result set) when they cannot be listed.
    virtual std::vector<std::unique_ptr<Interface>> Interfaces(Result* result) = 0;
};

// Reports printers of one vendor and product ID as they arrive and leave,
// including those already connected when it starts.
class Watcher {
public:
    using Arrived = std::function<void(std::shared_ptr<Device>)>;
    using Left = std::function<void(uint64_t deviceId)>;
    virtual ~Watcher() = default;
    // Registers the callbacks; arrival is reported for devices present now.
    virtual Result Start(uint16_t vendorId, uint16_t productId, Arrived arrived, Left left) = 0;
    // Delivers notifications on the calling thread until Stop().
    virtual void Run() = 0;
    virtual void Stop() = 0;
    // The devices of that vendor and product connected right now (no
    // notifications needed), e.g. for the backend's device listing.
    virtual std::vector<std::shared_ptr<Device>> Connected(uint16_t vendorId, uint16_t productId) = 0;
};

}  // namespace usb
