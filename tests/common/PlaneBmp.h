// A plane bitmap as the printer takes it: an 8-bit BMP with the identity
// grey palette, bottom row first, rows padded to four bytes (the padding
// filled with 0xEE so that a reader that forgets the stride shows it).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

inline constexpr int kPixelsPerMetre300 = 11811;
inline constexpr int kPixelsPerMetre600 = 23622;

// value(x, yFromTop) gives the pixels.
std::vector<uint8_t> PlaneBmp(int width, int height, const std::function<uint8_t(int x, int yFromTop)>& value,
                              int yPixelsPerMetre);

}  // namespace testsupport
