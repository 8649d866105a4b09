// Each fault's effect on the reply bytes, how long faults last, and what
// happens to reply bytes the host leaves unread.
#include <gtest/gtest.h>

#include <cctype>

#include "SimulatorTestSupport.h"

using namespace simtest;
using zqsim::Faults;
using zqsim::PrinterState;
using zqsim::SimulatedPrinter;

namespace {

PrinterState Idle1000() {
    PrinterState state;
    state.status = 1000;
    state.serial = "ZQ 000123";
    state.firmware = "1.53";
    return state;
}

struct FaultCase {
    const char* what;
    Faults faults;
    std::string status;  // reply to STATUS, exactly
    std::string serial;  // reply to INFO SERIAL_NUMBER, exactly
    bool unplugs;
};

Faults With(void (*set)(Faults&)) {
    Faults faults;
    set(faults);
    return faults;
}

const FaultCase kFaults[] = {
    {"none", Faults{}, "00000005" "1000\r", "00000010" "ZQ 000123\r", false},
    {"noAnswer", With([](Faults& f) { f.noAnswer = true; }), "", "", false},
    {"malformedHeader", With([](Faults& f) { f.malformedHeader = true; }), "0000000A" "1000\r",
     "0000001A" "ZQ 000123\r", false},
    // More announced than sent: the host waits for bytes that never come.
    {"bodyLengthDelta +5", With([](Faults& f) { f.bodyLengthDelta = 5; }), "00000010" "1000\r",
     "00000015" "ZQ 000123\r", false},
    // Fewer announced than sent: the host stops short, the rest stays queued.
    {"bodyLengthDelta -3", With([](Faults& f) { f.bodyLengthDelta = -3; }), "00000002" "1000\r",
     "00000007" "ZQ 000123\r", false},
    {"bodyLengthDelta below zero", With([](Faults& f) { f.bodyLengthDelta = -100; }), "00000000" "1000\r",
     "00000000" "ZQ 000123\r", false},
    {"noCarriageReturn", With([](Faults& f) { f.noCarriageReturn = true; }), "00000004" "1000",
     "00000009" "ZQ 000123", false},
    // Exactly the host's fixed status size, with no carriage return in it;
    // other replies are not affected.
    {"statusUnreadable", With([](Faults& f) { f.statusUnreadable = true; }), "00000008" "00001000",
     "00000010" "ZQ 000123\r", false},
    {"unplugDuringReply", With([](Faults& f) { f.unplugDuringReply = true; }), "00000005", "00000010", true},
    {"noCarriageReturn and bodyLengthDelta +1",
     With([](Faults& f) {
         f.noCarriageReturn = true;
         f.bodyLengthDelta = 1;
     }),
     "00000005" "1000", "00000010" "ZQ 000123", false},
};

// Named in test output by what it is, not by its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

class FaultEffect : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultEffect, OnTheReplyBytes) {
    const FaultCase& c = GetParam();
    SimulatedPrinter printer(Idle1000());
    printer.SetFaults(c.faults);
    EXPECT_FALSE(printer.WantsUnplug());

    Write(printer, Query("STATUS"));
    EXPECT_EQ(ReadAll(printer), c.status);
    EXPECT_EQ(printer.WantsUnplug(), c.unplugs);
    // Faults last for every reply while they are set.
    Write(printer, Query("INFO", "SERIAL_NUMBER"));
    EXPECT_EQ(ReadAll(printer), c.serial);
    EXPECT_EQ(printer.WantsUnplug(), c.unplugs);
    // The queries were heard even when they were not answered.
    EXPECT_EQ(printer.Queries(), (std::vector<std::string>{"STATUS", "INFO SERIAL_NUMBER"}));

    // Switched off, the printer answers properly again, and a new set of
    // faults starts from a plugged-in printer.
    printer.SetFaults({});
    EXPECT_FALSE(printer.WantsUnplug());
    Write(printer, Query("STATUS"));
    EXPECT_EQ(ReadAll(printer), "00000005" "1000\r");
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultEffect, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

TEST(Faults, StatusUnreadableKeepsEightDigitsWhateverTheStatus) {
    SimulatedPrinter printer;
    printer.SetFaults(With([](Faults& f) { f.statusUnreadable = true; }));
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {0, "00000000"}, {2610, "00002610"}, {123456789, "23456789"}, {-5, "00000005"}}) {
        printer.SetStatus(status);
        Write(printer, Query("STATUS"));
        EXPECT_EQ(ReadAll(printer), "00000008" + body) << status;
    }
}

// Reply bytes the host did not read are dropped when the next command
// arrives, as the printer starts a new exchange; otherwise they would be
// taken for the header of the next reply.
TEST(StaleReplyBytes, DroppedByTheNextCommand) {
    struct Case {
        const char* what;
        Faults faults;
        size_t hostReads;  // bytes the host reads of the faulty reply
        size_t leftOver;
    };
    const Case kCases[] = {
        // The host reads 8 + 7 bytes and leaves the last 3.
        {"short announcement", With([](Faults& f) { f.bodyLengthDelta = -3; }), 15, 3},
        // The host refuses the header and reads nothing more.
        {"malformed header", With([](Faults& f) { f.malformedHeader = true; }), 8, 10},
        // The host does not read at all (e.g. it timed out on an earlier read).
        {"unread reply", Faults{}, 0, 18},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SimulatedPrinter printer(Idle1000());
        printer.SetFaults(c.faults);
        Write(printer, Query("INFO", "SERIAL_NUMBER"));
        std::vector<uint8_t> read(c.hostReads + 1);
        ASSERT_EQ(printer.SendToHost(read.data(), c.hostReads), c.hostReads);
        ASSERT_EQ(printer.PendingReplyBytes(), c.leftOver);
        printer.SetFaults({});

        // Half a command is not yet a command.
        const Bytes status = Query("STATUS");
        printer.ReceiveFromHost(status.data(), 20);
        EXPECT_EQ(printer.PendingReplyBytes(), c.leftOver);
        printer.ReceiveFromHost(status.data() + 20, status.size() - 20);
        const HostRead reply = ReadLikeHost(printer);
        EXPECT_EQ(reply.header, "00000005");
        EXPECT_EQ(reply.body, "1000\r");
        EXPECT_EQ(printer.PendingReplyBytes(), 0u);
    }
}

TEST(StaleReplyBytes, DroppedByAPrintPacketToo) {
    SimulatedPrinter printer(Idle1000());
    Write(printer, Query("INFO", "SERIAL_NUMBER"));
    ASSERT_EQ(printer.PendingReplyBytes(), 18u);
    Write(printer, Controls());
    EXPECT_EQ(printer.PendingReplyBytes(), 0u);
}

// Plugged into a bus that keeps unread replies in its pipe, the printer
// drops none of them: every command's reply stays, each ending with one
// empty read so that the bus can tell where one stops and the next starts.
TEST(StaleReplyBytes, KeptWhenTheBusKeepsThem) {
    SimulatedPrinter printer(Idle1000());
    printer.KeepUnreadReplies(true);
    Write(printer, Join({Query("STATUS"), Query("INFO", "SERIAL_NUMBER"), Controls(), Query("STATUS")}));
    EXPECT_EQ(printer.PendingReplyBytes(), 13u + 18u + 13u);
    for (const char* reply : {"000000051000\r", "00000010ZQ 000123\r", "000000051000\r", ""})
        EXPECT_EQ(ReadAll(printer, 7), reply);
}

// No answer at all leaves nothing queued, so the host's read finds nothing.
TEST(Faults, NoAnswerAlsoDropsAnEarlierUnreadReply) {
    SimulatedPrinter printer(Idle1000());
    Write(printer, Query("STATUS"));
    printer.SetFaults(With([](Faults& f) { f.noAnswer = true; }));
    Write(printer, Query("STATUS"));
    uint8_t buffer[8];
    EXPECT_EQ(printer.SendToHost(buffer, sizeof buffer), 0u);
}

}  // namespace
