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
// (value 1) holding one printer interface (number 0). Its UsbShape says how
// it is built: high speed (480 Mb/s, 512-byte bulk packets; the sysfs speed
// 480) or full speed (12 Mb/s, 64-byte packets; speed 12); the addresses of
// its bulk OUT and bulk IN endpoints (0x01 and 0x82 unless told otherwise);
// either one alternate setting (class 7/1/2, bidirectional: bulk OUT and IN)
// or two, as many printers have: setting 0 unidirectional (7/1/1, bulk OUT
// only) and setting 1 bidirectional (7/1/2). An optional interrupt IN
// endpoint (0x83, or 0x84 if that is bulk IN; 8-byte packets) comes first
// in the bidirectional setting; it never has anything to say.
//
// The bus answers what the kernel's usbfs answers on a machine with a real
// printer plugged in, down to the points where lenient emulation would let
// host code pass that fails on hardware. Each of these can be switched off
// per printer (Strictness); off, the bus behaves as it did before it knew of
// them.
// - kernelDriver: at plug-in the kernel's printer driver "usblp" is bound
//   to the interface (and has selected the bidirectional setting). Nobody
//   can claim the interface until it is detached (USBDEVFS_IOCTL with
//   USBDEVFS_DISCONNECT); GETDRIVER names it ("usblp"), or "usbfs" while an
//   open file of the node holds the claim. A claim belongs to one open file:
//   any other is refused with EBUSY. A transfer on a bulk or interrupt
//   endpoint, CLEAR_HALT and SETINTERFACE claim the interface implicitly for
//   a file that has not, and fail with EBUSY when that fails. Disconnect-and-
//   claim does what the kernel does, including its answer of success without
//   a claim when the bound driver is the one the caller said to leave alone
//   (libusb's auto-detach names "usbfs", so a second process "claims" a
//   busy printer). Releasing the interface or closing the node never gives
//   it back to usblp; only USBDEVFS_CONNECT does (answering 1), and usblp's
//   probe then asks the printer for its device ID once. Losing a claim ends
//   the file's transfers in flight as "device shut down", and puts the
//   interface back in setting 0, as the kernel does whenever a driver lets go.
//   SETCONFIGURATION is refused with EBUSY while any driver holds the
//   interface.
// - packets: bulk IN data comes in packets of the endpoint's size. The
//   printer's reply to one command is one transfer: full packets, the last
//   one short, or a zero-length packet after a reply of an exact multiple.
//   A read takes packets until it is full or a short packet ends it; a
//   packet larger than the room left ends the read with EOVERFLOW, the room
//   filled and the rest of that packet lost. (Off: a read gets whatever is
//   there, up to what it asked for.)
// - zeroLengthPacket: the printer sees the bytes of a bulk OUT transfer only
//   once the transfer has ended with a short packet: a request whose length
//   is not a multiple of the packet size, or one that is and carries
//   USBDEVFS_URB_ZERO_PACKET (a zero-length request is such a packet too).
//   A request of an exact multiple without the flag leaves its bytes waiting
//   in the printer until a later one ends the transfer. (Off: every request
//   goes to the printer as it comes.)
// - staleReplies: the printer's replies go into the IN pipe as soon as the
//   printer makes them and stay there until the host reads them, across
//   later commands and across releases and claims of the interface: a reply
//   that comes after the host gave up waiting is what the next read gets.
//   The function is told so at plug-in (KeepUnreadReplies) and must not
//   drop them itself. (Off: the printer keeps its reply and drops what the
//   host left unread when the next command comes, so every exchange starts
//   afresh.)
// Always, whatever the strictness:
// - A halted endpoint (Stall) ends every transfer on it with EPIPE (a
//   stall) until the host clears the halt (CLEAR_HALT); data the printer has
//   queued stays queued. Selecting an alternate setting clears halts too;
//   clearing the halt of an endpoint that the current setting lacks stalls.
// - SETINTERFACE selects one of the settings (EINVAL for one that does not
//   exist); a transfer to an endpoint that the current setting lacks fails
//   with ENOENT, as does one to an endpoint the printer does not have.
// - Bulk OUT: the bytes go to the function's ReceiveFromHost.
// - Bulk IN: answered from SendToHost; while there is nothing, the request
//   stays pending until data comes or the host gives up on it. Replies can
//   be made late (SetReplyDelay) or slow (SetReplyPacketBytes).
// - GET_DEVICE_ID (class request 0 to the interface, device to host, the
//   configuration index in wValue, the interface and an alternate setting
//   that exist in wIndex's high and low byte) is answered from
//   DeviceIdReply(), cut to the length the host asked for. Every other
//   control request stalls, as does GET_DEVICE_ID addressed elsewhere.
// - After every request that moved data the function's WantsUnplug() is
//   asked; if true, the printer is unplugged on the spot.
// Unplugging fails every later request on the device's node with ENODEV,
// ends pending transfers as a disconnect does, removes the device and sends
// the kernel's "remove" event, so libusb reports it as having left.
// Plugging in again always gives a new device address, as hardware does,
// and a fresh device: usblp bound, nothing halted, nothing in the pipes.
//
// Thread-safe. The device requests are served on umockdev's own thread,
// which calls the functions: they must be thread-safe themselves (their
// state is also changed by whoever drives the test) and must not call back
// into the bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "UsbIds.h"

namespace zqsim {

class PrinterFunction;

// How a printer is built: its speed, endpoints and alternate settings.
struct UsbShape {
    // 480 Mb/s with 512-byte bulk packets; false: 12 Mb/s with 64-byte ones.
    bool highSpeed = true;
    // The addresses of the printer interface's bulk pair.
    uint8_t bulkOut = 0x01;
    uint8_t bulkIn = 0x82;
    // 1: setting 0 is unidirectional (7/1/1, bulk OUT only) and setting 1
    // bidirectional (7/1/2), as many printers have; 0: one setting, 7/1/2.
    uint8_t bulkAltSetting = 0;
    // An interrupt IN endpoint, listed before the bulk pair in the
    // bidirectional setting.
    bool interruptIn = false;

    // Whether the bus can build it: each bulk address an endpoint 1 to 15 of
    // its direction, and bulkAltSetting 0 or 1.
    bool Valid() const;
    uint16_t MaxPacketSize() const { return highSpeed ? 512 : 64; }
};

// What the bus and the kernel enforce; all on, as strict as real hardware.
struct Strictness {
    bool kernelDriver = true;      // usblp is bound at plug-in; the kernel's rules for claims
    bool packets = true;           // bulk IN data comes in packets; a read shorter than a packet overflows
    bool zeroLengthPacket = true;  // OUT bytes reach the printer only when a transfer ends (short packet or ZLP)
    bool staleReplies = true;      // reply data the host does not read stays in the IN pipe

    static Strictness Lenient() { return {false, false, false, false}; }
};

// The identity of a plugged-in device, the ZQ's unless told otherwise, and
// how it is built and how strictly the bus treats its host.
struct UsbIdentity {
    uint16_t vendorId = UsbIds::kVendorId;
    uint16_t productId = UsbIds::kProductIdZQ;
    UsbShape shape = {};
    Strictness strictness = {};
};

// What happened to the kernel's printer driver on one plugged-in device.
struct KernelDriverEvents {
    int detaches = 0;  // unbound by USBDEVFS_DISCONNECT or a disconnect-and-claim
    int attaches = 0;  // bound again by USBDEVFS_CONNECT (not counting the binding at plug-in)
    int probes = 0;    // device-ID requests its probe sent on those attaches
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
    // or -1 if the shape is not valid or the emulation could not be set up.
    // The function is not owned; it must stay alive while the slot is
    // plugged in.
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

    // --- test hooks for the slot's current device ---
    // Halts the endpoint now: every transfer on it, pending or new, ends with
    // a stall until the host clears the halt. False if the slot is not
    // plugged in or the printer has no such endpoint.
    bool Stall(int slot, uint8_t endpoint);
    // Replies become readable only this long after the command that asked
    // (0: at once). Kept for later plug-ins of the slot.
    void SetReplyDelay(int slot, uint32_t ms);
    // A slow printer: each reply goes out in pieces of at most this many
    // bytes, each a transfer of its own, readable 20 ms after the one before
    // (0: each reply whole). Kept for later plug-ins of the slot.
    void SetReplyPacketBytes(int slot, size_t bytes);
    // What happened to usblp on the slot's current (or last) device, and
    // whether it is bound now (false when unplugged).
    KernelDriverEvents DriverEvents(int slot) const;
    bool KernelDriverBound(int slot) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zqsim
