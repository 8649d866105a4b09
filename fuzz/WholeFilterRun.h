// The whole filter as the scheduler runs it, for the targets that fuzz a
// complete job: a private cache folder holding the job's per-job printer
// file (so the filter never waits for it), output and log discarded, no
// sleeping, and the ZQ on scaled-down media (see ScaledZqDevice.h).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "FilterJob.h"
#include "FuzzSupport.h"
#include "ScaledZqDevice.h"

namespace fuzzsupport {

inline constexpr const char* kFilterJobId = "7";

inline unsigned NoSleep(unsigned) { return 0; }

// Makes the cache folder in the temporary folder, names it for the filter,
// and writes the job's per-job printer file with `jobFile` as its text.
inline void PrepareFilterJob(const std::string& jobFile) {
    const std::string cache = TempFolder() + "/cache";
    ::mkdir(cache.c_str(), 0700);
    ::setenv("ZQ_CACHE_FOLDER", cache.c_str(), 1);
    WriteTempFile(std::string("cache/Print_") + kFilterJobId + ".log", reinterpret_cast<const uint8_t*>(jobFile.data()),
                  jobFile.size());
}

// Runs the filter on one job with these options and this raster file.
inline void RunWholeFilter(const char* options, const char* rasterPath) {
    const char* argv[] = {"rastertozq", kFilterJobId, "user", "title", "1", options, rasterPath};
    FilterIo io;
    io.output = NullSink();
    io.log = NullSink();
    io.sleepSeconds = NoSleep;
    io.makeDevice = MakeScaledZqDevice;
    RunFilter(7, const_cast<char**>(argv), io);
}

}  // namespace fuzzsupport
