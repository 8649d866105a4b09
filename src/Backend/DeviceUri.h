// The device URI that ties a print queue to one ZQ:
//
//   kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=<serial>
//
// where <serial> is the printer's serial number in the form the whole
// package passes it around: as the printer reports it, each space written
// as "%20". The status daemon writes this URI when it creates a queue; the
// backend reads it back from DEVICE_URI for every job.
#pragma once

#include <optional>
#include <string>

namespace backend {

inline constexpr const char* kScheme = "kgpbackend";
inline constexpr const char* kMake = "KESTRAD SYSTEMS";
inline constexpr const char* kModel = "ZQ";

// The URI of the printer with this serial number (already in its "%20" form).
std::string DeviceUriForSerial(const std::string& serial);

// The serial number a URI names, in its "%20" form; none for any URI that is
// not exactly ours (another scheme, maker or model, another query, extra
// parts) or whose serial number the printer could not have reported. A
// serial number written with plain spaces is accepted and given back with
// "%20", since lpadmin and users may write it either way.
std::optional<std::string> SerialFromDeviceUri(const std::string& uri);

}  // namespace backend
