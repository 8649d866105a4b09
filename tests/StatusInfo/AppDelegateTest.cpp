// The status window's controller against information files: reading and
// parsing, the status, message, media and count texts, the sticky raw
// values, the fallback when no file can be read, and the printer check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DelegateHarness.h"
#include "CacheFolder.h"
#include "LeadingNumber.h"

namespace statusinfo::testing {
namespace {

// ---- reading numbers

TEST(LeadingNumber, ReadsDigitsUpToTheFirstOtherCharacter) {
    struct Case {
        const char* text;
        int64_t as32;
        int64_t as64;
    } const cases[] = {
        {"01000", 1000, 1000},
        {"1000abc", 1000, 1000},
        {"abc", 0, 0},
        {"", 0, 0},
        {"  \t-12", -12, -12},
        {"+7", 7, 7},
        {"- 7", 0, 0},
        {"000123", 123, 123},
        {"2147483648", INT32_MAX, 2147483648LL},
        {"-2147483648", INT32_MIN, -2147483648LL},
        {"-99999999999", INT32_MIN, -99999999999LL},
        {"9223372036854775808", INT32_MAX, INT64_MAX},
        {"-9223372036854775809", INT32_MIN, INT64_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadInt32(c.text), c.as32) << '"' << c.text << '"';
        EXPECT_EQ(ReadInt64(c.text), c.as64) << '"' << c.text << '"';
    }
}

// ---- launch

TEST_F(DelegateTest, LaunchSetsTitlesClearsFieldsAndStartsTheTimerBeforeAnyPoll) {
    AppDelegate& delegate = Launch();
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"title", "icons", "range", "texts", "clear", "timer"}));
    EXPECT_EQ(view_.title, kQueue);
    EXPECT_EQ(view_.levelMinimum, 0.0);
    EXPECT_EQ(view_.levelMaximum, 100.0);
    const StaticTexts& t = view_.texts;
    EXPECT_EQ((std::vector<std::string>{t.percent0, t.percent50, t.percent100, t.statusGroupTitle,
                                        t.totalCountGroupTitle, t.serialNoGroupTitle, t.update,
                                        t.firmVersionGroupTitle, t.mediaGroupTitle}),
              (std::vector<std::string>{"[percent0]", "[percent50]", "[percent100]", "[statusGroupTitle]",
                                        "[totalCountGroupTitle]", "[serialNoGroupTitle]", "[update]",
                                        "[firmVersionGroupTitle]", "[mediaGroupTitle]"}));
    // The serial number names the file exactly as it came, "%20" and all.
    EXPECT_EQ(delegate.logFilePath(), (cache_ / "ZQ_AB%2012345.log").string());
    EXPECT_EQ(delegate.stsImg(), StatusIcon::Offline);
    EXPECT_TRUE(view_.shown.empty());
}

// ---- a whole file as the daemon writes it

TEST_F(DelegateTest, ConnectedPrinterFileIsShownFieldByField) {
    WriteFixture("connected.log");
    AppDelegate& delegate = Launch();
    const WindowContents& shown = Poll();
    // Raw values lose their quotes and nothing else.
    EXPECT_EQ(delegate.statusStr_Log(), "00000");
    EXPECT_EQ(delegate.messageStr_Log(), "00001");
    EXPECT_EQ(delegate.serialStr_Log(), "AB 12345");
    EXPECT_EQ(delegate.sizeStr_Log(), "310");
    EXPECT_EQ(delegate.initialStr_Log(), "0430");
    EXPECT_EQ(delegate.remainStr_Log(), "0215");
    EXPECT_EQ(delegate.totalCountStr_Log(), "000123");
    EXPECT_EQ(delegate.firmVersion_Log(), "1.20");

    EXPECT_EQ(shown.status, "[st_00000]");
    EXPECT_EQ(shown.icon, StatusIcon::Idle);
    EXPECT_EQ(shown.message, "[ms_00001]");
    EXPECT_EQ(shown.mediaSize, "[size_00310]");
    EXPECT_EQ(shown.mediaCount, "215 / 430  [sheets]");
    EXPECT_EQ(shown.level, 50.0);
    EXPECT_EQ(shown.totalCount, "123");
    EXPECT_EQ(shown.serialNumber, "AB 12345");
    EXPECT_EQ(shown.firmVersion, "1.20");
}

TEST_F(DelegateTest, GoneAwayFileShowsThePrinterOfflineWithNoValues) {
    WriteFixture("gone-away.log");
    Launch();
    const WindowContents& shown = Poll();
    EXPECT_EQ(shown.status, "[st_99999]");
    EXPECT_EQ(shown.icon, StatusIcon::Offline);
    // Offline: the media message is not added.
    EXPECT_EQ(shown.message, "[ms_00006]");
    EXPECT_EQ(shown.mediaSize, "---");
    EXPECT_EQ(shown.mediaCount, "--- / ---  [sheets]");
    EXPECT_EQ(shown.level, 0.0);
    EXPECT_EQ(shown.totalCount, "---");
    EXPECT_EQ(shown.serialNumber, "---");
    EXPECT_EQ(shown.firmVersion, "---");
}

// ---- status and message

TEST_F(DelegateTest, StatusCodesSelectTheirTextAndPicture) {
    struct Case {
        const char* raw;
        const char* text;
        StatusIcon icon;
        int code;
    } const cases[] = {
        {"00000", "[st_00000]", StatusIcon::Idle, 0},
        {"00001", "[st_00001]", StatusIcon::Printing, 1},
        {"00500", "[st_00500]", StatusIcon::Cooling, 500},
        {"00900", "[st_00900]", StatusIcon::Idle, 900},
        {"01000", "[st_01000]", StatusIcon::CoverOpen, 1000},
        {"01010", "[st_01010]", StatusIcon::NoScrapBox, 1010},
        {"01100", "[st_01100]", StatusIcon::PaperEnd, 1100},
        {"01200", "[st_01200]", StatusIcon::RibbonEnd, 1200},
        {"01300", "[st_01300]", StatusIcon::PaperJam, 1300},
        {"01400", "[st_01400]", StatusIcon::RibbonErr, 1400},
        {"01500", "[st_01500]", StatusIcon::PaperErr, 1500},
        {"01600", "[st_01600]", StatusIcon::SystemErr01, 1600},
        {"02000", "[st_02000]", StatusIcon::SystemErr01, 2000},
        {"02610", "[st_02610]", StatusIcon::SystemErr01, 2610},
        {"2610", "[st_02610]", StatusIcon::SystemErr01, 2610},
        {"03000", "[st_03000]", StatusIcon::SystemErr01, 3000},
        {"99999", "[st_99999]", StatusIcon::Offline, 99999},
        {"", "[st_99999]", StatusIcon::Offline, 99999},
        {"abc", "[st_00000]", StatusIcon::Idle, 0},
    };
    AppDelegate& delegate = Launch();
    for (const Case& c : cases) {
        WriteInformation(std::string("PRINTER_STATUS=\"") + c.raw + "\"\n");
        const WindowContents& shown = Poll();
        EXPECT_EQ(shown.status, c.text) << c.raw;
        EXPECT_EQ(shown.icon, c.icon) << c.raw;
        EXPECT_EQ(delegate.getStatus(), c.code) << c.raw;
    }
}

TEST_F(DelegateTest, UnknownStatusKeepsTheLastKnownTextAndPicture) {
    AppDelegate& delegate = Launch();
    // Before any known status: nothing to keep, the offline picture stays.
    WriteInformation("PRINTER_STATUS=\"1250\"\n");
    EXPECT_EQ(Poll().status, "");
    EXPECT_EQ(view_.last().icon, StatusIcon::Offline);

    WriteInformation("PRINTER_STATUS=\"01100\"\n");
    Poll();
    WriteInformation("PRINTER_STATUS=\"1250\"\n");
    const WindowContents& shown = Poll();
    EXPECT_EQ(shown.status, "[st_01100]");
    EXPECT_EQ(shown.icon, StatusIcon::PaperEnd);
    EXPECT_EQ(delegate.getStatus(), 1250);
}

TEST_F(DelegateTest, OnlyTheKnownMessageCodesHaveAText) {
    struct Case {
        const char* raw;
        const char* message;
    } const cases[] = {
        {"00107", "[ms_00107]"}, {"6", "[ms_00006]"}, {"00200", "[ms_00200]"}, {"00210", "[ms_00210]"},
        {"00109", ""},           {"00000", ""},       {"00211", ""},           {"00007", ""},
        {"", ""},                {"abc", ""},
    };
    Launch();
    for (const Case& c : cases) {
        // Known media and a status that keeps the message as it is.
        WriteInformation(std::string("PRINTER_STATUS=\"00000\"\nMEDIA_SIZE=\"310\"\nPRINTER_MESSAGE=\"") + c.raw +
                         "\"\n");
        EXPECT_EQ(Poll().message, c.message) << c.raw;
    }
}

// ---- media and counts

TEST_F(DelegateTest, MediaSizeCountAndLevel) {
    struct Case {
        const char* status;
        const char* message;
        const char* size;
        const char* initial;
        const char* remain;
        const char* sizeText;
        const char* countText;
        int level;
        const char* messageText;
    } const cases[] = {
        {"00000", "00001", "310", "430", "215", "[size_00310]", "215 / 430  [sheets]", 50, "[ms_00001]"},
        // Ribbon end: no count, and no media message on top of its own.
        {"01200", "00103", "310", "430", "215", "[size_00310]", "0 / 430  [sheets]", 0, "[ms_00103]"},
        // Media not recognised: counted as none, and said so on a new line.
        {"00000", "00001", "400", "430", "215", "---", "0 / 430  [sheets]", 0, "[ms_00001]\n[ms_00108]"},
        {"00000", "", "", "430", "215", "---", "0 / 430  [sheets]", 0, "\n[ms_00108]"},
        {"99999", "00006", "", "430", "215", "---", "0 / 430  [sheets]", 0, "[ms_00006]"},
        {"00000", "00001", "200", "0200", "0150", "[size_00200]", "150 / 200  [sheets]", 75, "[ms_00001]"},
        {"00000", "00001", "210", "100", "53", "[size_00210]", "53 / 100  [sheets]", 52, "[ms_00001]"},
        {"00000", "00001", "301", "100", "59", "[size_00301]", "59 / 100  [sheets]", 58, "[ms_00001]"},
        {"00000", "00001", "00310", "100", "50", "[size_00310]", "50 / 100  [sheets]", 50, "[ms_00001]"},
        {"00000", "00001", "310", "0", "20", "[size_00310]", "--- / ---  [sheets]", 0, "[ms_00001]"},
        {"00000", "00001", "310", "", "20", "[size_00310]", "--- / ---  [sheets]", 0, "[ms_00001]"},
        {"00000", "00001", "310", "430", "", "[size_00310]", "--- / ---  [sheets]", 0, "[ms_00001]"},
        // A remaining count far above the initial one: the level takes int's limit.
        {"00000", "00001", "310", "1", "2147483647", "[size_00310]", "2147483647 / 1  [sheets]", INT_MAX,
         "[ms_00001]"},
    };
    Launch();
    for (const Case& c : cases) {
        WriteInformation(std::string("PRINTER_STATUS=\"") + c.status + "\"\nPRINTER_MESSAGE=\"" + c.message +
                         "\"\nMEDIA_SIZE=\"" + c.size + "\"\nMEDIA_INITIAL=\"" + c.initial + "\"\nMEDIA_REMAIN=\"" +
                         c.remain + "\"\n");
        const WindowContents& shown = Poll();
        const std::string what = std::string(c.status) + " " + c.size + " " + c.initial + "/" + c.remain;
        EXPECT_EQ(shown.mediaSize, c.sizeText) << what;
        EXPECT_EQ(shown.mediaCount, c.countText) << what;
        EXPECT_EQ(shown.level, c.level) << what;
        EXPECT_EQ(shown.message, c.messageText) << what;
    }
}

TEST(FillPercent, IsComputedInSinglePrecisionAndCutTowardZero) {
    // In double precision 53 / 100 * 100 is 53; in single precision 52.999996.
    EXPECT_EQ(FillPercent(53, 100), 52);
    EXPECT_EQ(FillPercent(59, 100), 58);
    EXPECT_EQ(FillPercent(50, 100), 50);
    EXPECT_EQ(FillPercent(430, 430), 100);
    EXPECT_EQ(FillPercent(-5, 100), -5);
}

TEST(FillPercent, TakesTheNearestLimitBeyondInt) {
    // The counts come from a file anyone can write; converting such
    // percentages to int as they are would be undefined.
    EXPECT_EQ(FillPercent(INT_MAX, 1), INT_MAX);
    EXPECT_EQ(FillPercent(21474837, 1), INT_MAX);  // 2,147,483,700: just past the limit
    EXPECT_EQ(FillPercent(INT_MIN, 1), INT_MIN);
    EXPECT_EQ(FillPercent(INT_MAX, -1), INT_MIN);
    EXPECT_EQ(FillPercent(0, 0), 0);
}

TEST_F(DelegateTest, TotalCountStaysBetweenRequestsButNotWhileOffline) {
    Launch();
    struct Step {
        const char* file;
        const char* shown;
    } const steps[] = {
        {"PRINTER_STATUS=\"00000\"\nTOTAL_COUNT=\"\"\n", "---"},  // never read yet
        {"PRINTER_STATUS=\"00000\"\nTOTAL_COUNT=\"000123\"\n", "123"},
        {"PRINTER_STATUS=\"00000\"\nTOTAL_COUNT=\"\"\n", "123"},
        {"PRINTER_STATUS=\"99999\"\nTOTAL_COUNT=\"\"\n", "---"},
        {"PRINTER_STATUS=\"\"\nTOTAL_COUNT=\"\"\n", "---"},
        {"PRINTER_STATUS=\"00000\"\nTOTAL_COUNT=\"\"\n", "123"},
        {"PRINTER_STATUS=\"00000\"\nTOTAL_COUNT=\"9000000001\"\n", "9000000001"},
    };
    for (const Step& step : steps) {
        WriteInformation(step.file);
        EXPECT_EQ(Poll().totalCount, step.shown) << step.file;
    }
}

// ---- parsing

TEST_F(DelegateTest, ValuesAreStickyUntilAFileCarriesTheirKeyAgain) {
    WriteFixture("connected.log");
    AppDelegate& delegate = Launch();
    Poll();
    // A file caught half written: only the status so far.
    WriteInformation("#PRINTER_INFORMATION\nMODEL=\"ZQ\"\nPRINTER_STATUS=\"01000\"\n");
    const WindowContents& shown = Poll();
    EXPECT_EQ(shown.status, "[st_01000]");
    EXPECT_EQ(shown.serialNumber, "AB 12345");
    EXPECT_EQ(shown.firmVersion, "1.20");
    EXPECT_EQ(shown.mediaCount, "215 / 430  [sheets]");
    EXPECT_EQ(delegate.totalCountStr_Log(), "000123");
    // An empty quoted value is a value.
    WriteInformation("TOTAL_COUNT=\"\"\nPRINTER_VERSION=\"\"\n");
    Poll();
    EXPECT_EQ(delegate.totalCountStr_Log(), "");
    EXPECT_EQ(view_.last().firmVersion, "---");
}

TEST_F(DelegateTest, OnlyLinesThatStartWithAKnownKeyAreTaken) {
    AppDelegate& delegate = Launch();
    WriteInformation(
        "PRINTER_STATUS=\"00000\"\n"
        "MEDIA_REMAIN=\"0100\"\n"
        "MEDIA_REMAIN_HALF=\"0007\"\n"   // not MEDIA_REMAIN
        " PRINTER_STATUS=\"01300\"\n"    // no leading blanks
        "printer_status=\"01300\"\n"     // case matters
        "MEDIA_CLASS=\"0001\"\n"
        "MODEL=\"PRINTER_STATUS=01300\"\n"
        "PRINTER_MESSAGE=\"00002\"\n"
        "PRINTER_MESSAGE=\"00003\"\n"    // the later line wins
        "PRINTER_VERSION=\"1.\"2\"%20b\"\n"  // every quote goes; "%20" only in a serial
        "PRINTER_SERIAL_NO=\"A%20B%20C%2\"\n"
        "MEDIA_SIZE=\"310\"");  // no final line feed
    Poll();
    EXPECT_EQ(delegate.statusStr_Log(), "00000");
    EXPECT_EQ(delegate.remainStr_Log(), "0100");
    EXPECT_EQ(delegate.messageStr_Log(), "00003");
    EXPECT_EQ(delegate.firmVersion_Log(), "1.2%20b");
    EXPECT_EQ(delegate.serialStr_Log(), "A B C%2");
    EXPECT_EQ(delegate.sizeStr_Log(), "310");
}

TEST_F(DelegateTest, EmptyFileChangesNothing) {
    WriteFixture("connected.log");
    Launch();
    const WindowContents before = Poll();
    // The daemon truncates the file before it writes it again.
    WriteInformation("");
    const WindowContents& after = Poll();
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.serialNumber, "AB 12345");
    EXPECT_EQ(after.mediaCount, before.mediaCount);
    EXPECT_EQ(after.totalCount, "123");
    EXPECT_EQ(pauses_, 0);
}

TEST_F(DelegateTest, NoFileShowsOfflineAndClearsEveryValue) {
    WriteFixture("connected.log");
    AppDelegate& delegate = Launch();
    Poll();
    std::filesystem::remove(InformationFile());
    const WindowContents& shown = Poll();
    EXPECT_EQ(delegate.statusStr_Log(), "99999");
    EXPECT_EQ(delegate.messageStr_Log(), "00006");
    for (const std::string* raw : {&delegate.serialStr_Log(), &delegate.sizeStr_Log(), &delegate.initialStr_Log(),
                                   &delegate.remainStr_Log(), &delegate.totalCountStr_Log(),
                                   &delegate.firmVersion_Log()}) {
        EXPECT_EQ(*raw, "");
    }
    EXPECT_EQ(shown.status, "[st_99999]");
    EXPECT_EQ(shown.icon, StatusIcon::Offline);
    EXPECT_EQ(shown.message, "[ms_00006]");
    EXPECT_EQ(shown.serialNumber, "---");
    EXPECT_EQ(shown.totalCount, "---");
    EXPECT_EQ(shown.mediaSize, "---");
    EXPECT_EQ(pauses_, 0);  // nothing to read again

    // And recovers on the next poll that finds a file.
    WriteFixture("connected.log");
    EXPECT_EQ(Poll().status, "[st_00000]");
}

TEST_F(DelegateTest, AnUnreadableFileIsReadOnceMoreAfterAPause) {
    struct Case {
        const char* first;
        const char* afterPause;  // nullptr: left as it is
        const char* status;
    } const cases[] = {
        // Invalid UTF-8 the first time, fine the second: the fallback never shows.
        {"PRINTER_STATUS=\"01000\"\nMODEL=\"\xff\"\n", "PRINTER_STATUS=\"01300\"\n", "[st_01300]"},
        {"PRINTER_STATUS=\"01000\"\nMODEL=\"\xff\"\n", nullptr, "[st_99999]"},
        {"PRINTER_STATUS=\"01000\"\nMODEL=\"\xc0\xaf\"\n", nullptr, "[st_99999]"},      // overlong
        {"PRINTER_STATUS=\"01000\"\nMODEL=\"\xed\xa0\x80\"\n", nullptr, "[st_99999]"},  // surrogate
        {"PRINTER_STATUS=\"01000\"\nMODEL=\"\xe2\x82\"\n", nullptr, "[st_99999]"},      // cut short
        {"PRINTER_STATUS=\"01000\"\nMODEL=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"\n", nullptr, "[st_01000]"},
    };
    for (const Case& c : cases) {
        WriteInformation(c.first);
        pauses_ = 0;
        onPause_ = [&] {
            if (c.afterPause != nullptr) WriteInformation(c.afterPause);
        };
        Launch();
        EXPECT_EQ(Poll().status, c.status) << c.first;
        const bool readable = std::string(c.status) == "[st_01000]";
        EXPECT_EQ(pauses_, readable ? 0 : 1) << c.first;
    }
}

TEST_F(DelegateTest, NeverReadsThroughALinkOrWaitsOnAPipe) {
    // Anyone may write in the cache folder; what is not the daemon's own
    // file under the name is not read.
    const std::string elsewhere = temp_.Write("elsewhere.log", "PRINTER_STATUS=\"01000\"\n");
    std::filesystem::create_directories(cache_);
    std::filesystem::create_symlink(elsewhere, InformationFile());
    Launch();
    EXPECT_EQ(Poll().status, "[st_99999]");

    std::filesystem::remove(InformationFile());
    ASSERT_EQ(::mkfifo(InformationFile().c_str(), 0666), 0);
    EXPECT_EQ(Poll().status, "[st_99999]");
}

// ---- the printer check

TEST_F(DelegateTest, EndsWhenThePrinterIsNotAmongTheQueues) {
    struct Case {
        const char* what;
        const char* title;  // argument 2
        PrinterNames printers;
        bool ends;
    } const cases[] = {
        {"printing system not reachable", kQueue, std::nullopt, false},
        {"listed", kQueue, std::vector<std::string>{"Office", "", kQueue}, false},
        {"no queues", kQueue, std::vector<std::string>{}, true},
        {"other queues", kQueue, std::vector<std::string>{"Office", "ZQ_AB_1234"}, true},
        {"same name in other case", kQueue, std::vector<std::string>{"zq_ab_12345"}, true},
        // An entry without a name is no printer, whatever the title.
        {"no name, no title", "", std::vector<std::string>{""}, true},
    };
    WriteFixture("connected.log");
    for (const Case& c : cases) {
        view_ = RecordingView();
        AppDelegate delegate({"StatusInfoZQ", kSerial, c.title}, Hooks());
        delegate.applicationWillFinishLaunching(view_);
        delegate.repeateMethod(c.printers);
        EXPECT_EQ(view_.terminations, c.ends ? 1 : 0) << c.what;
        // Ending skips the rest of the poll.
        EXPECT_EQ(view_.shown.size(), c.ends ? 0u : 1u) << c.what;
        // A tick after the end changes nothing.
        delegate.repeateMethod(c.printers);
        EXPECT_EQ(view_.terminations, c.ends ? 1 : 0) << c.what;
    }
}

// ---- how current the information is

// Local times below are UTC.
class InformationAgeTest : public DelegateTest {
protected:
    InformationAgeTest() {
        const char* zone = std::getenv("TZ");
        if (zone != nullptr) savedZone_ = zone;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~InformationAgeTest() override {
        if (savedZone_) {
            setenv("TZ", savedZone_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // The out-of-date text with its time, every other text as its key.
    AppDelegate& LaunchWithTimeInTexts() {
        AppDelegate::Hooks hooks = Hooks();
        hooks.localizedString = [](const std::string& key) {
            return key == kOutOfDateKey ? std::string("last updated %1 (%1)") : Reading(key);
        };
        delegate_.emplace(std::vector<std::string>{"StatusInfoZQ", kSerial, kQueue}, hooks);
        delegate_->applicationWillFinishLaunching(view_);
        return *delegate_;
    }

    std::optional<std::string> savedZone_;
};

Clock::time_point At(int day, int hour, int minute, int second) {
    // 2024-05-01 is 19844 days after 1970-01-01.
    return Clock::time_point(std::chrono::days(19844 + day - 1) + std::chrono::hours(hour) +
                             std::chrono::minutes(minute) + std::chrono::seconds(second));
}

TEST_F(InformationAgeTest, AFileNotRewrittenForAWhileIsShownAsOutOfDateWithItsTime) {
    struct Case {
        const char* what;
        Clock::time_point written;
        const char* age;
    } const cases[] = {
        {"just rewritten", At(1, 14, 2, 11), ""},
        {"ten seconds ago", At(1, 14, 2, 1), ""},
        {"eleven seconds ago", At(1, 14, 2, 0), "last updated 14:02:00 (14:02:00)"},
        {"an hour ago", At(1, 13, 2, 11), "last updated 13:02:11 (13:02:11)"},
        {"yesterday", At(0, 23, 59, 59), "last updated 2024-04-30 23:59:59 (2024-04-30 23:59:59)"},
        {"ahead of the clock", At(1, 15, 0, 0), ""},
    };
    WriteFixture("connected.log");
    LaunchWithTimeInTexts();
    now_ = At(1, 14, 2, 11);
    for (const Case& c : cases) {
        SetInformationWritten(c.written);
        const WindowContents& shown = Poll();
        EXPECT_EQ(shown.informationAge, c.age) << c.what;
        // The values are still shown: as old, not as gone.
        EXPECT_EQ(shown.status, "[st_00000]") << c.what;
        EXPECT_EQ(shown.serialNumber, "AB 12345") << c.what;
    }
    // Without a file there is no age: the printer is shown offline.
    std::filesystem::remove(InformationFile());
    EXPECT_EQ(Poll().informationAge, "");
}

TEST_F(InformationAgeTest, AWindowThatCannotAskForFreshInformationSaysSo) {
    // The cache folder cannot be made: a file stands where its parent must be.
    const std::string blocker = temp_.Write("blocker", "");
    setenv("ZQ_CACHE_FOLDER", (blocker + "/ZQ").c_str(), 1);
    // An information file as it was left, served through the hooks.
    AppDelegate::Hooks hooks = Hooks();
    hooks.fileExists = [](const std::string&) { return true; };
    hooks.readTextFile = [](const std::string&) { return std::optional<std::string>("PRINTER_STATUS=\"01000\"\n"); };
    std::optional<Clock::time_point> written = Clock::now();
    hooks.modificationTime = [&](const std::string&) { return written; };
    AppDelegate delegate({"StatusInfoZQ", kSerial, kQueue}, hooks);
    delegate.applicationWillFinishLaunching(view_);
    delegate.applicationDidFinishLaunching();
    delegate.repeateMethod(std::vector<std::string>{kQueue});
    EXPECT_FALSE(delegate.requestsInPlace());
    EXPECT_EQ(view_.last().status, "[st_01000]");
    EXPECT_EQ(view_.last().informationAge, "[informationCannotBeRequested]");

    written = Clock::now() - std::chrono::minutes(5);
    delegate.repeateMethod(std::vector<std::string>{kQueue});
    EXPECT_EQ(view_.last().informationAge, "[informationOutOfDate]\n[informationCannotBeRequested]");

    // Once the folder can be made, the requests are placed (the first
    // reading's too) and the note goes.
    std::filesystem::remove(blocker);
    written = Clock::now();
    delegate.repeateMethod(std::vector<std::string>{kQueue});
    EXPECT_TRUE(delegate.requestsInPlace());
    EXPECT_EQ(view_.last().informationAge, "");
    EXPECT_TRUE(CacheFolder::RequestFileHeld(std::string("ZQ_") + kSerial + "_UTIL"));
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker + "/ZQ/ZQ_" + kSerial + "_START_UTIL"));
}

TEST_F(InformationAgeTest, AnUpdateThatCannotBeAskedForIsSaidAndAskedForOnceItCan) {
    WriteFixture("connected.log");
    AppDelegate& delegate = Launch();
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(Poll().informationAge, "");
    // A folder stands under the request's name: the daemon would never see it.
    const std::filesystem::path request = cache_ / (std::string("ZQ_") + kSerial + "_TC_UTIL");
    std::filesystem::create_directories(request / "x");
    delegate.updateButtonPushed();
    EXPECT_EQ(Poll().informationAge, "[informationCannotBeRequested]");
    EXPECT_EQ(Poll().informationAge, "[informationCannotBeRequested]");
    // The press is not lost: the request is made on the poll that can.
    std::filesystem::remove_all(request);
    EXPECT_EQ(Poll().informationAge, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(request));
}

}  // namespace
}  // namespace statusinfo::testing
