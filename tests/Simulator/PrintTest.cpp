// Print jobs: a good print is counted, numbered, announced and saved as a
// picture; a print that breaks the packet order or carries bad planes is
// refused and not counted; the printer finds its step again after bytes
// were lost; and none of this depends on how the host splits its writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "SimulatorTestSupport.h"
#include "TempDir.h"

using namespace simtest;
using testsupport::TempDir;
using zqsim::PrinterState;
using zqsim::ReceivedPrint;
using zqsim::SimulatedPrinter;

namespace {

// Shared setup for the print tests: one printer, a temporary folder that the pictures can be saved
// into, and a record of every print the printer announces.
class Printing : public testing::Test {
protected:
    void SetUp() override {
        printer.OnPrint([this](const ReceivedPrint& print) {
            // Each announced print is copied, so tests can compare it with Prints() afterwards.
            announced.push_back(print);
            // Called outside the printer's lock: asking it back must work.
            remainWhenAnnounced.push_back(printer.State().mediaRemain);
        });
    }

    // Lists the file names in the temporary folder, sorted so that the comparisons do not depend
    // on directory order.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    SimulatedPrinter printer;
    // Filled by the OnPrint callback in announcement order; refused prints land here too.
    std::vector<ReceivedPrint> announced;
    // The mediaRemain counter as read inside the callback, one entry per announced print, showing
    // the count has already moved by then.
    std::vector<std::string> remainWhenAnnounced;
};

// The clock value is 14 digits followed by CR and NUL; std::string with an explicit length of 16
// keeps the trailing NUL in the payload.
Bytes SysTime() { return Cmd("CNTRL", "SET_SYS_TIME", B(std::string("20210305090703\r\0", 16))); }

TEST_F(Printing, GoodPrintIsCountedSavedAndAnnounced) {
    // A status other than the default, so the test can check later that printing left it
    // unchanged.
    printer.SetStatus(500);  // the model does not change the status by itself
    printer.SavePrintsTo(dir.path().string());
    // Start-up packets of a job, then the print.
    Write(printer, Join({SysTime(), MultiCut(2), GoodPrint(4)}));

    // Prints() returns a copy, so taking it once keeps the checks that follow consistent.
    const auto prints = printer.Prints();
    ASSERT_EQ(prints.size(), 1u);
    const ReceivedPrint& print = prints[0];
    EXPECT_TRUE(print.valid) << print.problem;
    EXPECT_EQ(print.problem, "");
    EXPECT_EQ(print.number, 1);
    EXPECT_EQ(print.multiCut, 12) << "the value just before the planes, not the start-up one";
    // Controls are recorded as NAME=value in arrival order, with CR and NUL written as \r and \0;
    // the MULTICUT packets are kept apart in multiCut, not listed here.
    EXPECT_EQ(print.controls,
              (std::vector<std::string>{"SET_SYS_TIME=20210305090703\\r\\0", "CUTTER=00000120", "OVERCOAT=00000022",
                                        "BUFFCNTRL=00000001", "PRINTSPEED=00000010"}));
    EXPECT_EQ(print.width, 1920);
    EXPECT_EQ(print.height, 4);
    // Pictures are named after the print number, so print 1 becomes print-1.png in the chosen
    // folder.
    EXPECT_EQ(print.savedAs, (dir.path() / "print-1.png").string());

    const PrinterState state = printer.State();
    // The default state starts at MQTY0650 and CL00001234, so one good print takes remain to 649
    // and the total to 1235, while the other counters stay as they were.
    EXPECT_EQ(state.mediaRemain, "MQTY0649");
    EXPECT_EQ(state.totalCount, "CL00001235");
    EXPECT_EQ(state.mediaInitial, "MQTY0700");
    EXPECT_EQ(state.mediaRemainHalf, "RQTY0000");
    EXPECT_EQ(state.status, 500);

    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].number, 1);
    EXPECT_EQ(announced[0].savedAs, print.savedAs);
    EXPECT_EQ(remainWhenAnnounced, (std::vector<std::string>{"MQTY0649"}));
    EXPECT_TRUE(printer.Problems().empty());

    // The picture is the print as seen: red light from the cyan pass, green
    // from magenta, blue from yellow.
    const PngPicture png = ReadPng(print.savedAs);
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, 1920);
    ASSERT_EQ(png.height, 4);
    ASSERT_EQ(png.channels, 3);
    // The sampled columns include both edges, 0 and 1919, and a few inside, so a shifted or
    // mirrored row would show.
    for (int y = 0; y < 4; ++y)
        for (int x : {0, 1, 6, 957, 1919}) {
            EXPECT_EQ(png.At(x, y, 0), CyanValue(x, y)) << x << "," << y;
            EXPECT_EQ(png.At(x, y, 1), MagentaValue(x, y)) << x << "," << y;
            EXPECT_EQ(png.At(x, y, 2), YellowValue(x, y)) << x << "," << y;
        }
}

TEST_F(Printing, PrintsAreNumberedAndTheCountersAnswerQueries) {
    printer.SavePrintsTo(dir.path().string());
    // A single start-up MULTICUT is enough for both prints that follow.
    Write(printer, Join({MultiCut(2), GoodPrint(4), GoodPrint(6)}));

    const auto prints = printer.Prints();
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[0].number, 1);
    EXPECT_EQ(prints[1].number, 2);
    EXPECT_EQ(prints[1].height, 6);
    EXPECT_EQ(Files(), (std::vector<std::string>{"print-1.png", "print-2.png"}));
    // 650 falls to 649 after the first print and to 648 after the second, and each value was
    // already there when its print was announced.
    EXPECT_EQ(remainWhenAnnounced, (std::vector<std::string>{"MQTY0649", "MQTY0648"}));

    // The header counts the 8 counter characters plus the CR, giving 00000009; the life counter is
    // 1234 + 2 = 1236.
    Write(printer, Query("INFO", "MQTY"));
    EXPECT_EQ(ReadAll(printer), "00000009" "MQTY0648\r");
    Write(printer, Query("MNT_RD", "COUNTER_LIFE"));
    EXPECT_EQ(ReadAll(printer), "00000011" "CL00001236\r");
}

TEST_F(Printing, NothingIsSavedUnlessAsked) {
    // Written before any folder is set, so this first print is not saved.
    Write(printer, GoodPrint());
    printer.SavePrintsTo(dir.path().string());
    // An empty path turns saving off again, so the second print is not saved either.
    printer.SavePrintsTo("");
    Write(printer, GoodPrint());
    const auto prints = printer.Prints();
    ASSERT_EQ(prints.size(), 2u);
    for (const ReceivedPrint& print : prints) {
        EXPECT_TRUE(print.valid);
        EXPECT_EQ(print.savedAs, "");
    }
    EXPECT_TRUE(Files().empty());
}

// Saving is for looking at prints; a folder that cannot take the picture
// does not undo the print.
TEST_F(Printing, PrintThatCannotBeSavedStillCounts) {
    // A subfolder that was never created, so writing the picture fails.
    printer.SavePrintsTo((dir.path() / "missing").string());
    Write(printer, GoodPrint());
    const auto prints = printer.Prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_TRUE(prints[0].valid);
    EXPECT_EQ(prints[0].savedAs, "");
    EXPECT_EQ(printer.State().mediaRemain, "MQTY0649");
    ASSERT_EQ(printer.Problems().size(), 1u);
    // The failure is reported once under Problems(), naming the print number, while the print
    // itself stays valid.
    EXPECT_NE(printer.Problems()[0].find("print 1 not saved"), std::string::npos) << printer.Problems()[0];
}

// --- refused prints ------------------------------------------------------------

Bytes WithByte(Bytes bytes, size_t at, uint8_t value) {
    // at() throws if the offset lies past the end, so a bad offset fails the test rather than
    // writing out of bounds.
    bytes.at(at) = value;
    return bytes;
}

// Drops the 32-byte packet header, leaving only the bitmap, so it can be altered and wrapped in a
// new packet.
Bytes PlanePayload(const Bytes& planePacket) { return Bytes(planePacket.begin() + 32, planePacket.end()); }

struct BadPrint {
    const char* what;
    Bytes stream;
    // Matched as a substring of the print's problem text, so each case names only the part that
    // identifies its fault.
    const char* problem;  // part of the print's problem text
};

std::vector<BadPrint> BadPrints() {
    const Bytes y = Plane("YPLANE"), m = Plane("MPLANE"), c = Plane("CPLANE"), mc = MultiCut(12);
    const Bytes start = Start(), controls = Controls();
    const Bytes cutter = Cmd("CNTRL", "CUTTER", B("00000120"));
    const Bytes narrow = Bmp(1024, 4, CyanValue);
    // Each case breaks one rule and is still ended by START, so exactly one print is recorded. A
    // BMP palette begins at byte 54, after the 14-byte file header and the 40-byte info header,
    // with 4 bytes per entry, so 54 + 4 * 9 is entry 9; bytes 2 to 5 hold the BMP file size;
    // header byte 31 is the last digit of the length field, which runs from byte 24 to byte 31.
    return {
        {"START alone", start, "CNTRL START without the three planes (had no plane)"},
        {"START without planes", Join({controls, mc, start}), "(had no plane)"},
        {"START after two planes", Join({controls, mc, y, m, start}), "(had YPLANE and MPLANE only)"},
        {"START after one plane", Join({controls, mc, y, start}), "(had YPLANE only)"},
        {"MPLANE first", Join({controls, mc, m, y, c, start}), "IMAGE MPLANE not right after IMAGE YPLANE"},
        {"CPLANE before MPLANE", Join({controls, mc, y, c, m, start}), "IMAGE CPLANE not right after IMAGE MPLANE"},
        {"YPLANE twice", Join({controls, mc, y, y, m, c, start}), "IMAGE YPLANE not right after an IMAGE MULTICUT"},
        {"no MULTICUT", Join({controls, y, m, c, start}), "IMAGE YPLANE not right after an IMAGE MULTICUT"},
        {"control between MULTICUT and planes", Join({controls, mc, cutter, y, m, c, start}),
         "IMAGE YPLANE not right after an IMAGE MULTICUT"},
        {"control between planes", Join({controls, mc, y, cutter, m, c, start}),
         "CNTRL CUTTER after the planes began"},
        {"MULTICUT between planes", Join({controls, mc, y, m, mc, c, start}), "IMAGE MULTICUT after the planes began"},
        {"taller MPLANE", Join({controls, mc, y, Plane("MPLANE", 5), c, start}), "IMAGE MPLANE is 1920x5"},
        {"CPLANE at 600 dpi", Join({controls, mc, y, m, Plane("CPLANE", 4, kPpm600), start}), "23622 dots/m along"},
        {"planes not 1920 wide",
         Join({controls, mc, Cmd("IMAGE", "YPLANE", narrow), Cmd("IMAGE", "MPLANE", narrow),
               Cmd("IMAGE", "CPLANE", narrow), start}),
         "IMAGE YPLANE is 1024 dots wide"},
        {"palette not grey", Join({controls, mc, y, m, Cmd("IMAGE", "CPLANE", WithByte(PlanePayload(c), 54 + 4 * 9, 1)), start}),
         "IMAGE CPLANE: BMP palette entry 9"},
        {"BMP size field wrong", Join({controls, mc, Cmd("IMAGE", "YPLANE", WithByte(PlanePayload(y), 2, 0)), m, c, start}),
         "IMAGE YPLANE: BMP file size"},
        {"plane without bitmap", Join({controls, mc, Query("IMAGE", "YPLANE"), m, c, start}),
         "IMAGE YPLANE: BMP too short"},
        {"unknown control", Join({controls, Cmd("CNTRL", "LAMINATE", B("00000001")), mc, y, m, c, start}),
         "unknown command CNTRL LAMINATE"},
        {"unknown plane", Join({controls, mc, y, m, Cmd("IMAGE", "KPLANE", PlanePayload(c)), c, start}),
         "unknown command IMAGE KPLANE"},
        {"unknown command", Join({controls, Query("FEED"), mc, y, m, c, start}), "unknown command FEED"},
        {"control value not 8 digits", Join({Cmd("CNTRL", "CUTTER", B("120")), mc, y, m, c, start}),
         "CNTRL CUTTER value \"120\" is not 8 digits"},
        {"DECURL value not 12 digits", Join({controls, Cmd("CNTRL", "DECURL", B("02")), mc, y, m, c, start}),
         "CNTRL DECURL value \"02\" is not 12 digits"},
        {"clock value without CR and NUL", Join({Cmd("CNTRL", "SET_SYS_TIME", B("2021030509070300")), GoodPrint()}),
         "CNTRL SET_SYS_TIME value \"2021030509070300\""},
        {"MULTICUT value not 8 digits", Join({controls, Cmd("IMAGE", "MULTICUT", B("1x")), y, m, c, start}),
         "IMAGE MULTICUT value \"1x\""},
        {"START with a payload", Join({controls, mc, y, m, c, Cmd("CNTRL", "START", B("1"))}),
         "CNTRL START carries a payload"},
        // Lost bytes: the printer cannot know what they were, so the print
        // they fell into is not to be trusted.
        {"junk inside the print", Join({controls, B("garbage"), mc, y, m, c, start}),
         "0x67 where a packet should start with ESC 'P'"},
        {"junk just before the print", Join({B("\x01\x02"), GoodPrint()}), "byte 0: 0x01 where a packet"},
        {"length field with a letter", Join({WithByte(cutter, 31, 'A'), mc, y, m, c, start}),
         "malformed header: length field \"0000000A\" is neither 8 digits nor 8 spaces"},
        {"ESC P then junk", Join({controls, B("\x1bP\x01\x02\x03 not a header at all, and then some"), mc, y, m, c, start}),
         "command name holds the byte 0x01"},
        // A length field that says less than was sent: the rest of the value
        // is taken for a header.
        {"length field too short",
         Join({controls, WithByte(Cmd("CNTRL", "BUFFCNTRL", B("00000001")), 31, '4'), mc, y, m, c, start}),
         "CNTRL BUFFCNTRL value \"0000\" is not 8 digits"},
    };
}

TEST_F(Printing, BadPrintsAreRefusedNotCountedAndTheNextPrintIsFine) {
    for (const BadPrint& bad : BadPrints()) {
        SCOPED_TRACE(bad.what);
        // A fresh printer for each case, so counters and print numbers start again from the
        // defaults.
        SimulatedPrinter fresh;
        std::vector<ReceivedPrint> seen;
        fresh.OnPrint([&](const ReceivedPrint& print) { seen.push_back(print); });
        fresh.SavePrintsTo(dir.path().string());

        Write(fresh, bad.stream);
        auto prints = fresh.Prints();
        ASSERT_EQ(prints.size(), 1u);
        EXPECT_FALSE(prints[0].valid);
        EXPECT_EQ(prints[0].number, 1);
        // The test only checks that the problem text contains the expected part; the full text is
        // printed when it does not.
        EXPECT_NE(prints[0].problem.find(bad.problem), std::string::npos) << prints[0].problem;
        EXPECT_EQ(prints[0].savedAs, "");
        ASSERT_EQ(seen.size(), 1u) << "refused prints are announced too";
        EXPECT_FALSE(seen[0].valid);
        ASSERT_FALSE(fresh.Problems().empty());
        // The first reported problem is the refused print's own text, so nothing else was reported
        // before it.
        EXPECT_EQ(fresh.Problems()[0], prints[0].problem);
        // The refused print left both counters at their defaults.
        EXPECT_EQ(fresh.State().mediaRemain, "MQTY0650");
        EXPECT_EQ(fresh.State().totalCount, "CL00001234");
        EXPECT_TRUE(Files().empty());

        // The printer is not stuck: the next print goes through.
        Write(fresh, GoodPrint());
        // The second print is numbered 2, since refused prints still take a number.
        prints = fresh.Prints();
        ASSERT_EQ(prints.size(), 2u);
        EXPECT_TRUE(prints[1].valid) << prints[1].problem;
        EXPECT_EQ(prints[1].number, 2);
        EXPECT_EQ(fresh.State().mediaRemain, "MQTY0649");
        EXPECT_EQ(fresh.State().totalCount, "CL00001235");
        EXPECT_EQ(Files(), std::vector<std::string>{"print-2.png"});
        // The folder is shared by every case, and each case checks at its start that no file is
        // there, so this picture has to go.
        std::filesystem::remove(dir.path() / "print-2.png");
    }
}

// --- finding the step again ----------------------------------------------------

// Bytes lost between two exchanges: the next query is understood and
// answered, and as it shows that no print was started, the next print is
// not blamed for them.
TEST_F(Printing, QueriesAfterLostBytesAreAnsweredAndTheNextPrintIsClean) {
    const Bytes query = Query("INFO", "FVER");
    // Each loss leaves the printer in a different place: outside a packet, after ESC, just after
    // ESC P, partway through a header, on a header it cannot read, or in the middle of data.
    const std::pair<const char*, Bytes> kLosses[] = {
        {"junk", B("junk without escape")},
        {"ESC alone", B("\x1b")},
        {"ESC P and junk", B("\x1bP\x7f\x7f")},
        {"the first 20 bytes of a header", Bytes(query.begin(), query.begin() + 20)},
        {"a header with a bad length field", WithByte(query, 24, '-')},
        {"pixels", Bytes(5000, 0xFF)},
    };
    for (const auto& [what, lost] : kLosses) {
        SCOPED_TRACE(what);
        SimulatedPrinter fresh;
        // The same printer goes through the loss twice, once in the host's own pieces and once a
        // byte at a time, so both the reply and the recovery are checked for each way of
        // splitting.
        for (auto chunker : {Chunker(HostChunk), Chunker([](size_t) { return size_t(1); })}) {
            Write(fresh, Join({lost, query}), chunker);
            EXPECT_EQ(ReadAll(fresh), "00000005" "1.53\r");
        }
        // Both queries were understood, even though junk came just before each of them.
        EXPECT_EQ(fresh.Queries(), (std::vector<std::string>{"INFO FVER", "INFO FVER"}));
        // Two problems, one for each time the loss was written.
        EXPECT_EQ(fresh.Problems().size(), 2u) << "one report per loss, not one per skipped byte";

        // The lost bytes came before a query, not inside a print, so this print must be valid.
        Write(fresh, GoodPrint());
        ASSERT_EQ(fresh.Prints().size(), 1u);
        EXPECT_TRUE(fresh.Prints()[0].valid) << fresh.Prints()[0].problem;
    }
}

// --- the host's writes ----------------------------------------------------------

struct Summary {
    // Every field of ReceivedPrint that should not depend on chunking; savedAs is left out because
    // these printers do not save.
    int number, multiCut, width, height;
    bool valid;
    std::vector<std::string> controls;
    std::string problem;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of summaries at once.
    bool operator==(const Summary&) const = default;
};

std::vector<Summary> Summarise(const std::vector<ReceivedPrint>& prints) {
    std::vector<Summary> out;
    for (const auto& p : prints) out.push_back({p.number, p.multiCut, p.width, p.height, p.valid, p.controls, p.problem});
    return out;
}

TEST(Chunking, SameResultHoweverTheHostSplitsItsWrites) {
    // Two good prints around a refused one, then a query for the counter.
    const Bytes stream = Join({SysTime(), MultiCut(2), GoodPrint(4),
                               Join({Controls(), MultiCut(12), Plane("MPLANE"), Start()}), GoodPrint(7),
                               Query("INFO", "MQTY")});
    // A single write of the whole stream gives the reference result that every way of splitting
    // must match.
    SimulatedPrinter whole;
    whole.ReceiveFromHost(stream.data(), stream.size());
    const auto expected = Summarise(whole.Prints());
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_TRUE(expected[0].valid);
    EXPECT_FALSE(expected[1].valid);
    EXPECT_TRUE(expected[2].valid);
    const std::string reply = ReadAll(whole);
    // Only the two valid prints are counted, so remain falls from 650 to 648.
    EXPECT_EQ(reply, "00000009" "MQTY0648\r");

    // A fixed seed makes the random pieces the same on every run.
    std::mt19937 random(20240611);
    // Shared with the lambda below by reference; it alternates between 344 and 256 and keeps
    // counting across later uses.
    size_t alternate = 0;
    const std::pair<const char*, Chunker> kChunkers[] = {
        {"one byte at a time", [](size_t) { return size_t(1); }},
        {"as the host writes", HostChunk},
        {"344 and 256 in turn", [&](size_t) { return ++alternate % 2 ? size_t(344) : size_t(256); }},
        {"31 bytes, never a whole header", [](size_t) { return size_t(31); }},
        {"random pieces", [&](size_t) { return size_t(std::uniform_int_distribution<int>(1, 9000)(random)); }},
    };
    // Each chunker writes to a new printer, so the results can be compared with the reference one.
    for (const auto& [what, chunker] : kChunkers) {
        SCOPED_TRACE(what);
        SimulatedPrinter printer;
        Write(printer, stream, chunker);
        EXPECT_EQ(Summarise(printer.Prints()), expected);
        EXPECT_EQ(ReadAll(printer), reply);
        // The two valid prints take the life counter from 1234 to 1236.
        EXPECT_EQ(printer.State().totalCount, "CL00001236");
    }
}

// A full-size print at 600 dpi: three planes of about 9.6 MB, each arriving
// in many pieces.
TEST_F(Printing, FullSizePlanesInManyPieces) {
    printer.SavePrintsTo(dir.path().string());
    const Bytes y = Plane("YPLANE", 4996, kPpm600), m = Plane("MPLANE", 4996, kPpm600),
                c = Plane("CPLANE", 4996, kPpm600);
    // Bytes 24 to 31 of the header are the payload length, written as eight digits, and the number
    // here fills all eight.
    ASSERT_EQ(std::string(y.begin() + 24, y.begin() + 32), "09593408");
    Write(printer, Join({Controls(), MultiCut(12), y, m, c, Start()}));
    const auto prints = printer.Prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_TRUE(prints[0].valid) << prints[0].problem;
    EXPECT_EQ(prints[0].height, 4996);
    // Lines at 600 dpi are averaged in pairs, so the picture has the print's proportions.
    const PngPicture png = ReadPng(prints[0].savedAs);
    EXPECT_EQ(png.width, 1920);
    // 4996 lines averaged in pairs give 2498 rows.
    EXPECT_EQ(png.height, 2498);
}

// --- counters -------------------------------------------------------------------

TEST(Counters, APrintMovesThemByOneKeepingPrefixAndWidth) {
    struct Case {
        const char* remain;
        const char* remainAfter;
        const char* total;
        const char* totalAfter;
    };
    // The trailing digits are counted down or up, with leading zeros kept; remain stops at zero,
    // while the total may gain a digit.
    const Case kCases[] = {
        {"MQTY0650", "MQTY0649", "CL00001234", "CL00001235"},
        {"MQTY1000", "MQTY0999", "CL00000999", "CL00001000"},
        {"MQTY0001", "MQTY0000", "CL0", "CL1"},
        // Nothing left to count down; a count that overflows its digits grows.
        {"MQTY0000", "MQTY0000", "CL99", "CL100"},
        // Values without the counter form are not touched.
        {"MQTY", "MQTY", "CL", "CL"},
        {"MQTY06a0", "MQTY06a0", "CL12 4", "CL12 4"},
        {"", "", "", ""},
        {"XXXX7", "XXXX6", "ZZ41", "ZZ42"},
    };
    for (const Case& c : kCases) {
        PrinterState state;
        state.mediaRemain = c.remain;
        state.totalCount = c.total;
        // Each case uses its own printer with only the two counters changed from the defaults.
        SimulatedPrinter printer(state);
        Write(printer, GoodPrint());
        // The print must be valid, or the counters would not move, and the checks below would tell
        // nothing.
        ASSERT_TRUE(printer.Prints().at(0).valid);
        EXPECT_EQ(printer.State().mediaRemain, c.remainAfter) << c.remain;
        EXPECT_EQ(printer.State().totalCount, c.totalAfter) << c.total;
    }
}

}  // namespace
