/*
 * Sizes, allocates and checks the buffer for one printer reply, then extracts its effective data.
 * Alloc sizes the buffer through GetBufferLength, and deviceRead fills it. CheckData then accepts
 * or rejects the reply, and GetEffectiveDataAsString copies the body between the header plus echo
 * name and the terminator found by EndOfData.
 */
#include "PhotoPrinterDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "PacketFields.h"

DeviceRecv::DeviceRecv(uint32_t length, const char* name) : expectedLength(length), echoName(name ? name : "") {}

int DeviceRecv::GetBufferLength() const {
    if (expectedLength == kVariableLength) return kVariableCapacity;
    if (expectedLength == 0) return 0;
    // An 8-byte STATUS body gives 16 bytes, header included.
    return static_cast<int>(expectedLength) + kHeaderSize;
}

int DeviceRecv::Alloc() {
    Free();
    const int capacity = GetBufferLength();
    if (capacity == 0) return 0;
    // The zero fill plus two spare bytes means unread space reads as NUL, which EndOfData and
    // CheckData rely on.
    buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity) + 2, 1));
    return buffer == nullptr ? 2 : 0;
}

int DeviceRecv::Free() {
    std::free(buffer);
    buffer = nullptr;
    return 0;
}

int DeviceRecv::EndOfData(int span) const {
    if (buffer == nullptr) return -1;
    // A carriage return wins even when a NUL comes first: in "AB\0C\r" the result is 4, not 2.
    // Offsets count from the buffer start, header included.
    const void* cr = std::memchr(buffer, '\r', static_cast<size_t>(span));
    if (cr != nullptr) return static_cast<int>(static_cast<const uint8_t*>(cr) - buffer);
    const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(span));
    if (nul != nullptr) return static_cast<int>(static_cast<const uint8_t*>(nul) - buffer);
    return -1;
}

int DeviceRecv::CheckData() const {
    bool accepted;
    if (expectedLength == kVariableLength) {
        // A variable reply is accepted when a CR or NUL lies within the capacity; a null buffer
        // gives -1 and is rejected.
        accepted = EndOfData(kVariableCapacity) >= 0;
    } else {
        if (buffer == nullptr) return expectedLength == 0 ? 0 : 3;
        const int span = GetBufferLength();
        const int announced = _TextToInt(reinterpret_cast<const char*>(buffer), kHeaderSize);
        const bool hasCr = std::memchr(buffer, '\r', static_cast<size_t>(span)) != nullptr;
        // A fixed reply is accepted when the header matches the expected length and a CR is
        // present, as in "00000008" followed by a CR-ended body. When the header does not match, a
        // reply that expects no body is rejected outright.
        if (announced == static_cast<int>(expectedLength) && (expectedLength == 0 || hasCr)) {
            accepted = true;
        } else if (expectedLength == 0) {
            accepted = false;
        } else {
            // Otherwise any NUL within the span accepts it.
            accepted = std::memchr(buffer, '\0', static_cast<size_t>(span)) != nullptr;
        }
    }
    if (!accepted) return 3;
    if (echoName.empty()) return 0;
    if (buffer == nullptr || echoName.size() > static_cast<size_t>(GetBufferLength() - kHeaderSize)) return 3;
    return std::memcmp(buffer + kHeaderSize, echoName.data(), echoName.size()) == 0 ? 0 : 3;
}

int DeviceRecv::GetEffectiveDataAsString(char* out, size_t outSize) const {
    if (out == nullptr) return 3;
    if (outSize == 0) return 0;
    out[0] = '\0';
    if (expectedLength == 0 || buffer == nullptr) return 0;
    const int span = GetBufferLength();
    int end = EndOfData(span);
    if (end < 0) end = span;
    // The echo name is skipped, so with no name and a CR at offset 12, four bytes are copied.
    const int start = kHeaderSize + static_cast<int>(echoName.size());
    if (end - start < 1) return 0;
    // A reply may carry up to 4,087 bytes; callers' buffers are far smaller,
    // so the data is cut to fit rather than written past their end.
    const size_t length = std::min(static_cast<size_t>(end - start), outSize - 1);
    std::memcpy(out, buffer + start, length);
    out[length] = '\0';
    return 0;
}
