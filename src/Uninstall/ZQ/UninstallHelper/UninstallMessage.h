// The one request the uninstaller sends to its privileged helper, and the
// helper's one-boolean answer, as bytes on the helper's standard input and
// standard output.
//
// Every message is a frame:
//
//   "KZQU"      4 bytes  marks our messages
//   version     1 byte   kVersion
//   kind        1 byte   'R' request, 'A' answer
//   length      2 bytes  payload length, most significant byte first
//   payload     length bytes: "Uninstall" for the request, one byte 0 or 1
//                        for the answer
//
// A reader accepts exactly one frame of the expected kind and version whose
// length matches the bytes that follow, with nothing before or after it.
// The helper runs as root on whatever reaches its standard input, so anything
// else is refused rather than interpreted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace uninstall {

inline constexpr unsigned char kVersion = 1;
// No valid message is longer; a reader never needs more than this.
inline constexpr std::size_t kMaxMessageSize = 64;

std::string EncodeRequest();
// True for exactly one well-formed request.
bool IsRequest(std::string_view bytes);

std::string EncodeAnswer(bool ok);
// The answer's value, or none unless `bytes` is exactly one well-formed answer.
std::optional<bool> DecodeAnswer(std::string_view bytes);

}  // namespace uninstall
