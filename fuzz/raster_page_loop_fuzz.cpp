// The raster filter's whole job with the input as its CUPS raster stream:
// page headers of any size, pages that end early, any number of pages and
// copies go through the real page loop, and the command stream goes to a
// null sink.
//
// The filter waits up to two minutes for the backend's per-job printer file.
// Here that file is in place before the first input, in a private cache
// folder named by ZQ_CACHE_FOLDER, and the filter's sleep is the no-op the
// tests use, so no input ever waits.
//
// A few bytes of header can ask for a page of up to 256 MB (which the filter
// accepts: that is a large print, not a fault), and each copy of a page is
// a print of its own. Such jobs take seconds to minutes whatever the bytes
// say, so an input whose printable pages exceed a pixel or print budget is
// passed over (and kept out of the corpus); the sizes beyond the budget run
// through the same arithmetic, which the filter's size limits keep far from
// overflow. Pages the filter refuses are never passed over.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cups/raster.h>

#include "FuzzSupport.h"
#include "RasterPage.h"
#include "WholeFilterRun.h"

namespace {

// Two jobs: upright two-up 6 x 4 pictures, and turned 4 x 6 pictures laid
// in half a turn. The input's length picks one, so that any mutation that
// adds or drops a byte moves between both ways of placing lines.
constexpr const char* kOptionSets[] = {
    "PageSize=153x102mmx2 KgpICM=None",
    "PageSize=102x153mm KgpICM=None KgpBorder=Enable com.apple.print.preset.Orientation..n.=2",
};

// Every page is resampled into the picture at its full size, so the page's
// pixels, not the print's, set an execution's cost: 65,536 (256 x 256, about
// three times the scaled print) keep both enlarging and shrinking in play.
constexpr uint64_t kPixelBudget = 1u << 16;  // per page
constexpr uint64_t kPrintBudget = 12;        // pictures of the whole job

// Reads the stream as the page loop does, up to its first refused page.
bool WithinBudget(const uint8_t* data, size_t size) {
    fuzzsupport::MemoryReader reader{data, size};
    cups_raster_t* raster = cupsRasterOpenIO(fuzzsupport::ReadMemory, &reader, CUPS_RASTER_READ);
    if (raster == nullptr) return true;
    bool within = true;
    uint64_t prints = 0;
    cups_page_header2_t header;
    std::string line;
    while (within && cupsRasterReadHeader2(raster, &header)) {
        if (!RasterPage::Refusal(header).empty()) break;
        prints += header.NumCopies;
        within = static_cast<uint64_t>(header.cupsWidth) * header.cupsHeight <= kPixelBudget && prints <= kPrintBudget;
        line.resize(header.cupsBytesPerLine);
        for (uint32_t y = 0; within && y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, reinterpret_cast<unsigned char*>(line.data()), header.cupsBytesPerLine) == 0)
                break;
        }
    }
    cupsRasterClose(raster);
    return within;
}

}  // namespace

// libcups allocates a line buffer as long as a compressed stream's header
// says (up to 4 GB) before it checks the header, and under the sanitizer
// every such buffer is mapped and its shadow written twice: an input with a
// long line costs milliseconds to a second and may trip libFuzzer's memory
// limit. Allocations above 64 MB fail here instead, as they may on a real
// machine, and libcups then refuses the header, as it must; lines between
// the filter's limit (60,000 bytes) and 64 MB still reach the filter's own
// refusal, and no page the filter accepts needs a buffer near that size.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=64"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::unsetenv("PPD");
    fuzzsupport::PrepareFilterJob("[PRINTER_INFO]\nMEDIA_SIZE=\"PC_6x4\"\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WithinBudget(data, size)) return -1;
    static fuzzsupport::MemoryFile raster("raster");
    raster.Set(data, size);

    fuzzsupport::RunWholeFilter(kOptionSets[size % 2], raster.Path().c_str());
    return 0;
}
