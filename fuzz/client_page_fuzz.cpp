// What the printer application's driver receives from any IPP client: a PWG
// or Apple raster page header, which PAPPL passes on unchanged (any size,
// colour space, bit depth and resolution), and the page's lines. Every
// header goes through PageNormalizer::Refusal; every header, accepted or
// not, through a PageNormalizer onto a small target, with lines fed as the
// input says (in order, with gaps, some late), and the page image taken.
//
// Input layout (little-endian):
//   0  u32 cupsWidth        20  u32 cupsColorOrder
//   4  u32 cupsHeight       24  u32 HWResolution[0]
//   8  u32 cupsColorSpace   28  u32 HWResolution[1]
//  12  u32 cupsBitsPerColor 32  u32 cupsBytesPerLine
//  16  u32 cupsBitsPerPixel
//  36  u8 target width - 1 (mod 64), u8 target height - 1 (mod 64),
//      u8 scaling (mod 5), u8 target resolutions (two 2-bit picks of 72,
//      100, 300, 600 dpi), u8 line step - 1 (mod 4: gaps between lines),
//      u8 flags (bit 0: each line is followed by the one before it, late)
//  42  the pixels: each line takes the next cupsBytesPerLine bytes, going
//      round to the start of the pixels when they run out.
//
// Beyond the sanitizers, the target checks that an accepted page on a sane
// target always gives an image, that a refused one never does, and that no
// pixel is written into a row's padding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cups/raster.h>

#include "FuzzSupport.h"
#include "PageNormalizer.h"
#include "RasterPage.h"

namespace {

constexpr size_t kHeaderBytes = 42;
// Bytes of client lines fed per input: pages of thousands of long lines
// would make this a benchmark; what is fed beyond this is the same code.
constexpr size_t kFeedBudget = 64u << 10;
constexpr uint32_t kDpis[] = {72, 100, 300, 600};

uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

void CheckPadding(const uint8_t* image, const printerapp::PageTarget& target) {
    const size_t stride = RasterPage::Stride(target.width);
    const size_t pixels = static_cast<size_t>(target.width) * 3;
    for (uint32_t row = 0; row < target.height; ++row)
        for (size_t k = pixels; k < stride; ++k)
            if (image[row * stride + k] != 0) fuzzsupport::Fail("pixels written into a row's padding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) return 0;
    cups_page_header2_t client{};
    client.cupsWidth = U32(data);
    client.cupsHeight = U32(data + 4);
    const uint32_t space = U32(data + 8), order = U32(data + 20);
    std::memcpy(&client.cupsColorSpace, &space, 4);  // any value, as on the wire
    std::memcpy(&client.cupsColorOrder, &order, 4);
    client.cupsBitsPerColor = U32(data + 12);
    client.cupsBitsPerPixel = U32(data + 16);
    client.HWResolution[0] = U32(data + 24);
    client.HWResolution[1] = U32(data + 28);
    client.cupsBytesPerLine = U32(data + 32);

    printerapp::PageTarget target;
    target.width = data[36] % 64 + 1u;
    target.height = data[37] % 64 + 1u;
    target.scaling = static_cast<printerapp::PageScaling>(data[38] % 5);
    target.xDpi = kDpis[data[39] & 3];
    target.yDpi = kDpis[(data[39] >> 2) & 3];
    const uint32_t step = data[40] % 4 + 1u;
    const bool lateLines = (data[41] & 1) != 0;
    const uint8_t* pixels = data + kHeaderBytes;
    const size_t pixelBytes = size - kHeaderBytes;

    const bool accepted = printerapp::PageNormalizer::Refusal(client).empty();
    printerapp::PageNormalizer normalizer(client, target);
    if (accepted && pixelBytes > 0) {
        // Exactly one line long, so that reading beyond a line is caught.
        std::vector<uint8_t> line(client.cupsBytesPerLine);
        size_t from = 0, fed = 0;
        for (uint32_t y = 0; y < client.cupsHeight && fed < kFeedBudget; y += step) {
            for (size_t k = 0; k < line.size(); ++k) {
                line[k] = pixels[from];
                from = from + 1 == pixelBytes ? 0 : from + 1;
            }
            normalizer.AddLine(y, line.data());
            if (lateLines && y > 0) normalizer.AddLine(y - 1, line.data());
            fed += line.size();
        }
    } else if (!accepted) {
        // A refused page takes no line, whatever its header says of them.
        const uint8_t none[1] = {0};
        normalizer.AddLine(0, none);
    }

    uint8_t* image = normalizer.TakeImage();
    if (accepted && image == nullptr) fuzzsupport::Fail("no image for an accepted page on a small target");
    if (!accepted && image != nullptr) fuzzsupport::Fail("an image for a refused page");
    if (image != nullptr) {
        CheckPadding(image, target);
        if (normalizer.TakeImage() != nullptr) fuzzsupport::Fail("the image handed over twice");
    }
    std::free(image);
    return 0;
}
