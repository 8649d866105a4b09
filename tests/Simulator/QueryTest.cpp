// Queries and their replies, byte for byte, read the way the host reads
// them; the device ID; values that a hostile or broken printer could report.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SimulatorTestSupport.h"

using namespace simtest;
using zqsim::PrinterState;
using zqsim::SimulatedPrinter;

namespace {

// Every value different, so an answer taken from the wrong field shows.
PrinterState DistinctState() {
    PrinterState state;
    state.serial = "ZQ 000123";
    state.status = 1000;
    state.media = "PC310";
    state.mediaInitial = "MQTY0700";
    state.mediaRemain = "MQTY0650";
    state.mediaRemainHalf = "RQTY0003";
    state.mediaClass = "RFID0001";
    state.totalCount = "CL00001234";
    state.firmware = "1.53";
    return state;
}

struct QueryCase {
    const char* name;
    const char* param;  // null: blank
    const char* recorded;
    std::string reply;  // header and body, exactly
};

const QueryCase kQueries[] = {
    {"STATUS", nullptr, "STATUS", std::string("00000005") + "1000\r"},
    {"INFO", "SERIAL_NUMBER", "INFO SERIAL_NUMBER", std::string("00000010") + "ZQ 000123\r"},
    {"INFO", "MEDIA", "INFO MEDIA", std::string("00000006") + "PC310\r"},
    {"INFO", "MQTY_DEFAULT", "INFO MQTY_DEFAULT", std::string("00000009") + "MQTY0700\r"},
    {"INFO", "MQTY", "INFO MQTY", std::string("00000009") + "MQTY0650\r"},
    {"INFO", "RQTY", "INFO RQTY", std::string("00000009") + "RQTY0003\r"},
    {"INFO", "MEDIA_CLASS_RFID", "INFO MEDIA_CLASS_RFID", std::string("00000009") + "RFID0001\r"},
    {"INFO", "FVER", "INFO FVER", std::string("00000005") + "1.53\r"},
    {"MNT_RD", "COUNTER_LIFE", "MNT_RD COUNTER_LIFE", std::string("00000011") + "CL00001234\r"},
    // Questions the printer has no value for get an empty answer rather
    // than leaving the host to its timeout.
    {"INFO", "NO_SUCH_THING", "INFO NO_SUCH_THING", std::string("00000001") + "\r"},
    {"MNT_RD", "COUNTER_HEAD", "MNT_RD COUNTER_HEAD", std::string("00000001") + "\r"},
    {"STATUS", "NOW", "STATUS NOW", std::string("00000001") + "\r"},
};

TEST(Queries, EachIsAnsweredFromItsOwnValueAndRecorded) {
    SimulatedPrinter printer(DistinctState());
    std::vector<std::string> recorded;
    for (const QueryCase& c : kQueries) {
        SCOPED_TRACE(c.recorded);
        Write(printer, Query(c.name, c.param));
        EXPECT_EQ(printer.PendingReplyBytes(), c.reply.size());
        EXPECT_EQ(ReadAll(printer), c.reply);
        recorded.push_back(c.recorded);
    }
    EXPECT_EQ(printer.Queries(), recorded);
    EXPECT_TRUE(printer.Prints().empty());
    EXPECT_TRUE(printer.Problems().empty());
}

TEST(Queries, StatusFollowsSetStatus) {
    SimulatedPrinter printer;
    const std::pair<int, std::string> kCases[] = {
        {0, "000000020\r"}, {1, "000000021\r"}, {500, "00000004500\r"}, {2610, "000000052610\r"}, {-7, "00000003-7\r"}};
    for (const auto& [status, reply] : kCases) {
        printer.SetStatus(status);
        Write(printer, Query("STATUS"));
        EXPECT_EQ(ReadAll(printer), reply) << status;
    }
}

// The host reads 8 bytes, then as many as they announce; whatever the
// size of its reads, the bytes come out in order and nothing is left over.
TEST(Queries, RepliesComeOutInTheHostsReadSizes) {
    SimulatedPrinter printer(DistinctState());
    Write(printer, Query("INFO", "SERIAL_NUMBER"));
    const HostRead read = ReadLikeHost(printer);
    EXPECT_EQ(read.header, "00000010");
    EXPECT_EQ(read.body, "ZQ 000123\r");
    EXPECT_EQ(printer.PendingReplyBytes(), 0u);
    uint8_t byte = 0;
    EXPECT_EQ(printer.SendToHost(&byte, 1), 0u) << "nothing more to say";

    for (size_t capacity : {1u, 3u, 7u, 8u, 64u}) {
        Write(printer, Query("MNT_RD", "COUNTER_LIFE"));
        EXPECT_EQ(ReadAll(printer, capacity), std::string("00000011") + "CL00001234\r") << capacity;
    }
    EXPECT_EQ(printer.SendToHost(&byte, 0), 0u);
}

// A query written in pieces is answered once it is complete, and only then.
TEST(Queries, AnsweredWhenTheLastPieceArrives) {
    for (size_t piece : {1u, 5u, 31u}) {
        SimulatedPrinter printer(DistinctState());
        const Bytes query = Query("INFO", "FVER");
        for (size_t at = 0; at < query.size(); at += piece) {
            EXPECT_EQ(printer.PendingReplyBytes(), 0u) << "answered before the query was complete";
            printer.ReceiveFromHost(query.data() + at, std::min(piece, query.size() - at));
        }
        EXPECT_EQ(ReadAll(printer), std::string("00000005") + "1.53\r") << piece;
    }
}

// Whatever the printer reports goes out unchanged; making such values safe
// is the host's job, and these are the values to test it with.
TEST(Queries, HostileValuesAreSentAsTheyAre) {
    const std::string kValues[] = {
        "../../etc/passwd",
        "a/b",
        "..",
        std::string("nul\0in", 6),
        "tab\tbell\a\x7f",
        "line\nfeed",
        "carriage\rreturn",
        "\xff\xfe invalid UTF-8 \xc3",
        "space at end ",
        std::string(5000, 'X'),
        "",
    };
    for (const std::string& value : kValues) {
        PrinterState state;
        state.serial = value;
        state.firmware = value;
        SimulatedPrinter printer(state);
        char header[16];
        std::snprintf(header, sizeof header, "%08zu", value.size() + 1);
        const std::string reply = header + value + "\r";
        Write(printer, Query("INFO", "SERIAL_NUMBER"));
        EXPECT_EQ(ReadAll(printer), reply) << value.substr(0, 40);
        Write(printer, Query("INFO", "FVER"));
        EXPECT_EQ(ReadAll(printer), reply) << value.substr(0, 40);
    }
}

TEST(DeviceId, TwoByteBigEndianLengthCountsItself) {
    struct Case {
        std::string id;
        uint8_t high, low;
        size_t sent;  // ID bytes after the length
    };
    const Case kCases[] = {
        {"MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;CLS:PRINTER;", 0x00, 0x31, 47},
        {"", 0x00, 0x02, 0},
        {std::string(300, 'I'), 0x01, 0x2E, 300},
        {std::string(65533, 'I'), 0xFF, 0xFF, 65533},
        // Longer than the 16-bit field can count: cut to what it can.
        {std::string(70000, 'I'), 0xFF, 0xFF, 65533},
        {std::string("MDL:../\n\xff;", 10), 0x00, 0x0C, 10},
    };
    for (const Case& c : kCases) {
        PrinterState state;
        state.deviceId = c.id;
        const SimulatedPrinter printer(state);
        const std::vector<uint8_t> reply = printer.DeviceIdReply();
        ASSERT_EQ(reply.size(), c.sent + 2) << c.id.size();
        EXPECT_EQ(reply[0], c.high) << c.id.size();
        EXPECT_EQ(reply[1], c.low) << c.id.size();
        EXPECT_EQ(std::string(reply.begin() + 2, reply.end()), c.id.substr(0, c.sent));
    }
}

TEST(State, SetStateReplacesEveryValue) {
    SimulatedPrinter printer;
    PrinterState state = DistinctState();
    state.serial = "OTHER 1";
    printer.SetState(state);
    const PrinterState now = printer.State();
    EXPECT_EQ(now.serial, "OTHER 1");
    EXPECT_EQ(now.status, 1000);
    EXPECT_EQ(now.mediaRemainHalf, "RQTY0003");
    Write(printer, Query("INFO", "SERIAL_NUMBER"));
    EXPECT_EQ(ReadAll(printer), std::string("00000008") + "OTHER 1\r");
}

// The USB side and the test side run on different threads: every status
// reply must be whole and one of the values that were set.
TEST(State, StatusChangedFromAnotherThreadGivesWholeReplies) {
    PrinterState first;
    first.serial = "A";
    SimulatedPrinter printer(first);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            printer.SetStatus(i % 2 == 0 ? 0 : 1000);
            PrinterState state = printer.State();
            state.serial = i % 2 == 0 ? "A" : "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
            printer.SetState(state);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        Write(printer, Query("STATUS"));
        const std::string status = ReadAll(printer, 8);
        EXPECT_TRUE(status == "000000020\r" || status == "000000051000\r") << status;
        Write(printer, Query("INFO", "SERIAL_NUMBER"));
        const std::string serial = ReadAll(printer, 8);
        EXPECT_TRUE(serial == "00000002A\r" || serial == "00000037" + std::string(36, 'B') + "\r") << serial;
    }
    stop = true;
    changer.join();
}

}  // namespace
