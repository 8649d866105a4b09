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
// libusb.h stays behind this header: callers see only the abstract classes.
#pragma once

#include <memory>

#include "UsbDevice.h"

namespace usb {

// A watcher over a fresh libusb context. If libusb cannot be initialised,
// the watcher still exists but Start() fails and Connected() lists nothing.
std::unique_ptr<Watcher> CreateLibusbWatcher();

}  // namespace usb
