// Pages as clients send them, made into the page the filter prints.
//
// PWG and Apple raster documents reach the driver with the client's own page
// header: any size, resolution and colour space, 8 or 16 bits. The filter's
// print path (PrintAssembler) takes one kind of page only: a page image of
// 3-byte RGB pixels at the job's page size and resolution, laid out as
// RasterPage does (bottom-up rows, each padded to a multiple of 4 bytes).
// PageNormalizer converts a client page into that image line by line, so a
// page of any size costs the target page image and a few lines, never a copy
// of the client's page.
//
// The same placing rules (PlacePage) serve the PDF documents, which are drawn
// straight at the target size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <cups/raster.h>

namespace printerapp {

// IPP "print-scaling".
enum class PageScaling { kAuto, kAutoFit, kFill, kFit, kNone };

// The page the filter expects: its size in pixels at the job's resolution.
// The ZQ prints borderless only, so the whole target is printable.
// xDpi/yDpi give the target's physical size (width / xDpi inches); both must
// be set, since "none" and "auto" scaling and the page's orientation compare
// physical sizes.
struct PageTarget {
    uint32_t width = 0, height = 0;
    PageScaling scaling = PageScaling::kAuto;
    uint32_t xDpi = 0, yDpi = 0;
};

// Where a page lands on the target.
struct PagePlacement {
    // The page is turned a quarter turn counter-clockwise (its right side
    // becomes the top), because its orientation is not the target's.
    bool turned = false;
    // What "auto" and "auto-fit" came to: kFill, kFit or kNone.
    PageScaling scaling = PageScaling::kNone;
    // The page's size on the target in target pixels (after the turn), and
    // where its top-left corner lands (negative when the page is cropped).
    double width = 0, height = 0;
    int64_t left = 0, top = 0;
};

// Places a page of pageWidth x pageHeight units, at pageXRes x pageYRes units
// per inch (pixels and their dpi for a raster page, points and 72 for a PDF
// page), on the target as IPP's print-scaling says:
// - fill: scaled to cover the target, centred, the overflow cropped;
// - fit: scaled to fit inside it, centred, white around;
// - none: at its own physical size, centred (cropped or white around);
// - auto: fill when the page is larger than the target (the media is always
//   borderless), otherwise none; auto-fit: fit when larger, otherwise none.
// A landscape page on a portrait target (or the other way round) is turned
// first. A page or target without a size or resolution gets the default
// placement (width and height 0: nothing of it shows).
PagePlacement PlacePage(double pageWidth, double pageHeight, double pageXRes, double pageYRes,
                        const PageTarget& target);

class PageNormalizer {
public:
    // Why a client page cannot be printed, in words for the job's message;
    // empty when it can. Printed: 1 to 20000 pixels a side, grey (device or
    // sGray), black (inverted grey), RGB, sRGB, Adobe RGB or CMYK, 8 or 16
    // bits per colour (16-bit samples in the host's byte order, as libcups
    // hands them over), chunky pixels, lines of exactly the page's pixels,
    // and a resolution of 1 to 10000 dpi each way. 1-bit pages are refused:
    // PAPPL never passes a client's 1-bit header to the driver.
    static std::string Refusal(const cups_page_header2_t& client);

    // A page whose header Refusal refused, or a target without a sane size
    // (1 to 20000 pixels a side) or resolution, gives no image.
    PageNormalizer(const cups_page_header2_t& client, const PageTarget& target);
    ~PageNormalizer();
    PageNormalizer(const PageNormalizer&) = delete;
    PageNormalizer& operator=(const PageNormalizer&) = delete;

    // Line y (0 = top) of the client page, client.cupsBytesPerLine bytes.
    // Lines are taken in order only: a line at or before one already given,
    // or beyond the page, is ignored; lines never given print white.
    void AddLine(uint32_t y, const uint8_t* line);

    // The page image at the target size (RasterPage's layout, row padding
    // zero), std::malloc'ed: the caller frees it with std::free. Null when
    // memory ran out, the page or target was refused, or the image was
    // already taken.
    uint8_t* TakeImage();

    // Where the page went, for the job's log.
    const PagePlacement& Placement() const { return placement_; }

private:
    struct State;
    PagePlacement placement_;
    std::unique_ptr<State> state_;
};

}  // namespace printerapp
