// The filter's own PPD scanner: the input is the queue's PPD, and every
// default the filter ever looks up is asked for, plus a keyword too long
// to make a line prefix of.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "JobOptions.h"

namespace {

const std::string kOverlongKeyword(300, 'K');

const char* const kKeywords[] = {
    "PageSize", "Resolution", "KgpBorder", "KgpICM", "KgpSharpness", "KgpGamma", "KgpGammaR", "KgpGammaG",
    "KgpGammaB", "KgpBrightness", "KgpBrightnessR", "KgpBrightnessG", "KgpBrightnessB", "KgpContrast",
    "KgpContrastR", "KgpContrastG", "KgpContrastB", "KgpChroma", "KgpColorAdjustment", "KgpICCProfile",
    "Kgp2InchCut", "KgpOvercoatFinish", "KgpPrintRetry", "KgpPrintSpeed", "KgpDecurl", "",
    kOverlongKeyword.c_str(),
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::MemoryFile file("ppd");
    file.Set(data, size);

    ppdfile_s* ppd = wrappedPpdOpenFile(file.Path().c_str());
    for (const char* keyword : kKeywords) {
        const char* value = wrappedPpdFindDefChoice(ppd, keyword);
        if (value == nullptr) continue;
        // A choice is one word: not empty, no blank, within the handle.
        if (value != ppd->value) fuzzsupport::Fail("value outside the handle");
        const size_t length = ::strnlen(value, sizeof ppd->value);
        if (length == 0 || length >= sizeof ppd->value) fuzzsupport::Fail("value length");
        for (size_t i = 0; i < length; ++i)
            if (IsBlank(value[i])) fuzzsupport::Fail("blank inside a value");
        // Without job options the lookup rule gives the PPD's default.
        const std::string kept = value;
        const char* looked = _GetCupsValue(keyword, 0, nullptr, ppd);
        if (looked == nullptr || kept != looked) fuzzsupport::Fail("lookup disagrees with the scanner");
    }
    wrappedPpdClose(ppd);
    return 0;
}
