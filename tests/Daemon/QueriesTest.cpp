/*
 * Checks the printer queries against a fake interface that records each command sent and each
 * write chunk, and answers from a table of canned replies keyed by command. Every query sends one
 * header-only packet. The tests then check how status codes map to message numbers, how serial
 * numbers are escaped or refused, and what the string queries return on empty, malformed or absent
 * replies.
 */
#include <gtest/gtest.h>

#include <string>

#include "DeviceCmd.h"
#include "FakeInterface.h"
#include "PrinterQueries.h"

namespace {


TEST(Queries, CommandPacketsAreHeaderOnly) {
    FakeInterface intf;
    char out[kQueryBufferSize];
    GetFirmVersion(&intf, out);
    GetStatus(&intf);
    GetSerialNo(&intf, out);
    GetMediaSize(&intf, out);
    GetMediaInitial(&intf, out);
    GetMediaRemain(&intf, out);
    GetMediaRemainHalf(&intf, out);
    GetMediaClass(&intf, out);
    GetTotalCount(&intf, out);
    EXPECT_EQ(intf.commands, (std::vector<std::string>{"INFO FVER", "STATUS", "INFO SERIAL_NUMBER", "INFO MEDIA",
                                                      "INFO MQTY_DEFAULT", "INFO MQTY", "INFO RQTY",
                                                      "INFO MEDIA_CLASS_RFID", "MNT_RD COUNTER_LIFE"}));
    // Nine queries give nine writes, each exactly one 32-byte header, so no query carries a
    // payload.
    EXPECT_EQ(intf.writeChunks, std::vector<uint32_t>(9, 32));

    // Byte for byte: ESC P, "INFO" and two spaces, "FVER" and twelve, eight blanks.
    DeviceCmd fver("INFO", "FVER", -1, nullptr);
    // The header adds up as 2 bytes of ESC P, the name padded to 6, the parameter padded to 16,
    // and an 8-character length field: 2 + 6 + 16 + 8 = 32. With -1 and a null payload, the length
    // field stays blank.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fver.buffer), 32),
              std::string("\x1bPINFO  FVER            ") + "        ");
    fver.Free();
}

TEST(Queries, StatusAndItsMessage) {
    struct Case {
        std::string reply;
        int status;
        int message;
    } cases[] = {
        {Reply("1000\r"), 1000, 100},   {Reply("0\r"), 0, 1},          {Reply("510\r"), 510, 4},
        {Reply("2610\r"), 2610, 207},   {Reply("7\r"), 7, -1},         {Reply("900\r"), 900, 5},
        {"0000000812345678", kStatusUnreadable, -1},  // fails the reply check
        {"", kStatusUnreadable, -1},                  // no answer
    };
    // Each case gets a fresh fake, so one reply cannot leak into the next. The message is checked
    // only for a status that was actually read.
    for (const auto& c : cases) {
        FakeInterface intf;
        intf.replies["STATUS"] = c.reply;
        EXPECT_EQ(GetStatus(&intf), c.status) << c.reply;
        if (c.status != kStatusUnreadable) {
            EXPECT_EQ(GetMessage(c.status), c.message) << c.status;
        }
    }
    // Status values not listed still map to a message: 99999 gives 6 and 3000 gives 210, while 7
    // gives -1.
    EXPECT_EQ(GetMessage(99999), 6);
    EXPECT_EQ(GetMessage(3000), 210);
}

TEST(Queries, SerialNumbers) {
    struct Case {
        std::string body;
        long result;
        const char* serial;
    } cases[] = {
        {"AB 12\r", 7, "AB%2012"},
        {"ZQ-000123_a.b\r", 13, "ZQ-000123_a.b"},
        {std::string(21, ' ') + "\r", 63, nullptr},  // 63 bytes escaped: just fits
        {std::string(22, ' ') + "\r", 0, ""},        // 66 bytes escaped: an empty serial
        {"\r", 0, ""},
        // Hostile or unusable serial numbers count as unread.
        {"../../etc\r", -1, ""},
        {"a/b\r", -1, ""},
        {"a..b\r", -1, ""},
        {"tab\there\r", -1, ""},
        {"line\nfeed\r", -1, ""},
        {"quote\"s\r", -1, ""},
        {"\xC3\xA9t\xC3\xA9\r", -1, ""},  // not plain ASCII
        {"\xFF\xFE\r", -1, ""},            // not even UTF-8
        {"a;rm -rf\r", -1, ""},
        {std::string(100, 'S') + "\r", 0, ""},  // too long to use: never cut into another serial
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        FakeInterface intf;
        intf.replies["INFO SERIAL_NUMBER"] = Reply(c.body);
        // The buffer starts as "stale" so that a query leaving it untouched would show. Cases with
        // a null expected serial check only the returned length.
        char out[kQueryBufferSize] = "stale";
        // The result is the escaped length: 0 for an empty or over-long serial, -1 for a refused
        // one. A space becomes %20, so 21 spaces take 63 bytes and still fit, while 22 take 66 and
        // give an empty serial.
        EXPECT_EQ(GetSerialNo(&intf, out), c.result);
        if (c.serial != nullptr) {
            EXPECT_STREQ(out, c.serial);
        }
    }
}

TEST(Queries, StringQueriesGiveTheEffectiveData) {
    FakeInterface intf;
    intf.replies["INFO MEDIA"] = Reply("PC310\r");
    intf.replies["INFO MQTY"] = Reply("\r");
    // "0000000X" fails the header check, so the counter query gives -1 and an empty string. A body
    // that is only a CR gives 0 and an empty string.
    intf.replies["MNT_RD COUNTER_LIFE"] = "0000000X";
    char out[kQueryBufferSize];
    EXPECT_EQ(GetMediaSize(&intf, out), 5);
    EXPECT_STREQ(out, "PC310");
    EXPECT_EQ(GetMediaRemain(&intf, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(GetTotalCount(&intf, out), -1);
    EXPECT_STREQ(out, "");
    // Either a null interface or a null output buffer is refused with -1.
    EXPECT_EQ(GetMediaSize(nullptr, out), -1);
    EXPECT_EQ(GetMediaSize(&intf, nullptr), -1);
}

}  // namespace
