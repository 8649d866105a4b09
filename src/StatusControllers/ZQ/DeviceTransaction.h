// One question to the printer: a command packet written to the interface's
// bulk OUT pipe, the reply read from its bulk IN pipe and checked. The
// interface is opened by the caller.
//
// The reply is read as a real printer sends it: in whole bulk packets, the
// header and the body usually together in one, a slow printer's in several.
// Whatever a printer left in the IN pipe from an earlier question (a reply
// that came after its read had timed out) is drained before the next one,
// and a pipe that stalled is cleared and the transfer tried once more.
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

// One bulk transfer each way, waited for. A read asks for whole packets and
// gives the count it got in *received.
int USB_Write(usb::Interface* intf, const void* data, int length, int* written);
int USB_Read(usb::Interface* intf, void* buffer, int length, uint32_t timeoutMs, int* received);

// Reads and drops whatever the IN pipe holds now.
void DrainStaleReplies(usb::Interface* intf);

namespace transaction {
inline constexpr uint8_t kWritePipe = 1;
inline constexpr uint8_t kReadPipe = 2;
inline constexpr uint32_t kWriteTimeoutMs = 1000;
inline constexpr uint32_t kReadTimeoutMs = 10000;
// Once a reply has begun, each further packet of it must come within this
// time: a printer that announced more than it sends is not waited for long.
inline constexpr uint32_t kContinuationTimeoutMs = 2000;
// A device answers an IN token at once with what its FIFO holds; waiting
// this long for stale data costs little and misses none that is there.
inline constexpr uint32_t kDrainTimeoutMs = 5;
inline constexpr int kMaxDrainReads = 32;
// The packet size to assume of a pipe whose descriptor gave none.
inline constexpr uint32_t kDefaultPacket = 512;
}  // namespace transaction
