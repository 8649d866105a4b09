#include "PacketReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zqsim {

namespace {

constexpr size_t kNameOffset = 2, kNameSize = 6;
constexpr size_t kParamOffset = 8, kParamSize = 16;
constexpr size_t kLengthOffset = 24, kLengthSize = 8;
constexpr uint8_t kEsc = 0x1B;

// Space for a payload is taken up front only to this size: a plane is about
// 9.6 MB, and a length field that lies should not cost 100 MB before a
// single payload byte has arrived.
constexpr size_t kMaxReserve = size_t(32) << 20;

std::string TrimRight(const uint8_t* bytes, size_t size) {
    while (size > 0 && bytes[size - 1] == ' ') --size;
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string Hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Header text is printable ASCII written from the field's first byte. Bytes
// outside that range are what a lost packet boundary looks like: pixels or
// the middle of a value where a name should be.
std::string CheckTextField(const uint8_t* field, size_t size, const char* what, bool mayBeBlank) {
    for (size_t i = 0; i < size; ++i)
        if (field[i] < 0x20 || field[i] >= 0x7F)
            return std::string(what) + " holds the byte " + Hex(field[i]) + " at position " + std::to_string(i);
    const bool blank = TrimRight(field, size).empty();
    if (blank && !mayBeBlank) return std::string(what) + " is blank";
    if (!blank && field[0] == ' ') return std::string(what) + " does not start at its first byte";
    return {};
}

}  // namespace

std::string PacketReader::CheckHeader(const uint8_t* header) {
    if (header[0] != kEsc || header[1] != 'P')
        return "packet starts with " + Hex(header[0]) + " " + Hex(header[1]) + ", not ESC 'P'";
    if (std::string why = CheckTextField(header + kNameOffset, kNameSize, "command name", false); !why.empty())
        return why;
    if (std::string why = CheckTextField(header + kParamOffset, kParamSize, "parameter", true); !why.empty())
        return why;
    const uint8_t* field = header + kLengthOffset;
    const bool allSpaces = std::all_of(field, field + kLengthSize, [](uint8_t c) { return c == ' '; });
    const bool allDigits = std::all_of(field, field + kLengthSize, [](uint8_t c) { return c >= '0' && c <= '9'; });
    if (!allSpaces && !allDigits) {
        std::string shown;
        for (size_t i = 0; i < kLengthSize; ++i)
            shown += (field[i] >= 0x20 && field[i] < 0x7F) ? std::string(1, char(field[i])) : "<" + Hex(field[i]) + ">";
        return "length field \"" + shown + "\" is neither 8 digits nor 8 spaces";
    }
    return {};
}

// header_ holds a complete, well-formed header: the packet begins.
void PacketReader::StartPacket(std::vector<ReaderEvent>& events) {
    outOfStep_ = false;
    packet_ = CommandPacket{};
    packet_.offset = headerOffset_;
    packet_.name = TrimRight(header_.data() + kNameOffset, kNameSize);
    packet_.param = TrimRight(header_.data() + kParamOffset, kParamSize);
    packet_.hasPayload = header_[kLengthOffset] != ' ';
    size_t length = 0;
    if (packet_.hasPayload)
        for (size_t i = 0; i < kLengthSize; ++i) length = length * 10 + size_t(header_[kLengthOffset + i] - '0');
    header_.clear();

    if (length == 0) {
        events.push_back({std::move(packet_), {}});
        packet_ = CommandPacket{};
        return;
    }
    packet_.payload.reserve(std::min(length, kMaxReserve));
    payloadLeft_ = length;
    inPayload_ = true;
}

void PacketReader::Feed(const uint8_t* data, size_t length, std::vector<ReaderEvent>& events) {
    size_t i = 0;
    while (i < length) {
        if (inPayload_) {
            const size_t take = std::min(payloadLeft_, length - i);
            packet_.payload.insert(packet_.payload.end(), data + i, data + i + take);
            i += take;
            received_ += take;
            payloadLeft_ -= take;
            if (payloadLeft_ == 0) {
                inPayload_ = false;
                events.push_back({std::move(packet_), {}});
                packet_ = CommandPacket{};
            }
            continue;
        }

        if (header_.empty()) {
            // Every packet starts with ESC. Anything else here is out of
            // step: report it once, then skip to the next ESC.
            if (data[i] != kEsc) {
                if (!outOfStep_) {
                    events.push_back({{}, "byte " + std::to_string(received_) + ": " + Hex(data[i]) +
                                              " where a packet should start with ESC 'P'"});
                    outOfStep_ = true;
                }
                const void* esc = std::memchr(data + i, kEsc, length - i);
                const size_t junk = esc != nullptr ? size_t(static_cast<const uint8_t*>(esc) - (data + i)) : length - i;
                received_ += junk;
                i += junk;
                continue;
            }
            headerOffset_ = received_;
        }

        const size_t take = std::min(kHeaderSize - header_.size(), length - i);
        header_.insert(header_.end(), data + i, data + i + take);
        i += take;
        received_ += take;
        if (header_.size() < kHeaderSize) continue;

        const std::string why = CheckHeader(header_.data());
        if (why.empty()) {
            StartPacket(events);
            continue;
        }
        if (!outOfStep_) {
            events.push_back({{}, "byte " + std::to_string(headerOffset_) + ": malformed header: " + why});
            outOfStep_ = true;
        }
        // The next header may begin inside the 32 bytes just rejected: keep
        // everything from the next ESC on and go on collecting from there.
        const auto next = std::find(header_.begin() + 1, header_.end(), kEsc);
        const size_t drop = size_t(next - header_.begin());
        header_.erase(header_.begin(), next);
        headerOffset_ += drop;
    }
}

}  // namespace zqsim
