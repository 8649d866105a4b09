// An emulated USB bus that printers can be plugged into and pulled out of,
// seen by unmodified libusb code as real hardware. It is a umockdev testbed:
// a private sysfs and /dev tree, with each plugged-in printer answering the
// kernel's usbfs requests (the ioctls libusb issues) from a PrinterFunction.
//
// Who sees the bus: any process that runs with umockdev's preload library
// (LD_PRELOAD=libumockdev-preload.so.0) and UMOCKDEV_DIR set to RootDir().
// The testbed sets UMOCKDEV_DIR in this process, so a test program started
// under `umockdev-wrapper` sees its own bus; children started with both
// variables see it too, while the devices keep being served from this
// process. Create the bus before libusb is initialised in a process that
// should see it.
//
// The process holding the bus must run with the preload library itself even
// if it never uses libusb: umockdev builds the kernel's "add" and "remove"
// events from sysfs as this process sees it. Without the preload, other
// processes still find the devices present when they start, but never hear
// of a plug or an unplug.
//
// Each plugged-in printer is a device of class 0 with one configuration
// (value 1) holding one interface (number 0, class 7/1/2: printer,
// bidirectional) with bulk OUT endpoint 0x01 and bulk IN endpoint 0x82.
// - Bulk OUT: the bytes go to the function's ReceiveFromHost.
// - Bulk IN: answered from SendToHost; while it has nothing, the request
//   stays pending until data comes or the host gives up on it.
// - GET_DEVICE_ID (class request 0 to the interface, device to host) is
//   answered from DeviceIdReply(), cut to the length the host asked for.
//   Every other control request stalls, as does GET_DEVICE_ID addressed to
//   another configuration index or interface.
// - After every request that moved data the function's WantsUnplug() is
//   asked; if true, the printer is unplugged on the spot.
// Unplugging fails every later request on the device's node with ENODEV,
// ends pending transfers as a disconnect does, removes the device and sends
// the kernel's "remove" event, so libusb reports it as having left.
// Plugging in again always gives a new device address, as hardware does.
//
// Thread-safe. The device requests are served on umockdev's own thread,
// which calls the functions: they must be thread-safe themselves (their
// state is also changed by whoever drives the test) and must not call back
// into the bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "UsbIds.h"

namespace zqsim {

class PrinterFunction;

// The identity of a plugged-in device; the ZQ's unless told otherwise.
struct UsbIdentity {
    uint16_t vendorId = UsbIds::kVendorId;
    uint16_t productId = UsbIds::kProductIdZQ;
};

class EmulatedUsbBus {
public:
    // tempFolder, when given, becomes TMPDIR of this process before the
    // testbed folder is made in it; give one inside the build tree or a
    // test's own folder, since a killed process leaves its testbed behind.
    explicit EmulatedUsbBus(const std::string& tempFolder = {});
    ~EmulatedUsbBus();
    EmulatedUsbBus(const EmulatedUsbBus&) = delete;
    EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

    // The testbed's folder, for UMOCKDEV_DIR of processes that should see the bus.
    std::string RootDir() const;
    // Whether this process runs with umockdev's preload library, so that
    // libusb in this very process sees the bus.
    static bool PreloadActive();

    // Plugs a new printer into a new slot and returns the slot (0, 1, ...),
    // or -1 if the emulation could not be set up. The function is not owned;
    // it must stay alive while the slot is plugged in.
    int Plug(PrinterFunction* function, UsbIdentity identity = {});
    // Pulls the slot's printer out; false if it was not plugged in.
    bool Unplug(int slot);
    // Plugs the slot's function in again, as a new device; false if the slot
    // does not exist, is plugged in, or the emulation failed.
    bool Replug(int slot);
    bool IsPlugged(int slot) const;
    int Slots() const;
    // The slot's current (or last) device as usb::Device::Id() names it:
    // bus number << 8 | device address. 0 for a slot that does not exist.
    uint64_t DeviceId(int slot) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zqsim
