// USB identity of the ZQ. The vendor ID is the maker's (our build
// constant); the ZQ is product 5 of that vendor.
#pragma once

#include <cstdint>

namespace UsbIds {
inline constexpr uint16_t kVendorId = 0x2F4B;  // KESTRAD SYSTEMS (build constant)
inline constexpr uint16_t kProductIdZQ = 5;
}  // namespace UsbIds
