// Small pieces the fuzz targets share: the input as a raster stream, a
// private temporary folder for the files a target hands to the code under
// test, and an in-memory file that such code can open by path.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// Stops the run the way libFuzzer reports a crash, with the input that broke
// an invariant of the code under test.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// The input as a stream for cupsRasterOpenIO: each read takes the next
// bytes, and the end of the input is the end of the stream.
struct MemoryReader {
    const uint8_t* data;
    size_t left;
};

inline ssize_t ReadMemory(void* context, unsigned char* buffer, size_t length) {
    auto* reader = static_cast<MemoryReader*>(context);
    const size_t n = length < reader->left ? length : reader->left;
    std::memcpy(buffer, reader->data, n);
    reader->data += n;
    reader->left -= n;
    return static_cast<ssize_t>(n);
}

// A folder under $TMPDIR (or /tmp) for the whole run, removed at a normal
// exit (scripts/fuzz.sh gives each run a TMPDIR of its own that it removes
// in any case). Targets create files in it only under fixed names, so it
// never grows.
inline const std::string& TempFolder() {
    // Never destroyed, so that the removal at exit can still name it.
    static const std::string* const path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zq-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) Fail("no temporary folder");
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(TempFolder(), ignored);
        });
        return made;
    }();
    return *path;
}

// Writes bytes as the whole content of a file of the temporary folder and
// returns its path.
inline std::string WriteTempFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = TempFolder() + "/" + name;
    // A fresh file each time: rewriting one in place makes some file
    // systems (ext4) flush it to disk on every close.
    ::unlink(path.c_str());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Fail("temporary file not writable");
    if (size > 0 && std::fwrite(data, 1, size, file) != size) Fail("temporary file not written");
    std::fclose(file);
    return path;
}

// An anonymous in-memory file whose content is replaced for every input;
// Path() names it for code that opens files by path (each open starts at
// the beginning).
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
        if (fd_ < 0) Fail("memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void Set(const uint8_t* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) Fail("ftruncate");
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) Fail("pwrite");
            done += static_cast<size_t>(n);
        }
    }
    int fd() const { return fd_; }
    const std::string& Path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// A stream that discards everything written to it.
inline FILE* NullSink() {
    static FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) Fail("/dev/null");
    return sink;
}

}  // namespace fuzzsupport
