/*
 * Maps the numeric codes of the information file to text keys and status pictures, and turns the
 * initial and remaining media counts into a counter text and a fill percentage. Every key is a
 * prefix and the code padded to five digits. AllTextKeys lists every key the lookups can produce
 * plus the fixed window texts, so a localisation can be checked against it.
 */
#include "StatusPresentation.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "LeadingNumber.h"

namespace statusinfo {

namespace {

// Padded to five digits: "st_" with 1100 gives "st_01100".
std::string Key(const char* prefix, int code) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%05d", prefix, code);
    return buffer;
}

// One row of the status table: a code the daemon reports and the picture shown for it.
struct StatusRow {
    int code;
    StatusIcon icon;
};

// Standby (900) looks like idle; every fault the user cannot clear by hand
// shares the system-error picture.
constexpr StatusRow kStatuses[] = {
    {0, StatusIcon::Idle},
    {1, StatusIcon::Printing},
    {500, StatusIcon::Cooling},
    {900, StatusIcon::Idle},
    {1000, StatusIcon::CoverOpen},
    {1010, StatusIcon::NoScrapBox},
    {1100, StatusIcon::PaperEnd},
    {1200, StatusIcon::RibbonEnd},
    {1300, StatusIcon::PaperJam},
    {1400, StatusIcon::RibbonErr},
    {1500, StatusIcon::PaperErr},
    {1600, StatusIcon::SystemErr01},
    {2000, StatusIcon::SystemErr01},
    {2100, StatusIcon::SystemErr01},
    {2200, StatusIcon::SystemErr01},
    {2300, StatusIcon::SystemErr01},
    {2400, StatusIcon::SystemErr01},
    {2500, StatusIcon::SystemErr01},
    {2600, StatusIcon::SystemErr01},
    {2610, StatusIcon::SystemErr01},
    {2700, StatusIcon::SystemErr01},
    {2800, StatusIcon::SystemErr01},
    {3000, StatusIcon::SystemErr01},
    {kOfflineStatus, StatusIcon::Offline},
};

// Three closed ranges, 1 to 6, 100 to 108 and 200 to 210; any other code has no message text.
bool IsMessageCode(int code) {
    return (code >= 1 && code <= 6) || (code >= 100 && code <= 108) || (code >= 200 && code <= 210);
}

constexpr int kMediaSizes[] = {200, 210, 301, 310};

}  // namespace

const char* IconFileName(StatusIcon icon) {
    switch (icon) {
        case StatusIcon::Cooling: return "PrtStsCooling.png";
        case StatusIcon::CoverOpen: return "PrtStsCoverOpen.png";
        case StatusIcon::Idle: return "PrtStsIdle.png";
        case StatusIcon::NoScrapBox: return "PrtStsNoScrapBox.png";
        case StatusIcon::Offline: return "PrtStsOffline.png";
        case StatusIcon::PaperEnd: return "PrtStsPaperEnd.png";
        case StatusIcon::PaperErr: return "PrtStsPaperErr.png";
        case StatusIcon::PaperJam: return "PrtStsPaperJam.png";
        case StatusIcon::Printing: return "PrtStsPrinting.png";
        case StatusIcon::RibbonEnd: return "PrtStsRibbonEnd.png";
        case StatusIcon::RibbonErr: return "PrtStsRibbonErr.png";
        case StatusIcon::SystemErr01: return "PrtStsSystemErr01.png";
    }
    return "";
}

std::optional<StatusEntry> FindStatus(int code) {
    for (const StatusRow& row : kStatuses) {
        // A linear search in which the first matching row wins. An unknown code gives none,
        // leaving the caller to choose what to show.
        if (row.code == code) return StatusEntry{Key("st_", code), row.icon};
    }
    return std::nullopt;
}

std::optional<std::string> MessageKey(int code) {
    if (!IsMessageCode(code)) return std::nullopt;
    return Key("ms_", code);
}

std::optional<std::string> MediaSizeKey(int code) {
    for (int size : kMediaSizes) {
        if (size == code) return Key("size_", code);
    }
    return std::nullopt;
}

int FillPercent(int shown, int initial) {
    // Single precision on purpose: 53 / 100 gives 0.52999997f, so 52.
    const float ratio = static_cast<float>(shown) / static_cast<float>(initial);
    const float scaled = ratio * 100.0f;
    // The counts come from a file anyone can write: a remaining count far
    // above the initial one gives a percentage beyond int, which converting
    // would be undefined; it takes the nearest limit instead, like the
    // counts themselves (and 0 of 0 gives 0).
    if (std::isnan(scaled)) return 0;
    // 2147483648 is exactly a float, while INT_MAX is not (it rounds up to that same value), so
    // the test uses the power of two.
    if (scaled >= 2147483648.0f) return std::numeric_limits<int>::max();
    // -2147483648 is INT_MIN itself and converts exactly, so only values strictly below it take
    // the limit.
    if (scaled < -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(scaled);
}

MediaCount MakeMediaCount(const std::string& initialRaw, const std::string& remainRaw, bool noCount,
                          const std::string& sheetsText) {
    const std::string unknown = std::string(kNoValue) + " / " + kNoValue + "  " + sheetsText;
    // A missing value gives the placeholder counter and 0 percent before anything is parsed.
    if (initialRaw.empty() || remainRaw.empty()) return {unknown, 0};
    const int initial = ReadInt32(initialRaw);
    const int remain = ReadInt32(remainRaw);
    // With noCount the remaining count shows as 0 and the bar is empty, while the initial count
    // still shows.
    const int shown = noCount ? 0 : remain;
    // An initial count of 0, which includes any text without leading digits, would divide by zero,
    // so it shows as unknown. Otherwise initial "200" with remain "50" gives "50 / 200  " plus the
    // sheets text, and 25 percent.
    if (initial == 0) return {unknown, 0};
    return {std::to_string(shown) + " / " + std::to_string(initial) + "  " + sheetsText, FillPercent(shown, initial)};
}

std::vector<std::string> AllTextKeys() {
    std::vector<std::string> keys;
    for (const StatusRow& row : kStatuses) keys.push_back(Key("st_", row.code));
    // Walks 0 to 210, the highest message code, keeping only what IsMessageCode accepts, so the
    // list matches MessageKey exactly.
    for (int code = 0; code <= 210; ++code) {
        if (IsMessageCode(code)) keys.push_back(Key("ms_", code));
    }
    for (int size : kMediaSizes) keys.push_back(Key("size_", size));
    keys.emplace_back(kOutOfDateKey);
    keys.emplace_back(kCannotRequestKey);
    for (const char* key :
         {StaticTextKeys::kPercent0, StaticTextKeys::kPercent50, StaticTextKeys::kPercent100,
          StaticTextKeys::kStatusGroupTitle, StaticTextKeys::kTotalCountGroupTitle, StaticTextKeys::kSerialNoGroupTitle,
          StaticTextKeys::kUpdate, StaticTextKeys::kFirmVersionGroupTitle, StaticTextKeys::kMediaGroupTitle,
          StaticTextKeys::kSheets}) {
        keys.emplace_back(key);
    }
    return keys;
}

}  // namespace statusinfo
