// The ZQ as a PAPPL printer driver: what the printer offers over IPP (its
// sizes, resolutions, colour modes, the ZQ's own options as vendor
// attributes) and the raster callbacks that print a job's pages through the
// CUPS filter's own job object.
#pragma once

#include <pappl/pappl.h>

namespace printerapp {

inline constexpr const char* kDriverName = "kestrad_zq";
inline constexpr const char* kDriverDescription = "KESTRAD SYSTEMS ZQ";
// The ZQ's own command stream, printed as it is (a job a CUPS queue of the
// driver made, say).
inline constexpr const char* kRawFormat = "application/vnd.kestrad-zq";

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attributes, void* context);

// The driver for a device found by `autoadd` (a ZQ by its device ID or our
// URI scheme), or null.
const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* context);

}  // namespace printerapp
