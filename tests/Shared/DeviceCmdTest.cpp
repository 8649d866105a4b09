#include "DeviceCmd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bytes(const DeviceCmd& cmd) { return std::string(reinterpret_cast<const char*>(cmd.buffer), cmd.length); }

TEST(DeviceCmd, HeaderOnlyPacketIs32BytesWithBlankLengthField) {
    DeviceCmd cmd("CNTRL", "START", -1, nullptr);
    ASSERT_EQ(cmd.length, 32);
    EXPECT_EQ(Bytes(cmd), std::string("\x1bP") + "CNTRL " + "START           " + "        ");
    // The two bytes after the packet are zero and never part of it.
    EXPECT_EQ(cmd.buffer[32], 0);
    EXPECT_EQ(cmd.buffer[33], 0);
    cmd.Free();
}

TEST(DeviceCmd, PayloadPacketCarriesLengthAndBytes) {
    DeviceCmd cmd("CNTRL", "BUFFCNTRL", 8, "00000001");
    ASSERT_EQ(cmd.length, 40);
    EXPECT_EQ(Bytes(cmd), std::string("\x1bP") + "CNTRL " + "BUFFCNTRL       " + "00000008" + "00000001");
    cmd.Free();

    // Payloads are copied as bytes, NULs included.
    const char binary[3] = {'\r', '\0', 'x'};
    DeviceCmd raw("A", "B", 3, binary);
    ASSERT_EQ(raw.length, 35);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.buffer) + 32, 3), std::string(binary, 3));
    raw.Free();
}

TEST(DeviceCmd, NameAndParameterLimits) {
    struct Case {
        const char* name;
        const char* param;
        int payloadLength;
        const char* payload;
        int result;
        int length;
    } cases[] = {
        {"ABCDEF", "P", -1, nullptr, 0, 32},                   // six characters fill the name field
        {"ABCDEFG", "P", -1, nullptr, 3, 0},                   // seven do not fit
        {"N", "0123456789ABCDEF", -1, nullptr, 0, 32},         // sixteen fill the parameter
        {"N", "0123456789ABCDEFG", -1, nullptr, 3, 0},         // seventeen do not fit
        {"N", nullptr, -1, nullptr, 0, 32},                    // header only: parameter may be absent
        {"N", nullptr, 4, "abcd", 3, 0},                       // a payload needs a parameter
        {"N", "P", 0, "abcd", 0, 32},                          // zero length: header only
        {"N", "P", 5, nullptr, 0, 32},                         // no payload bytes: header only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + (c.param ? c.param : "(null)"));
        DeviceCmd cmd;
        EXPECT_EQ(cmd.MakeCmd(c.name, c.param, c.payloadLength, c.payload), c.result);
        EXPECT_EQ(cmd.length, c.length);
        EXPECT_EQ(cmd.buffer == nullptr, c.length == 0);
        if (c.length == 32) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(cmd.buffer) + 24, 8), "        ");
            if (std::string(c.name) == "ABCDEF") {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(cmd.buffer) + 2, 7), "ABCDEFP");
            }
        }
        cmd.Free();
    }
}

TEST(DeviceCmd, RebuildingReplacesThePacketAndFreeEmpties) {
    DeviceCmd cmd("IMAGE", "MULTICUT", 8, "00000002");
    ASSERT_EQ(cmd.MakeCmd("CNTRL", "START", -1, nullptr), 0);
    EXPECT_EQ(cmd.length, 32);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cmd.buffer) + 2, 6), "CNTRL ");
    // A failed rebuild leaves the object empty, not holding the old packet.
    EXPECT_EQ(cmd.MakeCmd("TOOLONGNAME", nullptr, -1, nullptr), 3);
    EXPECT_EQ(cmd.buffer, nullptr);
    EXPECT_EQ(cmd.Free(), 0);
    EXPECT_EQ(cmd.length, 0);
}

TEST(DeviceCmd, FillHeaderMatchesBuiltPacket) {
    DeviceCmd built("IMAGE", "YPLANE", 4, "BMxx");
    uint8_t header[32];
    DeviceCmd::FillHeader(header, "IMAGE", "YPLANE", 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 32), Bytes(built).substr(0, 32));
    built.Free();
}

}  // namespace
