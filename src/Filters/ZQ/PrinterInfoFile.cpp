#include "PrinterInfoFile.h"

#include <cstdio>
#include <cstring>

#include "CacheFolder.h"

namespace {
constexpr double kFirmwareVersion = 1.53;
}

int _GetFirmwVersion(long /*device*/, double* version) {
    if (version == nullptr) return 3;
    *version = kFirmwareVersion;
    return 0;
}

void ExtractValueFromFile(const std::string& path, const char* key, char* out, int outSize) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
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
