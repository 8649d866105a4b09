// The USB printer interface of UsbDevice.h over libusb-1.0, the way the
// daemon and the backend reach real printers on Linux (and the simulated ZQ
// through umockdev, which emulates the kernel's usbfs underneath libusb).
//
// Each watcher owns one libusb context. Devices handed out by a watcher keep
// that context alive, so they may outlive the watcher; a device and its
// interfaces are meant to be used by one thread at a time, while different
// devices may be driven from different threads at once. Transfers run
// synchronously on the calling thread, whichever thread happens to be
// handling libusb's events.
//
// What the layer assumes of the Linux kernel and a real printer:
// - The printer driver usblp is bound to the printer interface when the
//   printer arrives. A claim detaches it once (asked with GETDRIVER, then
//   DISCONNECT) and never gives it back on release; the owner decides when
//   the printer is no longer ours and calls ReattachKernelDriver() (CONNECT,
//   after which the kernel probes the printer again). A claim held by
//   another process is reported as kBusy, not taken over.
// - Bulk IN data arrives in packets of wMaxPacketSize (64 bytes at full
//   speed, 512 at high speed); a read shorter than the packet the device
//   sends ends in kOverflow, so callers read whole packets and split the
//   reply themselves. A short packet ends a transfer; a reply may still come
//   in several of them when the printer is slow.
// - An endpoint that stalled stays halted until ClearHalt(); data the
//   printer sent after a read was given up stays in the IN pipe for the next
//   read, so callers drain it before a new question.
// - Endpoint addresses, packet sizes and the alternate setting of the bulk
//   pair come from the descriptors; OUT transfers of a multiple of the
//   packet size end in a zero-length packet.
// The emulated bus of the simulator (src/Simulator/EmulatedUsbBus.h) answers
// the kernel's usbfs requests in the same way, and the tests run on it.
//
// libusb.h stays behind this header: callers see only the abstract classes.
#pragma once

#include <memory>

#include "UsbDevice.h"

namespace usb {

// A watcher over a fresh libusb context. If libusb cannot be initialised,
// the watcher still exists but Start() fails and Connected() lists nothing.
std::unique_ptr<Watcher> CreateLibusbWatcher();

}  // namespace usb
