#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

ScopedCacheFolder::ScopedCacheFolder() { setenv("ZQ_CACHE_FOLDER", dir_.path().c_str(), 1); }

ScopedCacheFolder::~ScopedCacheFolder() { unsetenv("ZQ_CACHE_FOLDER"); }

void ScopedCacheFolder::WriteJobFile(const std::string& jobId, const std::string& mediaSize) const {
    dir_.Write("Print_" + jobId + ".log", "MEDIA_SIZE=\"" + mediaSize + "\"\n");
}

MemoryOutput::MemoryOutput() { file_ = open_memstream(&data_, &size_); }

MemoryOutput::~MemoryOutput() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
}

std::string MemoryOutput::Take() {
    std::fflush(file_);
    std::string taken(data_ != nullptr ? data_ + taken_ : "", size_ - taken_);
    taken_ = size_;
    return taken;
}

void WriteRaster(const std::string& path, const std::vector<RasterPageSpec>& pages) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (const auto& page : pages) {
        cups_page_header2_t header{};
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsBitsPerColor = 8;
        header.cupsBitsPerPixel = page.bitsPerPixel;
        header.cupsBytesPerLine = page.width * page.bitsPerPixel / 8;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        header.cupsColorSpace = page.colourSpace;
        header.cupsNumColors = page.bitsPerPixel / 8;
        header.NumCopies = page.copies;
        header.HWResolution[0] = 300;
        header.HWResolution[1] = 300;
        header.PageSize[0] = page.width * 72 / 300;
        header.PageSize[1] = page.height * 72 / 300;
        cupsRasterWriteHeader2(raster, &header);
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        const unsigned lines = std::min(page.linesWritten, page.height);
        for (unsigned y = 0; y < lines; ++y) {
            for (unsigned x = 0; x < page.width; ++x) {
                const uint32_t c = page.colour(x, y);
                if (page.bitsPerPixel == 24) {
                    line[x * 3] = static_cast<uint8_t>(c >> 16);
                    line[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
                    line[x * 3 + 2] = static_cast<uint8_t>(c);
                } else {
                    line[x] = static_cast<uint8_t>(c);
                }
            }
            cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine);
        }
    }
    cupsRasterClose(raster);
    ::close(fd);
}

std::vector<std::string> Summary(const zqstream::Stream& stream) {
    std::vector<std::string> lines;
    for (const auto& packet : stream.packets) {
        std::string line = packet.name + " " + packet.param;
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
            if (auto plane = zqstream::DecodePlane(packet.payload)) current.push_back(std::move(*plane));
        } else if (packet.name == "CNTRL" && packet.param == "START") {
            prints.push_back(std::move(current));
            current.clear();
        }
    }
    return prints;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace testsupport
