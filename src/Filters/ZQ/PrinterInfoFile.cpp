#include "PrinterInfoFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CacheFolder.h"

namespace {
constexpr double kFirmwareVersion = 1.53;
// The backend writes a line or two; anything longer is not its file.
constexpr long kMaxPerJobFileBytes = 64 * 1024;
}

int _GetFirmwVersion(long /*device*/, double* version) {
    if (version == nullptr) return 3;
    *version = kFirmwareVersion;
    return 0;
}

void ExtractValueFromFile(const std::string& path, const char* key, char* out, int outSize) {
    // The file lies in a folder every user may write to, and the filter reads
    // it for any user's job: only a plain file is read, never through a link
    // (which could show the filter's view of another file), never a FIFO or
    // device (which could hold the job for ever), and no more of it than a
    // per-job file ever holds.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) {
        ::close(fd);
        return;
    }
    char line[256];
    long consumed = 0;
    while (consumed < kMaxPerJobFileBytes && std::fgets(line, sizeof line, file) != nullptr) {
        consumed += static_cast<long>(std::strlen(line));
        const char* found = std::strstr(line, key);
        if (found == nullptr) continue;
        std::string value;
        for (const char* p = found + std::strlen(key); *p != '\0'; ++p) {
            if (*p != '"' && *p != '\n') value += *p;
        }
        if (out != nullptr && static_cast<int>(value.size()) < outSize) {
            std::memcpy(out, value.c_str(), value.size() + 1);
        }
        break;
    }
    std::fclose(file);
}

int _GetValuePrInfoFile(const char* key, const char* jobId, char* out, int outSize) {
    if (jobId == nullptr) return 0;
    const std::string name = CacheFolder::PerJobFileName(jobId);
    if (name.empty()) return 0;
    ExtractValueFromFile(CacheFolder::Path() + "/" + name, key, out, outSize);
    return 0;
}
