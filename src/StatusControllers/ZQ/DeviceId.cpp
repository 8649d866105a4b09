/*
 * Extracts the IEEE 1284 device ID text from a GET_DEVICE_ID reply and finds the model name in it.
 * DeviceIdText takes its length from AnnouncedDeviceIdLength. ModelFromDeviceId splits the ID at
 * each ';' and compares keys without regard to case, using the local trimming helpers.
 */
#include "DeviceId.h"

#include <algorithm>
#include <strings.h>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string Trim(const std::string& s) {
    size_t first = 0, last = s.size();
    while (first < last && IsSpace(s[first])) ++first;
    while (last > first && IsSpace(s[last - 1])) --last;
    return s.substr(first, last - first);
}

bool StartsWithNoCase(const std::string& text, const char* key, size_t keyLength) {
    return text.size() >= keyLength && ::strncasecmp(text.c_str(), key, keyLength) == 0;
}

}  // namespace

size_t AnnouncedDeviceIdLength(const uint8_t* reply, size_t received) {
    if (reply == nullptr || received < 2) return 0;
    // The bytes 0x01 0x02 give 258. The length counts these two bytes, so 0x00 0x0A announces 8
    // bytes of ID text.
    return (static_cast<size_t>(reply[0]) << 8) | reply[1];
}

std::optional<std::string> DeviceIdText(const uint8_t* reply, size_t received) {
    const size_t length = AnnouncedDeviceIdLength(reply, received);
    if (length < 3) return std::nullopt;
    // A reply announcing 10 bytes but delivering only 6 yields 4 characters of text.
    const size_t available = std::min(length, received);
    std::string text(reinterpret_cast<const char*>(reply) + 2, available > 2 ? available - 2 : 0);
    if (!IsValidUtf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> ModelFromDeviceId(const std::string& deviceId) {
    static constexpr struct {
        const char* key;
        size_t length;
    } kKeys[] = {{"MDL:", 4}, {"MODEL:", 6}};
    size_t start = 0;
    // The <= also visits the empty element after a trailing ';', and an empty ID is read as one
    // empty element.
    while (start <= deviceId.size()) {
        size_t end = deviceId.find(';', start);
        if (end == std::string::npos) end = deviceId.size();
        const std::string element = deviceId.substr(start, end - start);
        for (const auto& key : kKeys) {
            // An element that starts with the key has its value trimmed, so "MDL: X " gives "X".
            // MDL: is tried before MODEL: within each element.
            if (StartsWithNoCase(element, key.key, key.length)) return Trim(element.substr(key.length));
            const std::string trimmed = Trim(element);
            // The element trimmed first; what follows the key is then taken as it is.
            if (StartsWithNoCase(trimmed, key.key, key.length)) return trimmed.substr(key.length);
        }
        start = end + 1;
    }
    return std::nullopt;
}
