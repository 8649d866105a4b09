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

namespace {

// The length of the well-formed UTF-8 character at text[i], or 0 when the
// bytes there are not one.
size_t Utf8CharLength(const std::string& text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t codePoint;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        codePoint = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        codePoint = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        codePoint = c & 0x07;
    } else {
        return 0;
    }
    if (i + extra >= text.size()) return 0;  // the character runs past the end
    for (size_t k = 1; k <= extra; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return extra + 1;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8CharLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string ReplaceInvalidUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8CharLength(text, i);
        if (length == 0) {
            valid += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER, one per stray byte
            ++i;
        } else {
            valid.append(text, i, length);
            i += length;
        }
    }
    return valid;
}

std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return text.substr(0, cut);
}

size_t AnnouncedDeviceIdLength(const uint8_t* reply, size_t received) {
    if (reply == nullptr || received < 2) return 0;
    return (static_cast<size_t>(reply[0]) << 8) | reply[1];
}

std::optional<std::string> DeviceIdText(const uint8_t* reply, size_t received) {
    const size_t length = AnnouncedDeviceIdLength(reply, received);
    if (length < 3) return std::nullopt;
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
    while (start <= deviceId.size()) {
        size_t end = deviceId.find(';', start);
        if (end == std::string::npos) end = deviceId.size();
        const std::string element = deviceId.substr(start, end - start);
        for (const auto& key : kKeys) {
            if (StartsWithNoCase(element, key.key, key.length)) return Trim(element.substr(key.length));
            const std::string trimmed = Trim(element);
            // The element trimmed first; what follows the key is then taken as it is.
            if (StartsWithNoCase(trimmed, key.key, key.length)) return trimmed.substr(key.length);
        }
        start = end + 1;
    }
    return std::nullopt;
}
