// A CUPS raster page as the filter takes it: which pages it can print, and
// how their lines are laid into a page image (bottom-up rows of 3-byte
// pixels, each row padded to a multiple of 4 bytes).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <cups/raster.h>

namespace RasterPage {

// libcups declares the colour space and colour order as enums, but a page
// header carries any 32-bit value in them, and loading a value outside an
// enum's range as that enum is undefined. They are read as the numbers they
// are.
template <typename Field>
uint32_t FieldNumber(const Field& field) {
    static_assert(sizeof(Field) == sizeof(uint32_t));
    uint32_t value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// Largest page the filter accepts. The biggest print (6 x 8 in at 600 dpi)
// is 3688 x 4872 pixels, about 54 MB as a page image; these bounds leave
// room for any legitimate page while keeping every size computation far
// from overflow and the filter's memory use bounded.
inline constexpr uint32_t kMaxSide = 20000;
inline constexpr uint64_t kMaxImageBytes = 256ull << 20;

// Why the page cannot be printed, in words for the CUPS log; empty when it
// can: 8 bits per colour, chunky RGB, lines that hold every pixel without
// being absurdly long, and a page image of sane size.
std::string Refusal(const cups_page_header2_t& header);

// Row stride of the page image for a page `width` pixels wide.
size_t Stride(uint32_t width);

// Places raster line `index` (0 = first line read) into the page image. The
// first line read is the top of the page, which is the last row of a
// bottom-up image; halfTurn instead lays the page turned by 180 degrees.
void PlaceLine(uint8_t* image, uint32_t width, uint32_t height, uint32_t index, const uint8_t* line, bool halfTurn);

// The page image of a page whose header Refusal accepted: its lines read
// from the raster and placed by PlaceLine. A page whose raster ends early
// keeps its missing rows black. Null when memory runs out; otherwise the
// caller frees it with std::free. Reading stops between lines once *stop is
// set (the filter's cancel flag), leaving the rest black.
//
// The page loop reads every page through this, and so does the raster
// fuzz target, which drives the stream's headers and lines here millions of
// times without the image pipeline behind the page loop.
uint8_t* ReadImage(cups_raster_t* raster, const cups_page_header2_t& header, bool halfTurn,
                   const volatile sig_atomic_t* stop = nullptr);

}  // namespace RasterPage
