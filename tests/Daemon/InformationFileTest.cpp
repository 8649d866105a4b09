/*
 * Tests the printer information file from end to end. InformationText and GoneAwayText format the
 * file and clean the printer's values. WriteFile queries a FakeInterface in an order set by
 * request flags, then writes the log into the cache folder. pdeFileCheck turns request files in
 * that folder into flags and deletes the one-shot ones. The fixture points ZQ_CACHE_FOLDER at a
 * temp path before each test and clears it afterwards, so every call in a test sees that folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CacheFolder.h"
#include "DeviceId.h"
#include "FakeInterface.h"
#include "InformationFile.h"
#include "InstalledPaths.h"
#include "PrinterQueries.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;



// A cache folder of our own: <temp>/Kestrad/ZQ.
class CacheFolderFixture : public ::testing::Test {
protected:
    // The folder is not created here; the tests rely on WriteFile to make it and both of its
    // levels.
    void SetUp() override {
        folder_ = dir_.path() / "Kestrad" / "ZQ";
        setenv("ZQ_CACHE_FOLDER", folder_.c_str(), 1);
    }
    void TearDown() override { unsetenv("ZQ_CACHE_FOLDER"); }
    fs::path Folder() const { return folder_; }
    // Creates the folder on demand and writes a one-byte file; only the file's name matters to
    // pdeFileCheck.
    void Touch(const std::string& name) const {
        fs::create_directories(folder_);
        std::ofstream(folder_ / name).put('\0');
    }

    testsupport::TempDir dir_;
    fs::path folder_;
};

// A printer with every value set, as the fake interface answers.
FakeInterface Printer(const std::string& status) {
    // Keys use FakeInterface's "NAME PARAM" form. Each body ends in \r, and Reply adds the 8-digit
    // length header.
    FakeInterface intf;
    intf.replies["STATUS"] = Reply(status + "\r");
    intf.replies["INFO FVER"] = Reply("1.53\r");
    intf.replies["INFO MEDIA"] = Reply("PC310\r");
    intf.replies["INFO MQTY_DEFAULT"] = Reply("MQTY0700\r");
    intf.replies["INFO MQTY"] = Reply("MQTY0650\r");
    // "CL00001234" becomes TOTAL_COUNT "00001234" in the cases below.
    intf.replies["MNT_RD COUNTER_LIFE"] = Reply("CL00001234\r");
    return intf;
}

void Fill(thdata& record, int32_t requests) {
    std::snprintf(record.model, sizeof record.model, "ZQ");
    // %% prints a single %, so the serial is "ZQ%20000123" and the log is named
    // ZQ_ZQ%20000123.log.
    std::snprintf(record.serialNo, sizeof record.serialNo, "ZQ%%20000123");
    record.requests = requests;
}

TEST(InformationText, ConnectedAndGoneAwayForms) {
    PrinterInformation info;
    info.model = "ZQ";
    // Status 1000 is written zero-padded to five digits as "01000", with the message "00100".
    info.status = 1000;
    info.firmware = "1.53";
    info.serial = "ZQ%20000123";
    info.mediaSize = "310";
    info.mediaInitial = "0700";
    info.mediaRemain = "0650";
    EXPECT_EQ(InformationText(info),
              "#PRINTER_INFORMATION\n"
              "MODEL=\"ZQ\"\n"
              "PRINTER_STATUS=\"01000\"\n"
              "PRINTER_MESSAGE=\"00100\"\n"
              "PRINTER_VERSION=\"1.53\"\n"
              "PRINTER_SERIAL_NO=\"ZQ%20000123\"\n"
              "\n"
              "#MEDIA_INFORMATION\n"
              "MEDIA_SIZE=\"310\"\n"
              "MEDIA_INITIAL=\"0700\"\n"
              "MEDIA_REMAIN=\"0650\"\n"
              "\n"
              "#COUNTER_INFORMATION\n"
              "TOTAL_COUNT=\"\"\n"
              "\n");
    // The gone-away form uses status 99999 and message 00006, and it has a MEDIA_REMAIN_HALF line
    // that the connected form lacks.
    EXPECT_EQ(GoneAwayText(),
              "#PRINTER_INFORMATION\n"
              "MODEL=\"\"\n"
              "PRINTER_STATUS=\"99999\"\n"
              "PRINTER_MESSAGE=\"00006\"\n"
              "PRINTER_VERSION=\"\"\n"
              "PRINTER_SERIAL_NO=\"\"\n"
              "\n"
              "#MEDIA_INFORMATION\n"
              "MEDIA_SIZE=\"\"\n"
              "MEDIA_INITIAL=\"\"\n"
              "MEDIA_REMAIN=\"\"\n"
              "MEDIA_REMAIN_HALF=\"\"\n"
              "\n"
              "#COUNTER_INFORMATION\n"
              "TOTAL_COUNT=\"\"\n"
              "\n");
}

TEST(InformationText, StatusWithoutMessageAndHostileValues) {
    PrinterInformation info;
    // A status with no known message gives an empty PRINTER_MESSAGE.
    info.status = 7;
    // A printer must not be able to forge lines of the file.
    info.model = "ZQ\"\nPRINTER_STATUS=\"00000";
    // The control bytes \x01, \x7F and \r are removed, leaving "1.53".
    info.firmware = std::string("1.\x01""5\x7F""3\r");
    const std::string text = InformationText(info);
    EXPECT_NE(text.find("PRINTER_STATUS=\"00007\"\nPRINTER_MESSAGE=\"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MODEL=\"ZQPRINTER_STATUS=00000\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PRINTER_VERSION=\"1.53\"\n"), std::string::npos) << text;
    // 15 newlines is the line count of the normal form, so no injected line got through.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
}

// The status window refuses a file that is not UTF-8 (and shows the printer
// as offline): bytes of the printer that are not UTF-8 become U+FFFD, what
// is UTF-8 stays.
TEST(InformationText, ValuesAreAlwaysUtf8) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string value;
        std::string written;
    } cases[] = {
        {"Latin-1 byte", "Caf\xE9", "Caf" + kReplacement},
        {"UTF-8 kept", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"a character cut at the end", "AB\xE2\x82", "AB" + kReplacement + kReplacement},
        {"overlong slash", "\xC0\xAF", kReplacement + kReplacement},
        {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
    };
    // Each byte that is not part of a valid sequence becomes one U+FFFD. A cut three-byte
    // character leaves two replacements, the overlong pair two, and the surrogate three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterInformation info;
        info.firmware = c.value;
        const std::string text = InformationText(info);
        EXPECT_TRUE(IsValidUtf8(text));
        EXPECT_NE(text.find("PRINTER_VERSION=\"" + c.written + "\"\n"), std::string::npos) << text;
    }
}

// The flags decide which queries run and in what order. TC_UTIL and TC_PDE read the counter first,
// and START_UTIL reads it just after STATUS but skips it at status 900. A status that cannot be
// read ("12345678") is written as 99999/00006.
TEST_F(CacheFolderFixture, WrittenFromThePrinterInTheFilesOrder) {
    struct Case {
        const char* name;
        std::string status;
        int32_t requests;
        std::vector<std::string> commands;
        const char* statusLine;
        const char* totalLine;
    } cases[] = {
        {"status window open", "0", kRequestUtil,
         {"STATUS", "INFO FVER", "INFO MEDIA", "INFO MQTY_DEFAULT", "INFO MQTY"},
         "PRINTER_STATUS=\"00000\"\nPRINTER_MESSAGE=\"00001\"\n", "TOTAL_COUNT=\"\"\n"},
        {"update button: count first", "0", kRequestUtil | kRequestTotalCountUtil,
         {"MNT_RD COUNTER_LIFE", "STATUS", "INFO FVER", "INFO MEDIA", "INFO MQTY_DEFAULT", "INFO MQTY"},
         "PRINTER_STATUS=\"00000\"\n", "TOTAL_COUNT=\"00001234\"\n"},
        {"print dialog's count", "1", kRequestTotalCountPde,
         {"MNT_RD COUNTER_LIFE", "STATUS", "INFO FVER", "INFO MEDIA", "INFO MQTY_DEFAULT", "INFO MQTY"},
         "PRINTER_STATUS=\"00001\"\nPRINTER_MESSAGE=\"00002\"\n", "TOTAL_COUNT=\"00001234\"\n"},
        {"window start: count after the status", "0", kRequestStartUtil,
         {"STATUS", "MNT_RD COUNTER_LIFE", "INFO FVER", "INFO MEDIA", "INFO MQTY_DEFAULT", "INFO MQTY"},
         "PRINTER_STATUS=\"00000\"\n", "TOTAL_COUNT=\"00001234\"\n"},
        {"window start at status 900: no count", "900", kRequestStartUtil,
         {"STATUS", "INFO FVER", "INFO MEDIA", "INFO MQTY_DEFAULT", "INFO MQTY"},
         "PRINTER_STATUS=\"00900\"\nPRINTER_MESSAGE=\"00005\"\n", "TOTAL_COUNT=\"\"\n"},
        {"unreadable status", "12345678", kRequestUtil,
         {"STATUS", "INFO FVER", "INFO MEDIA", "INFO MQTY_DEFAULT", "INFO MQTY"},
         "PRINTER_STATUS=\"99999\"\nPRINTER_MESSAGE=\"00006\"\n", "TOTAL_COUNT=\"\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInterface intf = Printer(c.status);
        thdata record;
        Fill(record, c.requests);
        // Every case writes the same log file, since the model and serial never change.
        WriteFile(&intf, &record);
        EXPECT_EQ(intf.commands, c.commands);
        const std::string text = testsupport::ReadFile(Folder() / "ZQ_ZQ%20000123.log");
        EXPECT_NE(text.find(c.statusLine), std::string::npos) << text;
        EXPECT_NE(text.find(c.totalLine), std::string::npos) << text;
        EXPECT_NE(text.find("MEDIA_SIZE=\"310\"\nMEDIA_INITIAL=\"0700\"\nMEDIA_REMAIN=\"0650\"\n"), std::string::npos);
    }
    // Folders made on the way, open to every user whatever the umask, in the
    // installed layout's mode (sticky where users must not delete each
    // other's request files).
    const auto mode = fs::perms(InstalledPaths::kCacheFolderMode);
    EXPECT_EQ(fs::status(Folder()).permissions(), mode);
    EXPECT_EQ(fs::status(Folder().parent_path()).permissions(), mode);
    EXPECT_EQ(fs::status(Folder() / "ZQ_ZQ%20000123.log").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                  fs::perms::others_read | fs::perms::others_write);
}

TEST_F(CacheFolderFixture, FailedQueriesGiveEmptyValues) {
    // With no replies, every read times out.
    FakeInterface intf;  // answers nothing
    thdata record;
    Fill(record, kRequestTotalCountUtil);
    WriteFile(&intf, &record);
    const std::string text = testsupport::ReadFile(Folder() / "ZQ_ZQ%20000123.log");
    // A failed STATUS gives 99999/00006, and every queried value stays empty, including the
    // requested count.
    EXPECT_NE(text.find("PRINTER_STATUS=\"99999\"\nPRINTER_MESSAGE=\"00006\"\nPRINTER_VERSION=\"\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("MEDIA_SIZE=\"\"\nMEDIA_INITIAL=\"\"\nMEDIA_REMAIN=\"\"\n"), std::string::npos);
    EXPECT_NE(text.find("TOTAL_COUNT=\"\"\n"), std::string::npos);
}

// Only files named ZQ_<serial>_... count for that serial; ZQ_OTHER_UTIL belongs to serial OTHER.
TEST_F(CacheFolderFixture, RequestFilesGiveFlagsAndOneShotsAreServedOnce) {
    for (const char* name : {"ZQ_S_PDE_1234", "ZQ_S_TC_PDE", "ZQ_S_TC_UTIL", "ZQ_S_START_UTIL",
                             "ZQ_S_TC_UTIL_extra", "ZQ_OTHER_UTIL"})
        Touch(name);
    // The status window's request, held as a live window holds it.
    const int folder = CacheFolder::OpenFolder();
    ASSERT_GE(folder, 0);
    // While this descriptor is held, ZQ_S_UTIL contributes kRequestUtil; the file alone does not.
    const int window = CacheFolder::HoldRequestFileAt(folder, "ZQ_S_UTIL");
    ASSERT_GE(window, 0);
    // The first pass gathers all five request kinds and deletes the three one-shot files; the PDE
    // file, the held file and the "_extra" file stay.
    EXPECT_EQ(pdeFileCheck("S"), 31);
    for (const char* gone : {"ZQ_S_TC_PDE", "ZQ_S_TC_UTIL", "ZQ_S_START_UTIL"}) EXPECT_FALSE(fs::exists(Folder() / gone));
    for (const char* kept : {"ZQ_S_PDE_1234", "ZQ_S_UTIL", "ZQ_S_TC_UTIL_extra", "ZQ_OTHER_UTIL"})
        EXPECT_TRUE(fs::exists(Folder() / kept)) << kept;
    // The "_extra" file keeps asking for the count on every pass.
    EXPECT_EQ(pdeFileCheck("S"), kRequestPde | kRequestUtil | kRequestTotalCountUtil);
    EXPECT_EQ(pdeFileCheck("NONE"), 0);
    // The window is killed: its file stays, but asks for nothing any more.
    ::close(window);
    ::close(folder);
    EXPECT_TRUE(fs::exists(Folder() / "ZQ_S_UTIL"));
    // With the descriptor closed, ZQ_S_UTIL still exists, but only the PDE and "_extra" files add
    // flags.
    EXPECT_EQ(pdeFileCheck("S"), kRequestPde | kRequestTotalCountUtil);
    unsetenv("ZQ_CACHE_FOLDER");
    // A cache folder that does not exist gives no flags, not an error.
    setenv("ZQ_CACHE_FOLDER", (dir_.path() / "missing").c_str(), 1);
    EXPECT_EQ(pdeFileCheck("S"), 0);
}

// Links, a FIFO and a directory are planted at the log paths. The string overload of WriteFile
// must replace each with a new regular file holding the gone-away text, leaving the target
// untouched.
TEST_F(CacheFolderFixture, PlantedLinksAreReplacedNeverWrittenThrough) {
    fs::create_directories(Folder());
    const fs::path precious = dir_.path() / "precious";
    std::ofstream(precious) << "keep me";
    fs::create_symlink(precious, Folder() / "ZQ_A.log");
    fs::create_hard_link(precious, Folder() / "ZQ_B.log");
    // If WriteFile opened the FIFO for writing, it could block with no reader, so replacing it is
    // what keeps the test from hanging.
    ASSERT_EQ(::mkfifo((Folder() / "ZQ_C.log").c_str(), 0666), 0);
    fs::create_directory(Folder() / "ZQ_D.log");
    for (const char* serial : {"A", "B", "C", "D"}) {
        WriteFile(serial);
        const fs::path file = Folder() / ("ZQ_" + std::string(serial) + ".log");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << serial;
        EXPECT_EQ(fs::hard_link_count(file), 1u) << serial;
        EXPECT_EQ(testsupport::ReadFile(file), GoneAwayText()) << serial;
    }
    EXPECT_EQ(testsupport::ReadFile(precious), "keep me");

    // A one-shot request planted as a link is removed as a link.
    fs::create_symlink(precious, Folder() / "ZQ_A_TC_UTIL");
    EXPECT_EQ(pdeFileCheck("A"), kRequestTotalCountUtil);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Folder() / "ZQ_A_TC_UTIL")));
    EXPECT_EQ(testsupport::ReadFile(precious), "keep me");
}

TEST_F(CacheFolderFixture, AFolderReplacedByALinkIsNotUsed) {
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(Folder().parent_path());
    // The cache folder path itself is a symlink to another directory; WriteFile must not write
    // through it.
    fs::create_directory_symlink(elsewhere, Folder());
    WriteFile("A");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(CacheFolderFixture, ExistingFoldersKeepTheirMode) {
    fs::create_directories(Folder());
    fs::permissions(Folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // A folder that already exists keeps its 0755 mode; only folders this code creates get
    // kCacheFolderMode.
    CacheFolder::CheckAndMake_CacheFolder();
    EXPECT_EQ(fs::status(Folder()).permissions() & fs::perms::mask,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
}

}  // namespace
