// The questions the daemon asks a printer, each one transaction on the
// opened interface, and the message code that goes with a printer status.
#pragma once

#include <climits>

#include "UsbDevice.h"

inline constexpr int kStatusUnreadable = INT_MIN;
inline constexpr int kQueryBufferSize = 64;  // callers' output buffers

// The printer's status number, or kStatusUnreadable.
int GetStatus(usb::Interface* intf);
// The message code of a status, or -1 for a status without one.
int GetMessage(int status);

// String queries: write the result into out (kQueryBufferSize bytes, set to
// "" first) and return its length, or -1 on failure.
long GetSerialNo(usb::Interface* intf, char* out);
long GetMediaSize(usb::Interface* intf, char* out);
long GetMediaInitial(usb::Interface* intf, char* out);
long GetMediaRemain(usb::Interface* intf, char* out);
long GetMediaRemainHalf(usb::Interface* intf, char* out);
long GetMediaClass(usb::Interface* intf, char* out);
long GetTotalCount(usb::Interface* intf, char* out);
long GetFirmVersion(usb::Interface* intf, char* out);

// Whether a serial number as the printer reported it can be used: it names
// files in the world-writable cache folder, sits in a device URI and on the
// queue set-up's command line. Plain ASCII letters, digits, spaces, '-',
// '_' and '.' (but never "..") only.
bool IsUsableSerial(const char* serial);

// How reading the serial number went, for a printer that cannot be used.
enum class SerialReading {
    kRead,       // out holds it ("%20" form)
    kNoAnswer,   // the question failed
    kEmpty,      // the printer reported none
    kUnusable,   // characters that cannot name a file or sit in a URI
    kTooLong,    // longer than the daemon's buffers once spaces are escaped
};
// As GetSerialNo, and says why a serial number is not there.
SerialReading ReadSerialNo(usb::Interface* intf, char* out);
// The reason in words, for the journal; "" for kRead.
const char* SerialProblem(SerialReading reading);
