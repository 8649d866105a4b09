/*
 * Reads a ZQ's state over USB and turns it into what the printer application reports. ReadSnapshot
 * asks the printer its status, serial number, firmware, loaded media, ribbon counts and total
 * count; ConditionsOf turns that snapshot into a set of conditions. CanPrint, StateReasonKeywords
 * and Describe then read that set to decide whether jobs may run, which IPP state reasons to show
 * and what text to display. ConditionsOf and RibbonPercent both take the loaded media from
 * MediaOfCode, so the two agree on whether a usable set is loaded.
 */
#include "PrinterConditions.h"

#include <cmath>
#include <cstring>

#include "PrinterQueries.h"

namespace {

// ReadSnapshot does not ask for the total count while the printer reports this status.
constexpr int kStandbyStatus = 900;

// A string query's reply, or empty when the question failed.
template <typename Query>
std::string Reply(Query query, usb::Interface* intf) {
    // Zeroed, so a query that succeeds but writes nothing gives an empty string.
    char value[kQueryBufferSize] = {};
    return query(intf, value) >= 0 ? std::string(value) : std::string();
}

// Negative or beyond int range gives -1, the same mark as an unreadable number: 3000000000 becomes
// -1.
int ToInt(long long value) { return value >= 0 && value <= INT32_MAX ? static_cast<int>(value) : -1; }

// The serial number with its spaces back: the queries give it in the form
// the package passes around ("%20" for each space).
std::string Unescaped(const std::string& serial) {
    std::string plain;
    for (size_t i = 0; i < serial.size(); ++i) {
        // The i += 2 and the loop's ++i together step over all three characters, so "A%20B" gives
        // "A B".
        if (serial.compare(i, 3, "%20") == 0) {
            plain += ' ';
            i += 2;
        } else {
            plain += serial[i];
        }
    }
    return plain;
}

// Codes that are neither listed in ConditionsOfStatus nor in these ranges count as unknown status;
// both ends of 2000 to 3000 are included.
bool IsSystemError(int status) { return status == 1600 || (status >= 2000 && status <= 3000); }

}  // namespace

// Skips the first prefixLength characters and reads the run of digits after them, stopping at the
// first non-digit: "XY123ab" with prefix 2 gives 123. A reply no longer than its prefix, or one
// with no digit right after it, gives -1.
long long ReplyNumber(const std::string& reply, size_t prefixLength) {
    if (reply.size() <= prefixLength) return -1;
    long long value = -1;
    for (size_t i = prefixLength; i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
        const int digit = reply[i] - '0';
        // Value stays -1 until a digit is seen, so an empty digit run is -1 and not 0.
        if (value < 0) value = 0;
        // A count beyond any printer's life is no count.
        if (value > (INT64_MAX - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

PrinterSnapshot ReadSnapshot(usb::Interface* intf) {
    PrinterSnapshot snapshot;
    const int status = GetStatus(intf);
    // An unreadable status leaves reachable false and the other fields at their defaults, and
    // nothing more is asked.
    if (status == kStatusUnreadable) return snapshot;
    snapshot.reachable = true;
    snapshot.status = status;

    char serial[kQueryBufferSize] = {};
    if (ReadSerialNo(intf, serial) == SerialReading::kRead) snapshot.serial = Unescaped(serial);
    snapshot.firmware = Reply(GetFirmVersion, intf);
    // The prefix lengths are the leading characters each reply has before its number; a failed
    // query gives an empty reply, so -1.
    snapshot.mediaCode = ToInt(ReplyNumber(Reply(GetMediaSize, intf), 2));
    snapshot.initial = ToInt(ReplyNumber(Reply(GetMediaInitial, intf), 4));
    snapshot.remain = ToInt(ReplyNumber(Reply(GetMediaRemain, intf), 4));
    // In standby totalCount keeps its default.
    if (status != kStandbyStatus) snapshot.totalCount = ReplyNumber(Reply(GetTotalCount, intf), 2);
    return snapshot;
}

PrinterConditions ConditionsOfStatus(int status) {
    PrinterConditions conditions;
    // The raw code is kept so Describe can print it for a system error or an unknown status.
    conditions.code = status;
    switch (status) {
        case 0: conditions.Add(Condition::kIdle); break;
        case 1: conditions.Add(Condition::kPrinting); break;
        case 500:
        case 510: conditions.Add(Condition::kCooling); break;
        case kStandbyStatus: conditions.Add(Condition::kStandby); break;
        case 1000: conditions.Add(Condition::kCoverOpen); break;
        case 1010: conditions.Add(Condition::kScrapBoxMissing); break;
        case 1100: conditions.Add(Condition::kMediaEmpty); break;
        case 1200: conditions.Add(Condition::kRibbonEmpty); break;
        case 1300: conditions.Add(Condition::kMediaJam); break;
        case 1400: conditions.Add(Condition::kRibbonError); break;
        case 1500: conditions.Add(Condition::kMediaError); break;
        case kOfflineStatus: conditions.Add(Condition::kOffline); break;
        default:
            conditions.Add(IsSystemError(status) ? Condition::kSystemError : Condition::kUnknownStatus);
            break;
    }
    return conditions;
}

PrinterConditions ConditionsOf(const PrinterSnapshot& snapshot) {
    // An unreachable printer is handled exactly as the offline status.
    if (!snapshot.reachable) return ConditionsOfStatus(kOfflineStatus);
    PrinterConditions conditions = ConditionsOfStatus(snapshot.status);
    // Offline returns before the media checks, so it is never paired with no usable media or
    // ribbon low.
    if (conditions.Has(Condition::kOffline)) return conditions;
    // Ribbon and paper come as one set: without a set the ZQ has a print for,
    // nothing can print, whatever the status says; with one, a ribbon near
    // its end is worth a warning before it runs out in the middle of a job.
    if (MediaOfCode(snapshot.mediaCode) == nullptr) {
        conditions.Add(Condition::kNoUsableMedia);
    } else if (!conditions.Has(Condition::kRibbonEmpty)) {
        // A level of -1 (unknown) adds no warning; an empty ribbon is already reported, so its
        // level is not looked at.
        const int percent = RibbonPercent(snapshot);
        if (percent >= 0 && percent < kRibbonLowPercent) conditions.Add(Condition::kRibbonLow);
    }
    return conditions;
}

bool CanPrint(const PrinterConditions& conditions) {
    constexpr uint32_t kBlocking =
        static_cast<uint32_t>(Condition::kCoverOpen) | static_cast<uint32_t>(Condition::kScrapBoxMissing) |
        static_cast<uint32_t>(Condition::kMediaEmpty) | static_cast<uint32_t>(Condition::kRibbonEmpty) |
        static_cast<uint32_t>(Condition::kMediaJam) | static_cast<uint32_t>(Condition::kRibbonError) |
        static_cast<uint32_t>(Condition::kMediaError) | static_cast<uint32_t>(Condition::kSystemError) |
        static_cast<uint32_t>(Condition::kOffline) | static_cast<uint32_t>(Condition::kNoUsableMedia);
    // Idle, printing, cooling, standby, ribbon low and unknown status do not block printing.
    return (conditions.bits & kBlocking) == 0;
}

std::vector<std::string> StateReasonKeywords(const PrinterConditions& conditions) {
    static constexpr struct {
        uint32_t conditions;
        const char* keyword;
    } kReasons[] = {
        {static_cast<uint32_t>(Condition::kOffline), "offline"},
        {static_cast<uint32_t>(Condition::kCoverOpen), "cover-open"},
        {static_cast<uint32_t>(Condition::kMediaJam), "media-jam"},
        {static_cast<uint32_t>(Condition::kMediaEmpty) | static_cast<uint32_t>(Condition::kNoUsableMedia),
         "media-empty"},
        {static_cast<uint32_t>(Condition::kRibbonEmpty), "marker-supply-empty"},
        {static_cast<uint32_t>(Condition::kRibbonLow), "marker-supply-low"},
        {static_cast<uint32_t>(Condition::kScrapBoxMissing) | static_cast<uint32_t>(Condition::kRibbonError) |
             static_cast<uint32_t>(Condition::kMediaError) | static_cast<uint32_t>(Condition::kSystemError) |
             static_cast<uint32_t>(Condition::kUnknownStatus),
         "other"},
    };
    std::vector<std::string> keywords;
    // A keyword is added once, even when several of its conditions are set: media empty together
    // with no usable media gives a single "media-empty". Keywords come in table order.
    for (const auto& row : kReasons)
        if ((conditions.bits & row.conditions) != 0) keywords.emplace_back(row.keyword);
    return keywords;
}

std::string Describe(const PrinterConditions& conditions) {
    static constexpr struct {
        Condition condition;
        const char* text;
    } kTexts[] = {
        {Condition::kOffline, "offline (not connected or switched off)"},
        {Condition::kCoverOpen, "cover open"},
        {Condition::kScrapBoxMissing, "scrap box missing"},
        {Condition::kMediaJam, "paper jam"},
        {Condition::kMediaEmpty, "out of paper"},
        {Condition::kRibbonEmpty, "out of ribbon"},
        {Condition::kRibbonError, "ribbon error (load the ribbon again)"},
        {Condition::kMediaError, "paper error (load the paper again)"},
        {Condition::kNoUsableMedia, "no usable paper and ribbon loaded"},
        {Condition::kRibbonLow, "ribbon nearly used up"},
        {Condition::kPrinting, "printing"},
        {Condition::kCooling, "cooling down"},
        {Condition::kStandby, "standby"},
    };
    std::string text;
    const auto append = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    // These come first and carry the code: status 2100 gives "system error 2100 (switch the
    // printer off and on; if it stays, call service)".
    if (conditions.Has(Condition::kSystemError)) {
        append("system error " + std::to_string(conditions.code) +
               " (switch the printer off and on; if it stays, call service)");
    }
    if (conditions.Has(Condition::kUnknownStatus)) append("unknown status " + std::to_string(conditions.code));
    for (const auto& row : kTexts)
        if (conditions.Has(row.condition)) append(row.text);
    // "Ready" only when nothing else is to be said.
    if (text.empty() && conditions.Has(Condition::kIdle)) text = "ready";
    return text;
}

const printerapp::ZqMedia* MediaOfCode(int code) { return printerapp::LoadedMedia(code); }

int RibbonPercent(const PrinterSnapshot& snapshot) {
    // -1 means the level is unknown: the printer is unreachable, or the initial count is not
    // positive, or the remaining count is negative.
    if (!snapshot.reachable || snapshot.initial <= 0 || snapshot.remain < 0) return -1;
    // With no usable set loaded, or a ribbon-empty status, the level is 0 whatever the counts say.
    if (MediaOfCode(snapshot.mediaCode) == nullptr || ConditionsOfStatus(snapshot.status).Has(Condition::kRibbonEmpty))
        return 0;
    // Single precision on purpose, as the status window computes it: 53 of
    // 100 is 52 there, and both must show the same level.
    const float percent = static_cast<float>(snapshot.remain) / static_cast<float>(snapshot.initial) * 100.0f;
    if (!(percent < 100.0f)) return 100;  // more left than a full ribbon: a full one
    // Truncates toward zero: 1 left of 3 gives 33.3, shown as 33.
    return static_cast<int>(percent);
}
