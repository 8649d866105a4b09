// The backend's words: the device URI it accepts, the listing line, the
// state reasons, marker level and per-job file it reports.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "BackendTestSupport.h"
#include "CupsReports.h"
#include "DeviceUri.h"

namespace {

using backend::SerialFromDeviceUri;

TEST(BackendUri, OnlyOurOwnUriNamesAPrinter) {
    struct Case {
        std::string uri;
        std::optional<std::string> serial;
    };
    const Case cases[] = {
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123", "ZQ%20000123"},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=A1-b_2.c", "A1-b_2.c"},
        // Written with plain spaces, as a user may type it: the same printer.
        {"kgpbackend://KESTRAD SYSTEMS/ZQ?serial=ZQ 000123", "ZQ%20000123"},
        {"usb://KESTRAD%20SYSTEMS/ZQ?serial=ZQ1", std::nullopt},
        {"kgpbackend://OTHER%20MAKER/ZQ?serial=ZQ1", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZX?serial=ZQ1", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ/extra?serial=ZQ1", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?sn=ZQ1", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ1&serial=ZQ2", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ1#x", std::nullopt},
        // Serial numbers no printer could report: they would name files.
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=..%2F..%2Fetc", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=../x", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=a%0Ab", std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=a%2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SerialFromDeviceUri(c.uri), c.serial) << c.uri;
    // What the listing offers, the job accepts.
    EXPECT_EQ(SerialFromDeviceUri(backend::DeviceUriForSerial("ZQ%20000123")), "ZQ%20000123");
}

TEST(BackendListing, OneLineInTheFormCupsReads) {
    EXPECT_EQ(backend::ListingLine("ZQ%20000123", "MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;"),
              "direct kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123 \"KESTRAD SYSTEMS ZQ\" "
              "\"KESTRAD SYSTEMS ZQ (ZQ 000123)\" \"MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;\" \"\"");
    // A device ID cannot end its field early or start a new line.
    EXPECT_EQ(backend::ListingLine("B", "MDL:\"Z\"Q;\n\\DES:x;"),
              "direct kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=B \"KESTRAD SYSTEMS ZQ\" "
              "\"KESTRAD SYSTEMS ZQ (B)\" \"MDL:ZQ;DES:x;\" \"\"");
}

TEST(BackendStateReasons, ErrorsMapToTheirReasonsAndOtherStatusesToNone) {
    struct Case {
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {1000, "cover-open-error"},
        {1010, "output-tray-missing-error"},
        {1100, "media-empty-error"},
        {1200, "marker-supply-empty-error"},
        {1300, "media-jam-error"},
        {1400, "marker-supply-missing-error"},
        {1500, "media-needed-error"},
        {1600, "other-error"},
        {2000, "other-error"},
        {2610, "other-error"},
        {3000, "other-error"},
        {0, nullptr},
        {1, nullptr},
        {500, nullptr},
        {510, nullptr},
        {900, nullptr},
        {7, nullptr},
        {1250, nullptr},
        {99999, nullptr},
        {INT_MIN, nullptr},
    };
    for (const Case& c : cases) {
        const char* reason = backend::StateReason(c.status);
        EXPECT_EQ(reason == nullptr ? "(none)" : std::string(reason), c.reason ? c.reason : "(none)") << c.status;
        EXPECT_EQ(backend::StatusDescription(c.status).empty(), c.reason == nullptr) << c.status;
    }
}

// Each change is reported once; a status that cannot be read says nothing
// about the printer and changes nothing; other reasons are left alone.
TEST(BackendStateReasons, ReportsChangesOnly) {
    backendtest::Messages messages;
    backend::StateReasons reasons(messages.file());
    reasons.Set("connecting-to-device", true);
    for (const int status : {0, 1000, 1000, INT_MIN, 1300, 1, 1200}) reasons.Update(status);
    reasons.Set("connecting-to-device", false);
    EXPECT_EQ(messages.Text(),
              "STATE: +connecting-to-device\n"
              "STATE: +cover-open-error\n"
              "STATE: -cover-open-error\n"
              "STATE: +media-jam-error\n"
              "STATE: -media-jam-error\n"
              "STATE: +marker-supply-empty-error\n"
              "STATE: -connecting-to-device\n");
}

TEST(BackendMarker, LevelIsTheRemainingShareOfTheInitialCount) {
    struct Case {
        std::string initial, remain;
        int level;
    };
    const Case cases[] = {
        {"MQTY0700", "MQTY0650", 93},
        {"MQTY0700", "MQTY0700", 100},
        {"MQTY0700", "MQTY0000", 0},
        {"MQTY0700", "MQTY0003", 1},  // one print left is never shown as empty
        {"MQTY0700", "MQTY0900", 100},
        {"MQTY0700", "MQTY0350", 50},
        {"MQTY0000", "MQTY0000", -1},
        {"MQTY", "MQTY0010", -1},
        {"", "", -1},
        {"MQTY07a0", "MQTY0010", -1},
        {"MQTY0700", "MQTY-001", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(backend::MarkerLevel(c.initial, c.remain), c.level) << c.initial << " " << c.remain;
    EXPECT_EQ(backend::MarkerAttributes(93),
              "ATTR: marker-colors=#00FFFF#FF00FF#FFFF00 marker-levels=93 marker-names=Ribbon marker-types=ink-ribbon");
}

// The per-job file carries the value the information file would show.
TEST(BackendPerJobFile, MediaSizeDropsTheTwoCharacterPrefix) {
    EXPECT_EQ(backend::MediaSizeValue(5, "PC310"), "310");
    EXPECT_EQ(backend::MediaSizeValue(3, "PCx"), "x");
    EXPECT_EQ(backend::MediaSizeValue(2, "PC"), "");
    EXPECT_EQ(backend::MediaSizeValue(0, ""), "");
    EXPECT_EQ(backend::MediaSizeValue(-1, ""), "");
    EXPECT_EQ(backend::PerJobFileText("310"), "MEDIA_SIZE=\"310\"\n");
    EXPECT_EQ(backend::PerJobFileText(""), "MEDIA_SIZE=\"\"\n");
}

// What the printer says is written into a file every program reads as
// lines of UTF-8 text: nothing may end or forge a line, and bytes that are
// not UTF-8 are replaced, never passed on.
TEST(BackendPerJobFile, ValuesAreCleanedLikeTheInformationFiles) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    std::string R42;
    for (int i = 0; i < 42; ++i) R42 += R;  // 126 bytes
    struct Case {
        std::string reply, value;
    } const cases[] = {
        {"PC6x4", "6x4"},
        {"PC3\"10", "310"},                            // a quote would end the value
        {"PC31\n0\r\t\x7F", "310"},                    // control characters would break the line
        {"PC\n\"", ""},                               // nothing left: nothing reported
        {"PC\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},   // UTF-8 stays as it is
        {"PC\xE2\x82\xAC \xF0\x9F\x96\xA8", "\xE2\x82\xAC \xF0\x9F\x96\xA8"},
        {"PC6\xFFx4", "6" + R + "x4"},                 // not UTF-8 at all
        {"PCA\x80", "A" + R},                          // a stray continuation byte
        {"PCA\xC3", "A" + R},                          // cut off at the end of the reply
        {"PC\xC0\xAF", R + R},                         // overlong form of '/'
        {"PC\xED\xA0\x80", R + R + R},                   // a surrogate
        {"PC\xF4\x90\x80\x80", R + R + R + R},              // beyond U+10FFFF
        // Replacements make it longer, but never so long that the filter
        // would take it for no media: cut at a character's start.
        {"PC" + std::string(61, '\xFF'), R42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backend::MediaSizeValue(static_cast<long>(c.reply.size()), c.reply), c.value) << c.reply;
    }
}

}  // namespace
