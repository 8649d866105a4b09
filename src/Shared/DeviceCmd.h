// The printer command packet: a 32-byte header (ESC 'P', command name,
// parameter, payload length) followed by an optional payload. Everything the
// host says to a ZQ goes out in this form, from the filter on standard output
// and from the status daemon over USB, so both build it with this one class.
#pragma once

#include <cstdint>

class DeviceCmd {
public:
    enum Result { kOK = 0, kNoMemory = 2, kBadArgument = 3 };
    static constexpr int kHeaderSize = 32;
    static constexpr int kNameSize = 6;
    static constexpr int kParamSize = 16;
    static constexpr int kLengthFieldOffset = 24;
    static constexpr int kLengthFieldSize = 8;

    DeviceCmd() = default;
    // Builds the packet; on failure the object is simply empty.
    DeviceCmd(const char* name, const char* param, int payloadLength, const void* payload);

    // The owner releases the packet with Free() on every path: like the
    // printer's other buffers this class has no releasing destructor, so a
    // packet can be handed around as plain data.
    // Writes the 32-byte header alone into dst: for callers that build a
    // large payload in place behind it instead of having it copied.
    // payloadLength <= 0 gives the header of a packet without payload.
    static void FillHeader(uint8_t* dst, const char* name, const char* param, int payloadLength);

    int MakeCmd(const char* name, const char* param, int payloadLength, const void* payload);
    long Free();

    uint8_t* buffer = nullptr;  // length + 2 bytes; the two after the packet are 0x00
    int32_t length = 0;         // 32 + payload length; 0 when empty
};
