/*
 * Converts decimal text fields to integers, and stores integers as little-endian bytes one byte at
 * a time.
 */
#include "PacketFields.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

int _TextToInt(const char* src, int n) {
    // A negative n turns into a large unsigned value and fails this test as well, so n bytes plus
    // the terminator always fit in scratch.
    if (static_cast<uint32_t>(n) > 511) return -1;
    char scratch[512];
    std::memcpy(scratch, src, static_cast<size_t>(n));
    scratch[n] = '\0';
    return std::atoi(scratch);
}

void _StoreLE2(void* dst, int value) {
    auto* p = static_cast<uint8_t*>(dst);
    const auto v = static_cast<uint32_t>(value);
    // A value of 0x1234 stores 0x34 and then 0x12.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void _StoreLE4(void* dst, int value) {
    auto* p = static_cast<uint8_t*>(dst);
    const auto v = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
