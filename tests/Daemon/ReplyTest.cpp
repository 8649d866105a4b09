/*
 * Checks one query transaction through DeviceIO. The 32-byte command is written and an 8-digit
 * decimal length header is read. Only if that header passes is the body read and checked. The
 * effective data (the body less its CR or CR LF and any echo name) is copied to a caller's buffer.
 * The file also checks how deviceWrite splits data into chunks and the codes that come back: 0 for
 * success, 1 for a read that timed out, and 3 for a rejected reply or bad arguments.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "DeviceTransaction.h"
#include "FakeInterface.h"
#include "PrinterQueries.h"

namespace {

// A reply as the printer sends it: 8-digit length, then the body.

struct ReadResult {
    // code is the result of DeviceIO. data is the effective data, copied out even when code is not
    // 0.
    int code;
    std::string data;
};

// One transaction of a query with expected length `length` on a given reply.
ReadResult Transact(uint32_t length, const std::string& replyBytes) {
    // Each call uses a new fake that answers only the command INFO X. recv and cmd are freed by
    // hand before returning.
    FakeInterface intf;
    intf.replies["INFO X"] = replyBytes;
    DeviceCmd cmd("INFO", "X", -1, nullptr);
    DeviceRecv recv(length, nullptr);
    ReadResult result{DeviceIO(&intf, &cmd, &recv), ""};
    char out[kQueryBufferSize];
    recv.GetEffectiveDataAsString(out, sizeof out);
    result.data = out;
    recv.Free();
    cmd.Free();
    return result;
}

// With kVariableLength the header may announce any length up to the buffer's capacity. A fixed
// length caps what it may announce.
TEST(Reply, HeaderAndBodyChecks) {
    const uint32_t kVar = DeviceRecv::kVariableLength;
    struct Case {
        const char* name;
        uint32_t length;
        std::string reply;
        int code;
        const char* data;
    } cases[] = {
        {"variable, text then CR LF", kVar, "00000005ABC\r\n", 0, "ABC"},
        {"variable, only a CR", kVar, Reply("\r"), 0, ""},
        {"eight zero digits", kVar, "00000000", 3, ""},
        {"a space in the header", kVar, "0000 005ABC\r\n", 3, ""},
        {"a letter in the header", kVar, "0000000AABC\r\n", 3, ""},
        {"a high byte in the header", kVar, std::string("0000000\x85", 8) + "ABC", 3, ""},
        {"more than the capacity", kVar, "00004089" + std::string(4089, 'x'), 3, ""},
        {"exactly the capacity without CR", kVar, "00004088" + std::string(4088, 'x'), 3, ""},
        {"fixed 8, 8 digits without CR", 8, "0000000812345678", 3, ""},
        {"fixed 8, 7 digits and CR", 8, "000000081234567\r", 0, "1234567"},
        {"fixed 8, shorter body without CR", 8, "00000003123", 0, "123"},
        {"fixed 8, announcing 9", 8, "00000009123456789", 3, ""},
        {"no reply at all: the read times out", kVar, "", 1, ""},
    };
    // The cases show the rules. The header must be eight ASCII digits giving a non-zero length
    // within the limit. A body that fills its whole limit must end in CR: with a fixed 8, 7 digits
    // and a CR pass, 8 digits fail, and a shorter 3-digit body without a CR passes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = Transact(c.length, c.reply);
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(r.data, c.data);
        }
    }
}

TEST(Reply, HeaderThatFailsIsNotFollowedByABodyRead) {
    FakeInterface intf;
    intf.replies["INFO X"] = "00000000";
    DeviceCmd cmd("INFO", "X", -1, nullptr);
    DeviceRecv recv(DeviceRecv::kVariableLength, nullptr);
    EXPECT_EQ(DeviceIO(&intf, &cmd, &recv), 3);
    // A single read after the write shows that the failed header ended the transaction before any
    // body read.
    EXPECT_EQ(intf.readsAfterWrite, 1);
    recv.Free();
    cmd.Free();
}

TEST(Reply, EffectiveDataIsCutToTheCallersBuffer) {
    const ReadResult r = Transact(DeviceRecv::kVariableLength, Reply(std::string(300, 'v') + "\r"));
    EXPECT_EQ(r.code, 0);
    // 300 bytes of data are cut to kQueryBufferSize - 1 characters, leaving room for the
    // terminator.
    EXPECT_EQ(r.data, std::string(kQueryBufferSize - 1, 'v'));
}

TEST(Reply, EchoNameMustBeginTheBody) {
    DeviceRecv recv(DeviceRecv::kVariableLength, "ECHO");
    ASSERT_EQ(recv.Alloc(), 0);
    // 00000009 announces "ECHOdata\r", which is 9 bytes. With the echo name ECHO, the effective
    // data is what follows the name, less the CR.
    std::memcpy(recv.buffer, "00000009ECHOdata\r", 17);
    EXPECT_EQ(recv.CheckData(), 0);
    char out[16];
    recv.GetEffectiveDataAsString(out, sizeof out);
    EXPECT_STREQ(out, "data");
    // Changing the name in place makes CheckData reject the same buffer with 3.
    std::memcpy(recv.buffer + 8, "ECHX", 4);
    EXPECT_EQ(recv.CheckData(), 3);
    recv.Free();
}

TEST(Transaction, WritesAreChunkedLikeThePrinterExpects) {
    struct Case {
        int length;
        std::vector<uint32_t> chunks;
    } cases[] = {
        {511, {511}},
        {512, {256, 256}},
        {600, {344, 256}},
        {70000, {65536, 4208, 256}},
        {1, {1}},
    };
    // The cases show the split. Data of 512 bytes or more sends its last 256 bytes as a chunk of
    // their own, and the rest in chunks of at most 65536: 70000 = 65536 + 4208 + 256. Anything
    // under 512 bytes goes in one chunk.
    for (const auto& c : cases) {
        FakeInterface intf;
        std::string data(c.length, 'd');
        EXPECT_EQ(deviceWrite(&intf, data.data(), c.length), 0);
        EXPECT_EQ(intf.writeChunks, c.chunks) << c.length;
    }
    FakeInterface intf;
    // A zero length and a null interface are each refused with 3.
    EXPECT_EQ(deviceWrite(&intf, "x", 0), 3);
    EXPECT_EQ(deviceWrite(nullptr, "x", 1), 3);
}

TEST(Transaction, TransfersThatFailOrCannotStart) {
    // failWrites makes the write fail, so GetStatus reports kStatusUnreadable even though a reply
    // is queued.
    FakeInterface timedOut;
    timedOut.failWrites = true;
    timedOut.replies["STATUS"] = Reply("0\r");
    EXPECT_EQ(GetStatus(&timedOut), kStatusUnreadable);
    EXPECT_EQ(timedOut.readsAfterWrite, 0);  // no reply awaited after a failed write

    FakeInterface dead;
    // With unstartable set, the transfer cannot begin. The string query returns -1 and clears the
    // old text in out.
    dead.unstartable = true;
    char out[kQueryBufferSize] = "old";
    EXPECT_EQ(GetFirmVersion(&dead, out), -1);
    EXPECT_STREQ(out, "");
}

}  // namespace
