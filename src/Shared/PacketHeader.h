// Reading a command packet's 32-byte header back, for those that receive a
// command stream (the backend passing it on, the simulated printer, the
// dump tool): whether the bytes are a well-formed header, and its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PacketHeader {
    std::string name;   // trailing spaces removed
    std::string param;  // trailing spaces removed
    bool hasPayload = false;        // false when the length field is 8 spaces
    uint64_t payloadLength = 0;
};

inline constexpr size_t kPacketHeaderSize = 32;

// Why 32 bytes cannot be a packet header (ESC 'P'; a command name and a
// parameter of printable ASCII written from their first byte, the name not
// blank; a length of 8 digits or 8 spaces); empty when they can, and then
// *parsed, if given, is filled in. A header that fails is what a lost
// packet boundary looks like.
std::string CheckPacketHeader(const uint8_t* header, PacketHeader* parsed = nullptr);
