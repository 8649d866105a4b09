// The filter's reading of the CUPS raster stream, without the image pipeline
// behind it: every page header goes through RasterPage::Refusal, and each
// accepted page of modest size has its lines read into the page image by
// RasterPage::ReadImage, the very function the page loop uses. That is the
// part of raster_page_loop_fuzz that the input's bytes decide, at thousands
// of executions a second instead of a few hundred (each print of the whole
// job writes megabytes of planes).
//
// The input's length picks the upright or the half-turned placing of lines,
// so that a mutation that adds or drops a byte moves between both.
//
// Beyond the sanitizers, the target checks what the filter relies on once a
// header is accepted: the page image's size stays within the bounds that
// keep the later arithmetic from overflow, the lines hold every pixel, and
// placing lines never writes into the padding at the end of a row.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cups/raster.h>

#include "FuzzSupport.h"
#include "RasterPage.h"

namespace {

// Pages beyond this many bytes of page image (all pages of an input
// together) are checked but not read: a few header bytes ask for up to
// 256 MB, and zeroing that per input would make this as slow as the whole
// job. The budget still holds a page of the largest side in either
// direction; reading lines does not depend on the size beyond the
// arithmetic that the checks bound.
constexpr uint64_t kReadBudget = 256u << 10;  // bytes of page image per input
constexpr int kMaxPages = 64;

void CheckAccepted(const cups_page_header2_t& header) {
    if (header.cupsWidth > RasterPage::kMaxSide || header.cupsHeight > RasterPage::kMaxSide)
        fuzzsupport::Fail("accepted page side beyond the limit");
    if (static_cast<uint64_t>(RasterPage::Stride(header.cupsWidth)) * header.cupsHeight > RasterPage::kMaxImageBytes)
        fuzzsupport::Fail("accepted page image beyond the limit");
    if (static_cast<uint64_t>(header.cupsBytesPerLine) < 3ull * header.cupsWidth)
        fuzzsupport::Fail("accepted lines too short for their pixels");
    if (static_cast<uint64_t>(header.cupsBytesPerLine) * header.cupsHeight > RasterPage::kMaxImageBytes)
        fuzzsupport::Fail("accepted raster beyond the limit");
}

// The bytes after each row's pixels pad it to a multiple of 4; the image
// was zeroed, and only pixels may be written.
void CheckPadding(const uint8_t* image, const cups_page_header2_t& header) {
    const size_t stride = RasterPage::Stride(header.cupsWidth);
    const size_t pixels = static_cast<size_t>(header.cupsWidth) * 3;
    if (stride < pixels || stride - pixels > 3 || stride % 4 != 0) fuzzsupport::Fail("row stride");
    for (uint32_t row = 0; row < header.cupsHeight; ++row) {
        const uint8_t* pad = image + row * stride + pixels;
        for (size_t k = 0; k < stride - pixels; ++k)
            if (pad[k] != 0) fuzzsupport::Fail("pixels written into a row's padding");
    }
}

}  // namespace

// libcups allocates (and the sanitizer poisons) a line buffer as long as the
// header says, up to 4 GB, before it checks the header; that alone made
// this target ten times slower. Our checks refuse lines beyond 60000 bytes,
// so allocations above 64 MB fail here: libcups then refuses the header
// itself, and the stream ends as it would at any unreadable header. How
// libcups fares with line buffers of up to 1 GB is left to
// raster_page_loop_fuzz.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=64"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool halfTurn = size % 2 == 1;
    fuzzsupport::MemoryReader reader{data, size};
    cups_raster_t* raster = cupsRasterOpenIO(fuzzsupport::ReadMemory, &reader, CUPS_RASTER_READ);
    if (raster == nullptr) return 0;

    uint64_t budget = kReadBudget;
    cups_page_header2_t header;
    for (int page = 0; page < kMaxPages && cupsRasterReadHeader2(raster, &header); ++page) {
        // The page loop stops at the first refused page.
        if (!RasterPage::Refusal(header).empty()) break;
        CheckAccepted(header);
        const uint64_t imageBytes = static_cast<uint64_t>(RasterPage::Stride(header.cupsWidth)) * header.cupsHeight;
        if (imageBytes > budget) break;
        budget -= imageBytes;

        uint8_t* image = RasterPage::ReadImage(raster, header, halfTurn);
        if (image == nullptr) fuzzsupport::Fail("no page image for a small page");
        CheckPadding(image, header);
        std::free(image);
    }
    cupsRasterClose(raster);
    return 0;
}
