// The printer application's device scheme "zq": PAPPL reaches a ZQ through
// the package's own USB layer (src/Platform/Usb over libusb), the way the
// status daemon and the backend do, rather than through PAPPL's usb scheme.
//
//   zq://KESTRAD%20SYSTEMS/ZQ?serial=<serial>
//
// names one printer by its own serial number ("%20" for each space, as the
// backend's URIs carry it), never by its bus address, which changes when the
// printer is plugged in again.
//
// Opening a device claims the printer's interface for this process: while
// the app holds it, the status daemon and other programs find it busy, and
// the other way round. The claim detaches the kernel's printer driver usblp
// once and does not give it back on close: whoever claims keeps the kernel
// driver off, and the app's service unit gives the printers back when the
// app stops (ReturnPrintersToKernel).
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>

#include "UsbDevice.h"

// Registers the "zq" scheme with PAPPL (typed USB, so that autoadd finds
// the printers), keeping PAPPL's own schemes.
void RegisterZqScheme();

// The opened printer interface behind a device of the "zq" scheme; null for
// any other device. Valid until the device is closed; PAPPL's buffered
// output must be flushed (papplDeviceFlush) before talking to it directly.
usb::Interface* ZqSchemeInterface(pappl_device_t* device);

// Gives every connected ZQ's interface back to the kernel's printer driver,
// as `infozq --return-printers` does; one line per printer on standard
// output. For the service unit's ExecStopPost. 0, or 1 when USB cannot be
// used at all.
int ReturnPrintersToKernel();

// The URI of the printer with this serial number ("%20" form), and back;
// none for a URI that is not exactly the scheme's (the backend's rules).
std::string ZqDeviceUri(const std::string& serial);
std::optional<std::string> ZqSerialFromUri(const std::string& uri);

// Why the last open of a "zq" device on the calling thread failed, so that
// the status callback can tell an unplugged printer (offline) from one that
// another program holds (state unknown, kept as it was). Taking it clears
// it: kNone after an open that PAPPL itself refused (a job holds the device).
enum class ZqOpenFailure { kNone, kNotConnected, kBusy, kOther };
ZqOpenFailure ZqTakeOpenFailure();

// The connected ZQs as the scheme lists them (device info, URI, device ID),
// for the application's own look for newly plugged printers; cb returns
// true to stop. False when none was listed.
bool ListZqDevices(pappl_device_cb_t cb, void* data);
