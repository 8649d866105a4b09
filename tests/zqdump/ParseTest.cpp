// Splitting a stream into packets, and the one-line description of each.
#include <gtest/gtest.h>

#include "CommandStream.h"
#include "StreamTestSupport.h"

using namespace zqtest;

namespace {

// The length is given so that the string keeps its trailing NUL, for 16 bytes in all: 14 digits,
// CR and NUL.
const Bytes kSysTime = B(std::string("20240131235959\r\0", 16));

zqstream::Stream ParseBytes(const Bytes& bytes) { return zqstream::Parse(bytes.data(), bytes.size()); }

TEST(StreamParse, SplitsHeaderOnlyAndPayloadPackets) {
    // Each header is 32 bytes, so the offsets run 0, 0 + 32 + 16 = 48, 48 + 32 + 8 = 88, and 88 +
    // 32 = 120.
    const Bytes stream = Join({Cmd("CNTRL", "SET_SYS_TIME", kSysTime),  // offset 0, 48 bytes
                               Cmd("IMAGE", "MULTICUT", B("00000002")),  // offset 48, 40 bytes
                               Cmd("CNTRL", "START"),                    // offset 88, header only
                               Cmd("CNTRL", nullptr)});                  // offset 120, blank parameter

    const auto parsed = ParseBytes(stream);

    EXPECT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.packets.size(), 4u);
    const auto& time = parsed.packets[0];
    EXPECT_EQ(time.offset, 0u);
    EXPECT_EQ(time.name, "CNTRL");
    EXPECT_EQ(time.param, "SET_SYS_TIME");
    EXPECT_EQ(time.lengthField, "00000016");
    EXPECT_EQ(time.payloadLength, 16);
    EXPECT_EQ(time.payload, kSysTime);

    EXPECT_EQ(parsed.packets[1].offset, 48u);
    EXPECT_EQ(parsed.packets[1].param, "MULTICUT");
    EXPECT_EQ(parsed.packets[1].payload, B("00000002"));

    const auto& start = parsed.packets[2];
    EXPECT_EQ(start.offset, 88u);
    EXPECT_EQ(start.param, "START");
    // A blank length field means the packet has no payload, unlike a length of zero.
    EXPECT_EQ(start.lengthField, "        ");
    EXPECT_FALSE(start.payloadLength.has_value());
    EXPECT_TRUE(start.payload.empty());

    EXPECT_EQ(parsed.packets[3].offset, 120u);
    // A null parameter comes back as an empty param.
    EXPECT_EQ(parsed.packets[3].param, "");
}

TEST(StreamParse, EmptyInputIsAnEmptyStream) {
    // A null pointer with size 0 must be accepted as no input at all.
    const auto parsed = zqstream::Parse(nullptr, 0);
    EXPECT_TRUE(parsed.packets.empty());
    EXPECT_EQ(parsed.error, "");
}

// Each stream starts with one good 48-byte packet, then goes wrong at offset
// 48: the good packet is kept and the error names the offset and the fault.
struct BrokenStream {
    // Used as the test's name through the printer below.
    const char* name;
    Bytes secondPacket;
    // This text only has to appear somewhere in the error.
    const char* fault;
};

Bytes Patched(Bytes packet, size_t at, const std::string& text) {
    // The text overwrites bytes in place, so at plus its length must stay inside the packet.
    std::copy(text.begin(), text.end(), packet.begin() + std::ptrdiff_t(at));
    return packet;
}

Bytes Cut(Bytes bytes, size_t drop) {
    // drop must not exceed the size.
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BrokenStream& c, std::ostream* os) { *os << c.name; }

class StreamParseFault : public testing::TestWithParam<BrokenStream> {};

TEST_P(StreamParseFault, KeepsGoodPacketsAndNamesTheOffset) {
    // The broken packet always follows the same 48-byte good packet, so every error must point at
    // offset 48.
    const auto parsed = ParseBytes(Join({Cmd("CNTRL", "SET_SYS_TIME", kSysTime), GetParam().secondPacket}));

    ASSERT_EQ(parsed.packets.size(), 1u);
    EXPECT_EQ(parsed.packets[0].param, "SET_SYS_TIME");
    // A match at position 0 of rfind means the error starts with this prefix.
    EXPECT_EQ(parsed.error.rfind("offset 48: ", 0), 0u) << parsed.error;
    EXPECT_NE(parsed.error.find(GetParam().fault), std::string::npos) << parsed.error;
}

// A 40-byte packet: a 32-byte header and an 8-byte payload.
Bytes Cutter() { return Cmd("CNTRL", "CUTTER", B("00000120")); }

// Each case breaks one thing. TruncatedPayload drops one payload byte, and TruncatedHeader leaves
// 20 of the 32 header bytes. BadMagic overwrites byte 1 of the leading pair, and the length cases
// rewrite the 8 bytes at offset 24. The name cases write into the bytes from offset 2, and
// BlankName blanks six of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamParseFault,
    testing::Values(BrokenStream{"TruncatedPayload", Cut(Cutter(), 1), "runs past the end"},
                    BrokenStream{"TruncatedHeader", Cut(Cmd("CNTRL", "START"), 12), "truncated header"},
                    BrokenStream{"BadMagic", Patched(Cutter(), 1, "Q"), "not ESC 'P'"},
                    BrokenStream{"NonDigitLength", Patched(Cutter(), 24, "0000001x"), "length field \"0000001x\""},
                    BrokenStream{"PartlyBlankLength", Patched(Cutter(), 24, "     008"), "length field"},
                    BrokenStream{"ControlByteInName", Patched(Cutter(), 3, "\x01"), "command name"},
                    BrokenStream{"BlankName", Patched(Cutter(), 2, "      "), "command name is blank"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Describe -------------------------------------------------------------

TEST(StreamDescribe, ListsOffsetFieldsAndEscapedTextPayload) {
    const auto parsed = ParseBytes(Join({Cmd("CNTRL", "SET_SYS_TIME", kSysTime), Cmd("CNTRL", "START")}));
    ASSERT_EQ(parsed.packets.size(), 2u);

    // The offset is right-aligned in ten columns, and the payload is quoted with CR and NUL
    // escaped.
    EXPECT_EQ(zqstream::Describe(parsed.packets[0]),
              R"(         0  CNTRL  SET_SYS_TIME     [00000016]  "20240131235959\r\0")");
    // The second packet starts at 48 and shows its blank length field in the brackets.
    EXPECT_EQ(zqstream::Describe(parsed.packets[1]), "        48  CNTRL  START            [        ]  no payload");
}

TEST(StreamDescribe, CutsLongPayloadsToOneLine) {
    const auto parsed = ParseBytes(Cmd("CNTRL", "BLOB", Bytes(300, 'a')));
    ASSERT_EQ(parsed.packets.size(), 1u);
    const std::string line = zqstream::Describe(parsed.packets[0]);
    // Only the first 64 payload bytes are quoted, followed by the full length.
    EXPECT_NE(line.find("\"" + std::string(64, 'a') + "\"... (300 bytes)"), std::string::npos) << line;
}

TEST(StreamDescribe, SummarisesPlaneBitmaps) {
    auto grey = [](int, int) { return uint8_t(128); };
    // A bitmap that is one byte short no longer matches the file size field in its header.
    const auto parsed = ParseBytes(Join({Cmd("IMAGE", "YPLANE", Bmp(5, 3, grey, kPpm600)),
                                         Cmd("IMAGE", "CPLANE", Bmp(5, 3, grey, kPpm300)),
                                         Cmd("IMAGE", "MPLANE", Cut(Bmp(5, 3, grey), 1))}));
    ASSERT_EQ(parsed.packets.size(), 3u);

    // The vertical resolution, 600 or 300 dpi, is what these summaries report as along.
    EXPECT_TRUE(zqstream::Describe(parsed.packets[0]).ends_with("]  BMP 5x3 8-bit, 600 dpi along"));
    EXPECT_TRUE(zqstream::Describe(parsed.packets[1]).ends_with("]  BMP 5x3 8-bit, 300 dpi along"));
    const std::string broken = zqstream::Describe(parsed.packets[2]);
    // A plane that does not decode is described by the decoder's error instead of a summary.
    EXPECT_NE(broken.find("bad plane: BMP file size"), std::string::npos) << broken;
}

}  // namespace
