// One question to the printer: a command packet written to the interface's
// bulk OUT pipe, the reply read from its bulk IN pipe and checked. The
// interface is opened by the caller.
#pragma once

#include "DeviceCmd.h"
#include "PhotoPrinterDevice.h"
#include "UsbDevice.h"

// Result codes: 0 success; 1 a transfer could not be started or did not
// complete; 2 no memory for the reply; 3 bad argument or unacceptable reply.
int DeviceIO(usb::Interface* intf, DeviceCmd* cmd, DeviceRecv* recv);

// Writes data in chunks: below 512 bytes at once, otherwise all but the last
// 256 bytes, then those (never more than 64 KiB per transfer).
int deviceWrite(usb::Interface* intf, const void* data, int length);
int deviceWrite(usb::Interface* intf, DeviceCmd* cmd);

// Reads one reply: the 8-digit header, then as many body bytes as it
// announces, if they fit the capacity. *received is set to 0.
int deviceRead(usb::Interface* intf, void* buffer, int capacity, int* received);
int deviceRead(usb::Interface* intf, DeviceRecv* recv);

// One bulk transfer each way, waited for.
int USB_Write(usb::Interface* intf, const void* data, int length, int* written);
int USB_Read(usb::Interface* intf, void* buffer, int length);

namespace transaction {
inline constexpr uint8_t kWritePipe = 1;
inline constexpr uint8_t kReadPipe = 2;
inline constexpr uint32_t kWriteTimeoutMs = 1000;
inline constexpr uint32_t kReadTimeoutMs = 10000;
}  // namespace transaction
