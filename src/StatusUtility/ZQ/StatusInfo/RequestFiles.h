// The status window's side of the request files: empty files in the cache
// folder whose presence asks the status daemon for something. The window
// makes three of them for its printer: UTIL while it runs (refresh the
// information file every second), START_UTIL once it has started and
// TC_UTIL from its Update button (read the total print count); it removes
// only UTIL, the daemon removes the other two when it has seen them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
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

// The UTIL request of a running window. It is held locked for the window's
// whole life (CacheFolder::HoldRequestFileAt), so that the printer utility
// and the daemon can tell it from one left by a window that was killed.
class UtilRequest {
public:
    explicit UtilRequest(std::string serial) : serial_(std::move(serial)) {}
    // Lets go of the lock; the file stays, as it does after a kill.
    ~UtilRequest();
    UtilRequest(const UtilRequest&) = delete;
    UtilRequest& operator=(const UtilRequest&) = delete;

    // Makes sure the request is in place and held by this window: made
    // afresh when it is missing or someone removed or replaced it. False
    // when it cannot be made (the cache folder is missing or not writable).
    bool Keep();
    // Removes the request if it is still this window's, and lets go.
    void Remove();

private:
    void LetGo();

    std::string serial_;
    int held_ = -1;  // the descriptor that holds the lock
};

}  // namespace statusinfo
