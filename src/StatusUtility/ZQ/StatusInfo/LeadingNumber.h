// Numbers in the printer information file are read the way a leading-number
// parse reads them (C's strtol, or a string's intValue): leading white space
// is skipped, an optional sign and the digits up to the first other
// character are taken, no digits give 0, and a value beyond the range gives
// the nearest limit. So "01000" is 1000, "1000abc" is 1000 and "abc" is 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace statusinfo {

int32_t ReadInt32(std::string_view text);
int64_t ReadInt64(std::string_view text);

}  // namespace statusinfo
