/*
 * Checks a received 32-byte header field by field, at the offsets where DeviceCmd writes them, and
 * returns the first problem found as readable text. It decodes the fields only after every check
 * has passed. The helpers exist to produce those messages: each bad byte is shown in hex with its
 * position.
 */
#include "PacketHeader.h"

#include <algorithm>
#include <cstdio>

#include "DeviceCmd.h"

namespace {

std::string TrimRight(const uint8_t* bytes, size_t size) {
    while (size > 0 && bytes[size - 1] == ' ') --size;
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string Hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

bool Printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// Every byte of the field must be printable ASCII. Trailing spaces are padding, so a field that is
// all spaces counts as blank, and a blank field is accepted only when mayBeBlank is set.
std::string CheckTextField(const uint8_t* field, size_t size, const char* what, bool mayBeBlank) {
    for (size_t i = 0; i < size; ++i)
        if (!Printable(field[i]))
            return std::string(what) + " holds the byte " + Hex(field[i]) + " at position " + std::to_string(i);
    const bool blank = TrimRight(field, size).empty();
    if (blank && !mayBeBlank) return std::string(what) + " is blank";
    // DeviceCmd copies text into a field starting at its first byte, so a leading space before
    // other text means the bytes are misaligned.
    if (!blank && field[0] == ' ') return std::string(what) + " does not start at its first byte";
    return {};
}

}  // namespace

std::string CheckPacketHeader(const uint8_t* header, PacketHeader* parsed) {
    if (header[0] != 0x1B || header[1] != 'P')
        return "packet starts with " + Hex(header[0]) + " " + Hex(header[1]) + ", not ESC 'P'";
    constexpr size_t kName = 2, kParam = 8, kLength = DeviceCmd::kLengthFieldOffset;
    constexpr size_t kLengthSize = DeviceCmd::kLengthFieldSize;
    if (std::string why = CheckTextField(header + kName, DeviceCmd::kNameSize, "command name", false); !why.empty())
        return why;
    if (std::string why = CheckTextField(header + kParam, DeviceCmd::kParamSize, "parameter", true); !why.empty())
        return why;
    const uint8_t* field = header + kLength;
    // Eight spaces mean the packet has no payload. A mixed field such as "0000 123" matches
    // neither test and is rejected.
    const bool spaces = std::all_of(field, field + kLengthSize, [](uint8_t c) { return c == ' '; });
    const bool digits = std::all_of(field, field + kLengthSize, [](uint8_t c) { return c >= '0' && c <= '9'; });
    if (!spaces && !digits) {
        std::string shown;
        for (size_t i = 0; i < kLengthSize; ++i)
            shown += Printable(field[i]) ? std::string(1, char(field[i])) : "<" + Hex(field[i]) + ">";
        return "length field \"" + shown + "\" is neither 8 digits nor 8 spaces";
    }
    if (parsed != nullptr) {
        parsed->name = TrimRight(header + kName, DeviceCmd::kNameSize);
        parsed->param = TrimRight(header + kParam, DeviceCmd::kParamSize);
        parsed->hasPayload = digits;
        parsed->payloadLength = 0;
        if (digits)
            for (size_t i = 0; i < kLengthSize; ++i) parsed->payloadLength = parsed->payloadLength * 10 + (field[i] - '0');
    }
    return {};
}
