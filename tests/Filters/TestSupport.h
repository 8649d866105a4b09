// Small fixtures shared by the filter's tests: a temporary folder, an
// in-memory command stream, raster files written with libcups, and a
// compact view of what a stream holds.
#pragma once

#include <cups/cups.h>
#include <cups/raster.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CommandStream.h"
#include "RasterFile.h"
#include "TempDir.h"

namespace testsupport {

// Points the cache folder at a temporary one for the test's lifetime.
class ScopedCacheFolder {
public:
    ScopedCacheFolder();
    ~ScopedCacheFolder();
    std::string path() const { return dir_.path().string(); }
    // Writes the per-job printer file the backend would write.
    void WriteJobFile(const std::string& jobId, const std::string& mediaSize) const;

private:
    TempDir dir_;
};

// A FILE* that collects everything written to it.
class MemoryOutput {
public:
    MemoryOutput();
    ~MemoryOutput();
    FILE* file() const { return file_; }
    std::string Take();  // flushes and returns what was written since the last Take

private:
    FILE* file_ = nullptr;
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t taken_ = 0;
};

// Job options parsed as CUPS parses them, released at the end of the test.
struct Options {
    explicit Options(const std::string& text) { count = cupsParseOptions(text.c_str(), 0, &list); }
    ~Options() { cupsFreeOptions(count, list); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    int count = 0;
    cups_option_t* list = nullptr;
};

// "IMAGE MULTICUT 00000002", "IMAGE YPLANE 1920x2480", "CNTRL START": one
// line per packet, payloads shown as text or plane sizes.
std::vector<std::string> Summary(const zqstream::Stream& stream);
std::vector<std::string> Summary(const std::string& bytes);

// The decoded planes of every print of a stream, [print][0=Y,1=M,2=C].
std::vector<std::vector<zqstream::Plane>> Prints(const std::string& bytes);


}  // namespace testsupport
