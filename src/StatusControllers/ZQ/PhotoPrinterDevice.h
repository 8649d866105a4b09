// The reply of one printer transaction: an 8-digit body length, then the
// body, which ends with a carriage return. DeviceRecv holds it as read and
// decides whether it is acceptable; its effective data is the body up to
// that carriage return.
#pragma once

#include <cstdint>
#include <string>

#include "DeviceCmd.h"

class DeviceRecv {
public:
    static constexpr uint32_t kVariableLength = 0xFFFFFFFF;
    static constexpr int kVariableCapacity = 4096;
    static constexpr int kHeaderSize = 8;

    // length: body bytes the query expects, kVariableLength for any up to
    // 4,088, 0 for none. name: text the body must begin with (null: none).
    DeviceRecv(uint32_t length, const char* name);

    // Bytes the reply may occupy, header included.
    int GetBufferLength() const;
    // A fresh zero-filled buffer (two NULs beyond the capacity). 2 when
    // memory runs out, else 0.
    int Alloc();
    // Releases the buffer; owners call it on every path. Always 0.
    int Free();
    // 0 when the reply is acceptable, 3 otherwise.
    int CheckData() const;
    // The effective data, NUL-terminated, cut to fit outSize bytes with its
    // terminator. 3 when out is null, else 0.
    int GetEffectiveDataAsString(char* out, size_t outSize) const;

    uint8_t* buffer = nullptr;
    uint32_t expectedLength;
    std::string echoName;

private:
    // Offset of the first carriage return, else of the first NUL, within the
    // first `span` bytes; -1 when there is neither.
    int EndOfData(int span) const;
};
