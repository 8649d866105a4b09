// How the codes and counts of the printer information file become what the
// status window shows: the status texts and icons, the message texts, the
// media size texts and the remaining-prints text with its fill level. Texts
// are named by key here; the window's own resources hold the texts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace statusinfo {

// The twelve status pictures. Each is a PNG of the window's resources under
// the name IconFileName gives.
enum class StatusIcon {
    Cooling,
    CoverOpen,
    Idle,
    NoScrapBox,
    Offline,
    PaperEnd,
    PaperErr,
    PaperJam,
    Printing,
    RibbonEnd,
    RibbonErr,
    SystemErr01,
};
inline constexpr std::array<StatusIcon, 12> kAllStatusIcons = {
    StatusIcon::Cooling,  StatusIcon::CoverOpen, StatusIcon::Idle,      StatusIcon::NoScrapBox,
    StatusIcon::Offline,  StatusIcon::PaperEnd,  StatusIcon::PaperErr,  StatusIcon::PaperJam,
    StatusIcon::Printing, StatusIcon::RibbonEnd, StatusIcon::RibbonErr, StatusIcon::SystemErr01,
};
// "PrtStsCooling.png" and so on.
const char* IconFileName(StatusIcon icon);

// The status value the information file carries when the printer could not
// be read or is gone; it is shown as offline.
inline constexpr int kOfflineStatus = 99999;
// Ribbon end: the printer cannot print, so no remaining count is shown.
inline constexpr int kRibbonEndStatus = 1200;

struct StatusEntry {
    std::string key;  // "st_" and the code in five digits
    StatusIcon icon;
};
// The text key and icon of a status code the window knows; none otherwise.
std::optional<StatusEntry> FindStatus(int code);

// "ms_" and five digits for the 26 message codes the window has texts for.
std::optional<std::string> MessageKey(int code);
// Added under the current message when the loaded media is not recognised.
inline constexpr const char* kMediaMissingMessageKey = "ms_00108";

// "size_" and five digits for the media size codes of the ZQ.
std::optional<std::string> MediaSizeKey(int code);

// Shown for every value that is missing or not recognised.
inline constexpr const char* kNoValue = "---";

// The remaining-prints text ("215 / 430  prints") and the level bar's value.
struct MediaCount {
    std::string text;
    int percent = 0;
};
// From the raw MEDIA_INITIAL and MEDIA_REMAIN values. With noCount set (no
// usable media, ribbon end, printer offline) the remaining count is shown as
// 0. sheetsText is the localised word after the numbers.
MediaCount MakeMediaCount(const std::string& initialRaw, const std::string& remainRaw, bool noCount,
                          const std::string& sheetsText);
// shown / initial as a percentage, computed in single precision and cut
// toward zero: 53 of 100 gives 52, not 53. Beyond int's range it takes the
// nearest limit.
int FillPercent(int shown, int initial);

// Shown under the message when the information file has not been rewritten
// for a while; "%1" in its text stands for the time it was last written.
inline constexpr const char* kOutOfDateKey = "informationOutOfDate";
// Shown when the window cannot place its request for fresh information.
inline constexpr const char* kCannotRequestKey = "informationCannotBeRequested";

// Keys of the texts that never change while the window runs.
struct StaticTextKeys {
    static constexpr const char* kPercent0 = "percent0";
    static constexpr const char* kPercent50 = "percent50";
    static constexpr const char* kPercent100 = "percent100";
    static constexpr const char* kStatusGroupTitle = "statusGroupTitle";
    static constexpr const char* kTotalCountGroupTitle = "totalCountGroupTitle";
    static constexpr const char* kSerialNoGroupTitle = "serialNoGroupTitle";
    static constexpr const char* kUpdate = "update";
    static constexpr const char* kFirmVersionGroupTitle = "firmVersionGroupTitle";
    static constexpr const char* kMediaGroupTitle = "mediaGroupTitle";
    static constexpr const char* kSheets = "sheets";
};

// Every key the window ever looks up, so that the resources can be checked
// for a text behind each.
std::vector<std::string> AllTextKeys();

}  // namespace statusinfo
