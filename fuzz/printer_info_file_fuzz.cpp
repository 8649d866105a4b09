// The filter's reader of the per-job printer file "Print_<job id>.log" that
// the backend writes into the (world-writable) cache folder: the input is
// the file's content. Values are asked for into buffers of several sizes,
// each inside a larger guarded one, so that a write past the size the
// reader was given shows even where the sanitizer cannot see it.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "PhotoPrinterDeviceZQ.h"
#include "PrinterInfoFile.h"

namespace {

constexpr const char* kJobId = "7";
constexpr const char* kKeys[] = {"MEDIA_SIZE=", "MEDIA_REMAIN_HALF=", "PRINTER_STATUS=", "=", ""};
constexpr int kSizes[] = {1, 2, 8, 128, 300};
constexpr char kGuard = '\xA5';

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string cache = fuzzsupport::TempFolder() + "/cache";
    ::mkdir(cache.c_str(), 0700);
    ::setenv("ZQ_CACHE_FOLDER", cache.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::WriteTempFile(std::string("cache/Print_") + kJobId + ".log", data, size);

    for (const char* key : kKeys) {
        for (const int outSize : kSizes) {
            char out[512];
            std::memset(out, kGuard, sizeof out);
            _GetValuePrInfoFile(key, kJobId, out, outSize);
            for (size_t i = static_cast<size_t>(outSize); i < sizeof out; ++i)
                if (out[i] != kGuard) fuzzsupport::Fail("write past the buffer's size");
            if (out[0] == kGuard) continue;  // untouched: no such key, or a value too long
            const void* end = std::memchr(out, '\0', static_cast<size_t>(outSize));
            if (end == nullptr) fuzzsupport::Fail("value without its terminator");
            if (std::memchr(out, '"', static_cast<size_t>(static_cast<const char*>(end) - out)) != nullptr ||
                std::memchr(out, '\n', static_cast<size_t>(static_cast<const char*>(end) - out)) != nullptr)
                fuzzsupport::Fail("quote or line end kept in a value");
        }
    }

    // What the filter decides from the file: one picture a sheet, or two.
    for (const char* options : {"PageSize=153x102mmx2", "PageSize=127x89mm"}) {
        cups_option_t* list = nullptr;
        const int count = cupsParseOptions(options, 0, &list);
        DeviceEntry_ZQ entry(fuzzsupport::NullSink());
        entry.SetMediaSize(count, list, nullptr);
        const int layout = entry.GetMultiLayoutNum(kJobId);
        if (layout != 1 && layout != 2) fuzzsupport::Fail("layout count");
        cupsFreeOptions(count, list);
    }
    return 0;
}
