// The status window's side of the request files: empty files in the cache
// folder whose presence asks the status daemon for something. The window
// makes three of them for its printer: UTIL while it runs (refresh the
// information file every second), START_UTIL once it has started and
// TC_UTIL from its Update button (read the total print count); it removes
// only UTIL, the daemon removes the other two when it has seen them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "CacheFolder.h"

namespace statusinfo {

// Every program that shares the cache folder keeps a request file's full
// path within 127 characters (a 128-byte buffer with its terminator).
inline constexpr size_t kMaxRequestPathLength = 127;

// "<cache folder>/ZQ_<serial>_UTIL" and so on.
std::string RequestFilePath(CacheFolder::Request request, const std::string& serial);

// A serial number that can name request files: not empty, no slash (which
// would lead out of the cache folder), and short enough for the longest
// request path.
bool SerialUsable(const std::string& serial);

// The process arguments [program, serial number, printer name] are all
// there and the serial number is usable. When they are not, the window
// quits before it creates any file.
bool ArgumentsUsable(const std::vector<std::string>& arguments);

// Creates the request file empty with mode 0666 (an existing one is kept as
// it is: it is empty all the same). The cache folder must exist. False when
// the file could not be made; callers go on all the same.
bool CreateRequestFile(CacheFolder::Request request, const std::string& serial);
// Deletes the request file; false when there was none to delete.
bool DeleteRequestFile(CacheFolder::Request request, const std::string& serial);

}  // namespace statusinfo
