/*
 * Builds command packets in a heap buffer that the object owns. MakeCmd first frees any earlier
 * packet, then checks its arguments and allocates header plus payload plus two zero bytes;
 * FillHeader writes the header, and the payload is copied in behind it. The constructor drops
 * MakeCmd's result, so a failed build leaves buffer null and length 0.
 */
#include "DeviceCmd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

DeviceCmd::DeviceCmd(const char* name, const char* param, int payloadLength, const void* payload) {
    (void)MakeCmd(name, param, payloadLength, payload);
}

void DeviceCmd::FillHeader(uint8_t* dst, const char* name, const char* param, int payloadLength) {
    // Every byte not written below stays a space: the padding of a short name or parameter, and
    // the whole length field of a packet without payload.
    std::memset(dst, ' ', kHeaderSize);
    dst[0] = 0x1B;
    dst[1] = 'P';
    std::memcpy(dst + 2, name, std::min(std::strlen(name), static_cast<size_t>(kNameSize)));
    if (param != nullptr) std::memcpy(dst + 8, param, std::min(std::strlen(param), static_cast<size_t>(kParamSize)));
    if (payloadLength > 0) {
        char digits[16];
        // A payload of 1234 bytes gives "00001234" in the eight bytes at offset 24.
        std::snprintf(digits, sizeof digits, "%08d", payloadLength);
        std::memcpy(dst + kLengthFieldOffset, digits, kLengthFieldSize);
    }
}

int DeviceCmd::MakeCmd(const char* name, const char* param, int payloadLength, const void* payload) {
    Free();

    // A positive length with a null payload counts as no payload, so the packet is the header
    // alone with a blank length field.
    const bool hasPayload = payloadLength > 0 && payload != nullptr;
    // The length field holds eight digits; anything longer cannot be framed.
    if (hasPayload && payloadLength > 99999999) return kBadArgument;
    // A 100-byte payload gives a total of 132.
    const int32_t total = hasPayload ? payloadLength + kHeaderSize : kHeaderSize;

    auto* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total) + 2));
    if (bytes == nullptr) return kNoMemory;
    bytes[total] = 0;
    bytes[total + 1] = 0;

    // Names and parameters that do not fit are refused, never cut.
    const bool fits = name != nullptr && std::strlen(name) <= kNameSize &&
                      (param == nullptr || std::strlen(param) <= kParamSize) && (!hasPayload || param != nullptr);
    // A packet with a payload must also have a parameter.
    if (!fits) {
        std::free(bytes);
        return kBadArgument;
    }
    FillHeader(bytes, name, param, hasPayload ? payloadLength : 0);
    if (hasPayload) std::memcpy(bytes + kHeaderSize, payload, static_cast<size_t>(payloadLength));

    buffer = bytes;
    length = total;
    return kOK;
}

// Returns 0 in every case, and may be called on an empty object because freeing a null pointer
// does nothing.
long DeviceCmd::Free() {
    std::free(buffer);
    buffer = nullptr;
    length = 0;
    return 0;
}
