// Reading a ZQ command stream back: the packets one by one, and the 8-bit
// BMP pictures that the plane packets carry. The dump tool and the tests use
// it to look at exactly what was sent to the printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zqstream {

struct Packet {
    size_t offset = 0;                  // of the packet's first byte in the stream
    std::string name;                   // command name, trailing spaces removed
    std::string param;                  // parameter, trailing spaces removed
    std::string lengthField;            // the 8 characters as sent
    std::optional<int> payloadLength;   // none when the field is 8 spaces
    std::vector<uint8_t> payload;
};

struct Stream {
    std::vector<Packet> packets;
    std::string error;  // empty when the whole input was consumed as well-formed packets
};

// Splits a stream into packets. Stops at the first malformed header or a
// payload that runs past the end, and says where and why in `error`.
Stream Parse(const uint8_t* data, size_t size);
Stream ParseFile(const std::string& path);

// An 8-bit plane picture decoded from a plane packet's payload.
struct Plane {
    int width = 0;
    int height = 0;
    int stride = 0;
    int xPixelsPerMetre = 0;
    int yPixelsPerMetre = 0;
    std::vector<uint8_t> rows;  // height rows of `stride` bytes, bottom row first, as in the file
    uint8_t At(int x, int yFromTop) const { return rows[size_t(height - 1 - yFromTop) * stride + x]; }
};

// Checks every header field of the plane bitmap (sizes, offsets, grey
// palette) and decodes it; on a fault returns nothing and says why.
std::optional<Plane> DecodePlane(const std::vector<uint8_t>& payload, std::string* error = nullptr);

// PNG output: one grey plane, or the print as a person sees it, from the
// yellow, magenta and cyan planes (the values are light left on the paper:
// the cyan pass carries red, magenta green, yellow blue), in the print's own
// proportions: lines finer along the paper than across are averaged.
bool WriteGreyPng(const std::string& path, const Plane& plane, std::string* error = nullptr);
bool WritePrintPng(const std::string& path, const Plane& yellow, const Plane& magenta, const Plane& cyan,
                   std::string* error = nullptr);

// One line per packet: offset, name, parameter, length field and a short
// summary of the payload (text payloads shown, plane bitmaps described).
std::string Describe(const Packet& packet);

}  // namespace zqstream
