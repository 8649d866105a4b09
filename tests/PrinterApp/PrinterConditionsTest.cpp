// The printer application's status model: what each ZQ status code means to
// IPP clients and to the queue, the loaded media, the ribbon level, the
// numbers in the printer's replies, and snapshots read from a simulated ZQ
// in the test's own process.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "InProcessBus.h"
#include "PrinterConditions.h"
#include "SimulatedPrinter.h"
#include "UsbIds.h"

namespace {

using Keywords = std::vector<std::string>;

// ---- Status codes

struct StatusCase {
    // The raw ZQ status code handed to ConditionsOfStatus.
    int status;
    // The single condition expected; it is compared with the whole bit mask, so no other bit may
    // be set for a bare status.
    Condition condition;
    // The expected CanPrint verdict; codes nobody knows still leave it true so the queue keeps
    // going.
    bool canPrint;
    // The IPP printer-state-reasons keywords expected, empty where nothing is reported, as for
    // idle, printing, cooling and standby.
    Keywords reasons;
};

// Lets gtest name each generated case by its status code in test names and failure messages.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << "status " << c.status; }

class StatusMeaning : public testing::TestWithParam<StatusCase> {};

// Checks that a status alone keeps its code in the result and gives the print verdict and reason
// keywords that go with its condition.
TEST_P(StatusMeaning, GivesOneConditionTheQueueAndClientsActOn) {
    const StatusCase& c = GetParam();
    const PrinterConditions conditions = ConditionsOfStatus(c.status);
    EXPECT_EQ(conditions.bits, static_cast<uint32_t>(c.condition));
    EXPECT_EQ(conditions.code, c.status);
    EXPECT_EQ(CanPrint(conditions), c.canPrint);
    EXPECT_EQ(StateReasonKeywords(conditions), c.reasons);
}

// The table pins the edges of each range: 2 sits next to 1 (printing) but is unknown, and 1999 and
// 3001 are unknown while 2000 and 3000 are system errors.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, StatusMeaning,
    testing::Values(StatusCase{0, Condition::kIdle, true, {}}, StatusCase{1, Condition::kPrinting, true, {}},
                    StatusCase{500, Condition::kCooling, true, {}}, StatusCase{510, Condition::kCooling, true, {}},
                    StatusCase{900, Condition::kStandby, true, {}},
                    StatusCase{1000, Condition::kCoverOpen, false, {"cover-open"}},
                    StatusCase{1010, Condition::kScrapBoxMissing, false, {"other"}},
                    StatusCase{1100, Condition::kMediaEmpty, false, {"media-empty"}},
                    StatusCase{1200, Condition::kRibbonEmpty, false, {"marker-supply-empty"}},
                    StatusCase{1300, Condition::kMediaJam, false, {"media-jam"}},
                    StatusCase{1400, Condition::kRibbonError, false, {"other"}},
                    StatusCase{1500, Condition::kMediaError, false, {"other"}},
                    StatusCase{1600, Condition::kSystemError, false, {"other"}},
                    StatusCase{2000, Condition::kSystemError, false, {"other"}},
                    StatusCase{2610, Condition::kSystemError, false, {"other"}},
                    StatusCase{3000, Condition::kSystemError, false, {"other"}},
                    StatusCase{99999, Condition::kOffline, false, {"offline"}},
                    // Codes the ZQ is not known to report are said, but do not stop the queue.
                    StatusCase{2, Condition::kUnknownStatus, true, {"other"}},
                    StatusCase{1999, Condition::kUnknownStatus, true, {"other"}},
                    StatusCase{3001, Condition::kUnknownStatus, true, {"other"}},
                    StatusCase{-1, Condition::kUnknownStatus, true, {"other"}}));

// The system error text carries the code it was given, and status 0 reads just "ready".
TEST(Describe, NamesTheSystemErrorByItsCodeAndReadyOnlyAlone) {
    EXPECT_EQ(Describe(ConditionsOfStatus(2100)),
              "system error 2100 (switch the printer off and on; if it stays, call service)");
    EXPECT_EQ(Describe(ConditionsOfStatus(0)), "ready");
    // Fields are reachable, status 0, media code 999 (a code MediaOfCode has no size for), 700
    // initial and 650 remaining; the media complaint replaces "ready" though the status is idle.
    PrinterSnapshot noPaper{true, 0, 999, 700, 650, 1, "", ""};
    EXPECT_EQ(Describe(ConditionsOf(noPaper)), "no usable paper and ribbon loaded");
}

// ---- Snapshots: status plus media and ribbon

struct SnapshotCase {
    const char* name;
    PrinterSnapshot snapshot;
    // A bit mask rather than one condition, since a snapshot can add media and ribbon bits to the
    // status's own.
    uint32_t conditions;
    bool canPrint;
    Keywords reasons;
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class SnapshotMeaning : public testing::TestWithParam<SnapshotCase> {};

// ConditionsOf starts from the status's meaning and adds what the media code and ribbon counts
// say.
TEST_P(SnapshotMeaning, AddsWhatTheMediaAndRibbonSay) {
    const SnapshotCase& c = GetParam();
    const PrinterConditions conditions = ConditionsOf(c.snapshot);
    EXPECT_EQ(conditions.bits, c.conditions);
    EXPECT_EQ(CanPrint(conditions), c.canPrint);
    EXPECT_EQ(StateReasonKeywords(conditions), c.reasons);
}

// constexpr so the expected masks can be built inside the case table.
constexpr uint32_t Bits(Condition a) { return static_cast<uint32_t>(a); }
constexpr uint32_t Bits(Condition a, Condition b) { return Bits(a) | Bits(b); }

// In the two offline cases a remaining count of 3 of 700 would be low, yet only offline is
// expected: being offline drops every other bit. "Paper out with no usable media" sets two bits
// but gives one media-empty keyword.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotMeaning,
    testing::Values(
        SnapshotCase{"ready", {true, 0, 310, 700, 650, 10, "", ""}, Bits(Condition::kIdle), true, {}},
        // An unreachable printer is offline, whatever it said before.
        SnapshotCase{"unreachable", {false, 0, 999, 700, 3, 10, "", ""}, Bits(Condition::kOffline), false, {"offline"}},
        SnapshotCase{"printer reports offline",
                     {true, 99999, 999, 700, 3, 10, "", ""},
                     Bits(Condition::kOffline),
                     false,
                     {"offline"}},
        SnapshotCase{"no usable media",
                     {true, 0, 999, 700, 650, 10, "", ""},
                     Bits(Condition::kIdle, Condition::kNoUsableMedia),
                     false,
                     {"media-empty"}},
        SnapshotCase{"media not read", {true, 0, -1, 700, 650, 10, "", ""},
                     Bits(Condition::kIdle, Condition::kNoUsableMedia), false, {"media-empty"}},
        // 69 of 700 is 9.857 %: low; 70 of 700 is 10 %: not yet.
        SnapshotCase{"ribbon low",
                     {true, 1, 301, 700, 69, 10, "", ""},
                     Bits(Condition::kPrinting, Condition::kRibbonLow),
                     true,
                     {"marker-supply-low"}},
        SnapshotCase{"ribbon at the threshold", {true, 1, 301, 700, 70, 10, "", ""}, Bits(Condition::kPrinting), true, {}},
        SnapshotCase{"ribbon end is empty, not low",
                     {true, 1200, 310, 700, 0, 10, "", ""},
                     Bits(Condition::kRibbonEmpty),
                     false,
                     {"marker-supply-empty"}},
        SnapshotCase{"ribbon level unknown", {true, 0, 310, 0, 0, 10, "", ""}, Bits(Condition::kIdle), true, {}},
        SnapshotCase{"paper out with no usable media",
                     {true, 1100, 999, 700, 650, 10, "", ""},
                     Bits(Condition::kMediaEmpty, Condition::kNoUsableMedia),
                     false,
                     {"media-empty"}}));

// ---- Ribbon level, as the status window shows it

struct LevelCase {
    PrinterSnapshot snapshot;
    // The percent expected, with -1 meaning the level cannot be known.
    int percent;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.snapshot.remain << " of " << c.snapshot.initial << ", status " << c.snapshot.status << ", media "
        << c.snapshot.mediaCode << (c.snapshot.reachable ? "" : ", unreachable");
}

class RibbonLevel : public testing::TestWithParam<LevelCase> {};

// Compares RibbonPercent alone, whatever conditions the snapshot would also give.
TEST_P(RibbonLevel, MatchesTheStatusWindow) {
    EXPECT_EQ(RibbonPercent(GetParam().snapshot), GetParam().percent);
}

// 650 of 700 is 92.86 %, cut to 92; a remaining count above the initial one is capped at 100. An
// initial of 0 or -1, a remaining count of -1, or an unreachable printer gives -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RibbonLevel,
    testing::Values(LevelCase{{true, 0, 310, 700, 650, 1, "", ""}, 92},
                    // Single precision, cut toward zero: 53 / 100 is 52.
                    LevelCase{{true, 0, 310, 100, 53, 1, "", ""}, 52}, LevelCase{{true, 0, 310, 700, 0, 1, "", ""}, 0},
                    LevelCase{{true, 0, 310, 700, 700, 1, "", ""}, 100},
                    LevelCase{{true, 0, 310, 700, 900, 1, "", ""}, 100},
                    LevelCase{{true, 0, 310, 0, 650, 1, "", ""}, -1}, LevelCase{{true, 0, 310, -1, 650, 1, "", ""}, -1},
                    LevelCase{{true, 0, 310, 700, -1, 1, "", ""}, -1},
                    LevelCase{{false, 0, 310, 700, 650, 1, "", ""}, -1},
                    // Nothing can print from it: no usable media, or the ribbon ended.
                    LevelCase{{true, 0, 999, 700, 650, 1, "", ""}, 0},
                    LevelCase{{true, 1200, 310, 700, 650, 1, "", ""}, 0}));

// ---- Media

TEST(LoadedMedia, EachCodeIsAStandardSizeOfItsOwnDimensions) {
    // Each media code the ZQ reports, with the PWG self-describing name it must map to.
    struct {
        int code;
        const char* pwgName;
    } const kCodes[] = {{200, "oe_photo-l_3.5x5in"},
                        {210, "na_5x7_5x7in"},
                        {301, "na_index-4x6_4x6in"},
                        {310, "na_index-4x6-ext_6x8in"}};
    for (const auto& row : kCodes) {
        SCOPED_TRACE(row.code);
        // MediaOfCode gives a pointer to its table entry, or nullptr for a code it does not know.
        const auto* media = MediaOfCode(row.code);
        ASSERT_NE(media, nullptr);
        EXPECT_STREQ(media->pwgName, row.pwgName);
        // PAPPL refuses ready media whose size is not the name's.
        const pwg_media_t* pwg = pwgMediaForPWG(media->pwgName);
        ASSERT_NE(pwg, nullptr);
        EXPECT_EQ(media->width, pwg->width);
        EXPECT_EQ(media->length, pwg->length);
    }
    // Unknown codes: -1 (not read), 0, 300 and 311 (on either side of the known 301 and 310), and
    // 999, which the snapshot cases treat as no usable media.
    for (const int code : {-1, 0, 300, 311, 999}) EXPECT_EQ(MediaOfCode(code), nullptr) << code;
}

// ---- Numbers in replies

struct ReplyCase {
    const char* reply;
    // How many leading characters to skip before the digits.
    size_t prefix;
    // The expected value, or -1 where no number can be taken.
    long long number;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << '"' << c.reply << '"'; }

class ReplyNumbers : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyNumbers, AreTheDigitsAfterThePrefix) {
    EXPECT_EQ(ReplyNumber(GetParam().reply, GetParam().prefix), GetParam().number) << GetParam().reply;
}

// Leading zeros are read through and a trailing space is let pass. Nothing after the prefix, an
// empty reply, a letter or a minus sign after the prefix, or twenty nines (past the range of long
// long) each give -1.
INSTANTIATE_TEST_SUITE_P(Cases, ReplyNumbers,
                         testing::Values(ReplyCase{"PC310", 2, 310}, ReplyCase{"MQTY0650", 4, 650},
                                         ReplyCase{"CL00001234", 2, 1234}, ReplyCase{"MQTY0650 ", 4, 650},
                                         ReplyCase{"PC", 2, -1}, ReplyCase{"", 2, -1}, ReplyCase{"PCx1", 2, -1},
                                         ReplyCase{"MQTY-5", 4, -1},
                                         ReplyCase{"CL99999999999999999999", 2, -1}));

// ---- Snapshots read from a simulated ZQ

class ReadingSnapshots : public testing::Test {
protected:
    // The printer's interface, claimed as the scheme claims it.
    usb::Interface* Claim(zqsim::PrinterState state = {}) {
        // Puts a simulated ZQ with this state on the in-process bus; slot_ is kept so tests can
        // unplug it or reach its printer.
        slot_ = &bus_.Add(std::move(state));
        // Only one printer was added, so the first device with the ZQ's vendor and product ids is
        // that one.
        device_ = bus_.Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ).front();
        EXPECT_EQ(device_->Open(), usb::kSuccess);
        usb::Result listed = usb::kError;
        auto interfaces = device_->Interfaces(&listed);
        // intf_ owns the interface, so the pointer returned stays valid until the fixture ends.
        intf_ = std::move(interfaces.front());
        EXPECT_EQ(intf_->Open(), usb::kSuccess);
        return intf_.get();
    }
    // The simulated printer behind the slot, for setting faults and reading the queries it
    // received; valid only after Claim.
    zqsim::SimulatedPrinter& Printer() { return slot_->printer; }

    // Declared before device_ and intf_, so those are destroyed first and the bus outlives them.
    backendtest::InProcessBus bus_;
    backendtest::Slot* slot_ = nullptr;
    std::shared_ptr<usb::Device> device_;
    std::unique_ptr<usb::Interface> intf_;
};

// Each value is the digits after its reply's prefix: PC210 gives 210, MQTY0069 gives 69,
// CL00004321 gives 4321. Firmware and serial are kept as text.
TEST_F(ReadingSnapshots, TakeEachValueOutOfItsReply) {
    zqsim::PrinterState state;
    state.serial = "ZQ 000123";
    state.status = 1;
    state.media = "PC210";
    state.mediaInitial = "MQTY0700";
    state.mediaRemain = "MQTY0069";
    state.totalCount = "CL00004321";
    state.firmware = "1.53";
    const PrinterSnapshot snapshot = ReadSnapshot(Claim(state));
    EXPECT_TRUE(snapshot.reachable);
    EXPECT_EQ(snapshot.status, 1);
    EXPECT_EQ(snapshot.mediaCode, 210);
    EXPECT_EQ(snapshot.initial, 700);
    EXPECT_EQ(snapshot.remain, 69);
    EXPECT_EQ(snapshot.totalCount, 4321);
    EXPECT_EQ(snapshot.firmware, "1.53");
    EXPECT_EQ(snapshot.serial, "ZQ 000123");
}

// In standby (900) ReadSnapshot does not send the life-counter query, so totalCount stays -1.
TEST_F(ReadingSnapshots, LeaveTheCountAloneInStandby) {
    zqsim::PrinterState state;
    state.status = 900;
    const PrinterSnapshot snapshot = ReadSnapshot(Claim(state));
    EXPECT_EQ(snapshot.status, 900);
    EXPECT_EQ(snapshot.totalCount, -1);
    for (const std::string& query : Printer().Queries()) EXPECT_NE(query, "MNT_RD COUNTER_LIFE");
}

// Once STATUS gets no readable reply, the snapshot is unreachable with kOfflineStatus and no
// further query is sent.
TEST_F(ReadingSnapshots, AskNothingMoreOfAPrinterWhoseStatusCannotBeRead) {
    usb::Interface* intf = Claim();
    zqsim::Faults faults;
    faults.statusUnreadable = true;
    // The faults are set after Claim so that claiming the interface works normally first.
    Printer().SetFaults(faults);
    const PrinterSnapshot snapshot = ReadSnapshot(intf);
    EXPECT_FALSE(snapshot.reachable);
    EXPECT_EQ(snapshot.status, kOfflineStatus);
    EXPECT_EQ(Printer().Queries(), std::vector<std::string>{"STATUS"});
}

// The interface was opened while the printer was plugged in; reading through it afterwards must
// still end as unreachable, which gives offline alone.
TEST_F(ReadingSnapshots, OfAnUnpluggedPrinterAreUnreachable) {
    usb::Interface* intf = Claim();
    slot_->plugged = false;
    const PrinterSnapshot snapshot = ReadSnapshot(intf);
    EXPECT_FALSE(snapshot.reachable);
    EXPECT_EQ(ConditionsOf(snapshot).bits, static_cast<uint32_t>(Condition::kOffline));
}

// Each reply that cannot be parsed leaves its field at -1 (or empty firmware) while the printer
// stays reachable, and an unknown initial count makes the ribbon level -1.
TEST_F(ReadingSnapshots, KeepValuesThatCannotBeReadUnknown) {
    zqsim::PrinterState state;
    state.media = "PC";          // nothing after the prefix
    state.mediaInitial = "MQTY";
    state.mediaRemain = "junk";  // not even the prefix's length of digits
    state.totalCount = "";
    state.firmware = "";
    const PrinterSnapshot snapshot = ReadSnapshot(Claim(state));
    EXPECT_TRUE(snapshot.reachable);
    EXPECT_EQ(snapshot.mediaCode, -1);
    EXPECT_EQ(snapshot.initial, -1);
    EXPECT_EQ(snapshot.remain, -1);
    EXPECT_EQ(snapshot.totalCount, -1);
    EXPECT_EQ(snapshot.firmware, "");
    EXPECT_EQ(RibbonPercent(snapshot), -1);
}

}  // namespace
