/*
 * Writes and checks the frames of the helper's two messages. Both kinds go through one framer and
 * one strict reader, and the request and answer functions only add their payload checks on top.
 */
#include "UninstallMessage.h"

namespace uninstall {

namespace {

constexpr std::string_view kMagic = "KZQU";
constexpr char kRequestKind = 'R';
constexpr char kAnswerKind = 'A';
constexpr std::string_view kRequestPayload = "Uninstall";
// Eight bytes: the four-byte magic, then the version, the kind and the two length bytes.
constexpr std::size_t kHeaderSize = kMagic.size() + 4;

std::string Frame(char kind, std::string_view payload) {
    std::string frame(kMagic);
    frame += static_cast<char>(kVersion);
    frame += kind;
    // Big-endian length: the 9-byte "Uninstall" payload gives 0x00 0x09, for a 17-byte frame.
    frame += static_cast<char>((payload.size() >> 8) & 0xFF);
    frame += static_cast<char>(payload.size() & 0xFF);
    frame += payload;
    return frame;
}

// The payload of `bytes` when it is exactly one frame of `kind`.
std::optional<std::string_view> Payload(std::string_view bytes, char kind) {
    // The size bounds come first, so the fixed header offsets below are always in range.
    if (bytes.size() < kHeaderSize || bytes.size() > kMaxMessageSize) return std::nullopt;
    if (bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
    if (static_cast<unsigned char>(bytes[4]) != kVersion || bytes[5] != kind) return std::nullopt;
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<unsigned char>(bytes[6])) << 8) | static_cast<unsigned char>(bytes[7]);
    // An exact match, so bytes that are missing or trailing make the whole frame fail.
    if (bytes.size() - kHeaderSize != length) return std::nullopt;
    return bytes.substr(kHeaderSize);
}

}  // namespace

std::string EncodeRequest() { return Frame(kRequestKind, kRequestPayload); }

bool IsRequest(std::string_view bytes) {
    const auto payload = Payload(bytes, kRequestKind);
    return payload && *payload == kRequestPayload;
}

std::string EncodeAnswer(bool ok) { return Frame(kAnswerKind, std::string(1, ok ? '\1' : '\0')); }

std::optional<bool> DecodeAnswer(std::string_view bytes) {
    const auto payload = Payload(bytes, kAnswerKind);
    if (!payload || payload->size() != 1) return std::nullopt;
    // Only the bytes 1 and 0 mean anything; any other byte is no answer.
    if ((*payload)[0] == '\1') return true;
    if ((*payload)[0] == '\0') return false;
    return std::nullopt;
}

}  // namespace uninstall
