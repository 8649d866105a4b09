/*
 * Checks the byte-level helpers the packet code relies on: _TextToInt reads a leading signed
 * decimal from exactly n bytes, and _StoreLE4 and _StoreLE2 write an integer's low byte first at
 * any address.
 */
#include "PacketFields.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(TextToInt, ReadsLeadingDecimalOfTheGivenBytes) {
    struct Case {
        const char* text;
        int n;
        int value;
    } cases[] = {
        {"00000012", 8, 12},
        {"0000001A", 8, 1},     // stops at the first non-digit
        {"00000012999", 8, 12}, // only n bytes count, no terminator needed
        {"  -42", 5, -42},
        {"XYZ", 3, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(_TextToInt(c.text, c.n), c.value) << c.text;

    // Static storage zeroes every byte after the '7', so the read stops there; a count of 511 is
    // accepted, while 512 or a negative count gives -1.
    static char big[600] = "7";
    EXPECT_EQ(_TextToInt(big, 511), 7);
    EXPECT_EQ(_TextToInt(big, 512), -1);
    EXPECT_EQ(_TextToInt(big, -1), -1);
}

TEST(StoreLittleEndian, WritesLowByteFirstAtAnyAlignment) {
    uint8_t bytes[8] = {};
    // 1088 is 0x440, so the low byte 0x40 comes first, then 0x04, then two zero bytes.
    _StoreLE4(bytes + 1, 1088);  // deliberately misaligned
    EXPECT_EQ(bytes[1], 0x40);
    EXPECT_EQ(bytes[2], 0x04);
    EXPECT_EQ(bytes[3], 0x00);
    EXPECT_EQ(bytes[4], 0x00);

    // In two's complement -2 is 0xFFFFFFFE, so 0xFE lands first and 0xFF last.
    _StoreLE4(bytes, -2);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[3], 0xFF);

    // The 0xAA in the third byte shows that _StoreLE2 writes two bytes and no more.
    uint8_t two[3] = {0, 0, 0xAA};
    _StoreLE2(two, 0x12345678);  // only the low 16 bits
    EXPECT_EQ(two[0], 0x78);
    EXPECT_EQ(two[1], 0x56);
    EXPECT_EQ(two[2], 0xAA);
}

}  // namespace
