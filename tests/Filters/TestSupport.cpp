/*
 * Test helpers for the filter's tests. ScopedCacheFolder points ZQ_CACHE_FOLDER at a temporary
 * folder and writes per-job files into it. MemoryOutput gives the code under test a FILE* whose
 * bytes the test can collect in pieces. Summary and Prints parse a command stream with zqstream
 * and reduce it to text lines or to decoded planes grouped per print.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

// The third argument 1 overwrites any value already set; the destructor unsets the variable rather
// than restoring an earlier value.
ScopedCacheFolder::ScopedCacheFolder() { setenv("ZQ_CACHE_FOLDER", dir_.path().c_str(), 1); }

ScopedCacheFolder::~ScopedCacheFolder() { unsetenv("ZQ_CACHE_FOLDER"); }

void ScopedCacheFolder::WriteJobFile(const std::string& jobId, const std::string& mediaSize) const {
    // For example, jobId "7" and mediaSize "PC310" give Print_7.log holding the single line
    // MEDIA_SIZE="PC310".
    dir_.Write("Print_" + jobId + ".log", "MEDIA_SIZE=\"" + mediaSize + "\"\n");
}

// open_memstream updates data_ and size_ on each flush and on close; file_ stays null if it fails.
MemoryOutput::MemoryOutput() { file_ = open_memstream(&data_, &size_); }

MemoryOutput::~MemoryOutput() {
    if (file_ != nullptr) std::fclose(file_);
    // The buffer is freed only after fclose, which finishes writing into it.
    std::free(data_);
}

std::string MemoryOutput::Take() {
    std::fflush(file_);
    // Returns only the bytes after the last Take: 10 bytes written with 4 already taken gives the
    // last 6.
    std::string taken(data_ != nullptr ? data_ + taken_ : "", size_ - taken_);
    taken_ = size_;
    return taken;
}

std::vector<std::string> Summary(const zqstream::Stream& stream) {
    std::vector<std::string> lines;
    for (const auto& packet : stream.packets) {
        std::string line = packet.name + " " + packet.param;
        // A six-character parameter ending in "PLANE" (YPLANE, MPLANE, CPLANE) gets its size
        // decoded instead of its payload printed as text.
        if (packet.name == "IMAGE" && packet.param.size() == 6 && packet.param.substr(1) == "PLANE") {
            std::string error;
            if (auto plane = zqstream::DecodePlane(packet.payload, &error)) {
                line += " " + std::to_string(plane->width) + "x" + std::to_string(plane->height);
            } else {
                line += " undecodable: " + error;
            }
        } else if (!packet.payload.empty()) {
            line += " " + std::string(packet.payload.begin(), packet.payload.end());
        }
        lines.push_back(line);
    }
    // A parse error comes after every packet line, as the last line.
    if (!stream.error.empty()) lines.push_back("error: " + stream.error);
    return lines;
}

std::vector<std::string> Summary(const std::string& bytes) {
    return Summary(zqstream::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::vector<zqstream::Plane>> Prints(const std::string& bytes) {
    const auto stream = zqstream::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::vector<std::vector<zqstream::Plane>> prints;
    std::vector<zqstream::Plane> current;
    for (const auto& packet : stream.packets) {
        if (packet.name == "IMAGE" && packet.param.size() == 6 && packet.param.substr(1) == "PLANE") {
            // Planes that fail to decode are skipped without notice.
            if (auto plane = zqstream::DecodePlane(packet.payload)) current.push_back(std::move(*plane));
        } else if (packet.name == "CNTRL" && packet.param == "START") {
            // Each CNTRL START closes the planes gathered since the previous one into a print, so
            // planes after the last START are never returned.
            prints.push_back(std::move(current));
            current.clear();
        }
    }
    return prints;
}


}  // namespace testsupport
