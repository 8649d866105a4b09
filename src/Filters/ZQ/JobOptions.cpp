/*
 * Looks up job settings: the job's own options first, then "*Default<keyword>: value" lines
 * scanned straight from the PPD file. The handle holds the open file and one value buffer that
 * every lookup overwrites; each lookup rewinds the file, so lookups can come in any order.
 */
#include "JobOptions.h"

#include <cstdlib>
#include <cstring>

ppdfile_s* wrappedPpdOpenFile(const char* path) {
    if (path == nullptr) return nullptr;
    // calloc leaves value zeroed; the handle is returned even when fopen fails, so lookups then
    // give null, but the handle must still be closed.
    auto* ppd = static_cast<ppdfile_s*>(std::calloc(1, sizeof(ppdfile_s)));
    if (ppd == nullptr) return nullptr;
    ppd->file = std::fopen(path, "r");
    return ppd;
}

const char* wrappedPpdFindDefChoice(ppdfile_s* ppd, const char* keyword) {
    if (ppd == nullptr || keyword == nullptr || ppd->file == nullptr) return nullptr;
    std::rewind(ppd->file);

    char prefix[256];
    const int prefixLength = std::snprintf(prefix, sizeof prefix, "*Default%s: ", keyword);
    // A keyword too long for the prefix buffer finds nothing.
    if (prefixLength < 0 || prefixLength >= static_cast<int>(sizeof prefix)) return nullptr;

    // Lines are read in pieces of at most 255 characters; a piece matches only
    // when it begins with the prefix, so an overlong line elsewhere is harmless.
    char line[256];
    while (std::fgets(line, sizeof line, ppd->file) != nullptr) {
        if (std::strncmp(line, prefix, static_cast<size_t>(prefixLength)) != 0) continue;
        const char* p = line + prefixLength;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
        size_t n = 0;
        while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && p[n] != '\n' && p[n] != '\r' && p[n] != '\f' &&
               p[n] != '\v')
            ++n;
        if (n == 0) return nullptr;  // the prefix followed by nothing: no value to scan
        // A piece holds at most 255 characters, so n fits value with its terminator.
        std::memcpy(ppd->value, p, n);
        ppd->value[n] = '\0';
        return ppd->value;
    }
    return nullptr;
}

void wrappedPpdClose(ppdfile_s* ppd) {
    if (ppd == nullptr) return;
    if (ppd->file != nullptr) std::fclose(ppd->file);
    std::free(ppd);
}

const char* _GetCupsValue(const char* keyword, int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    if (const char* value = cupsGetOption(keyword, optionCount, options)) return value;
    // With no PageSize option, a job's "media" value (such as A4) wins over the PPD default.
    if (std::strcmp(keyword, "PageSize") == 0) {
        if (const char* media = cupsGetOption("media", optionCount, options)) return media;
    }
    return wrappedPpdFindDefChoice(ppd, keyword);
}
