#include "CacheFolder.h"

#include <cstdlib>

#include "InstalledPaths.h"

namespace CacheFolder {

std::string Path() {
    const char* overridden = std::getenv("ZQ_CACHE_FOLDER");
    if (overridden != nullptr && *overridden != '\0') return overridden;
    return InstalledPaths::kCacheFolder;
}

std::string PerJobFileName(const std::string& jobId) {
    if (jobId.empty() || jobId.find('/') != std::string::npos) return {};
    return "Print_" + jobId + ".log";
}

}  // namespace CacheFolder
