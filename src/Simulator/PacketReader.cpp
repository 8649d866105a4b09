#include "PacketReader.h"

#include "PacketHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zqsim {

namespace {

constexpr uint8_t kEsc = 0x1B;

// Space for a payload is taken up front only to this size: a plane is about
// 9.6 MB, and a length field that lies should not cost 100 MB before a
// single payload byte has arrived.
constexpr size_t kMaxReserve = size_t(32) << 20;

std::string Hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

}  // namespace

std::string PacketReader::CheckHeader(const uint8_t* header) { return CheckPacketHeader(header); }

// header_ holds a complete, well-formed header: the packet begins.
void PacketReader::StartPacket(std::vector<ReaderEvent>& events) {
    outOfStep_ = false;
    packet_ = CommandPacket{};
    packet_.offset = headerOffset_;
    PacketHeader fields;
    CheckPacketHeader(header_.data(), &fields);
    packet_.name = fields.name;
    packet_.param = fields.param;
    packet_.hasPayload = fields.hasPayload;
    const size_t length = static_cast<size_t>(fields.payloadLength);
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
