#include "CupsReports.h"

#include <algorithm>
#include <cctype>

#include "DeviceUri.h"
#include "PrinterQueries.h"

namespace backend {

namespace {

// The longest MEDIA_SIZE value the filter reads whole (its buffer holds 128
// bytes with the terminating NUL).
constexpr size_t kMaxMediaSizeValueBytes = 127;

struct StatusRow {
    int status;
    const char* reason;
    const char* description;
};

// The printer's error statuses. Standard keywords are used where one fits;
// the status window, not CUPS, gives the printer's own wording.
constexpr StatusRow kErrors[] = {
    {1000, "cover-open-error", "The printer's cover is open"},
    {1010, "output-tray-missing-error", "The printer's scrap box is missing"},
    {1100, "media-empty-error", "The printer is out of paper"},
    {1200, "marker-supply-empty-error", "The printer's ribbon is used up"},
    {1300, "media-jam-error", "Paper is jammed in the printer"},
    {1400, "marker-supply-missing-error", "The printer's ribbon is missing or faulty"},
    {1500, "media-needed-error", "The printer's paper is missing or not the right kind"},
    {1600, "other-error", "The printer reports a system error"},
    {2000, "other-error", "The printer reports a system error"},
    {2100, "other-error", "The printer reports a system error"},
    {2200, "other-error", "The printer reports a system error"},
    {2300, "other-error", "The printer reports a system error"},
    {2400, "other-error", "The printer reports a system error"},
    {2500, "other-error", "The printer reports a system error"},
    {2600, "other-error", "The printer reports a system error"},
    {2610, "other-error", "The printer reports a system error"},
    {2700, "other-error", "The printer reports a system error"},
    {2800, "other-error", "The printer reports a system error"},
    {3000, "other-error", "The printer reports a system error"},
};

const StatusRow* FindError(int status) {
    for (const StatusRow& row : kErrors)
        if (row.status == status) return &row;
    return nullptr;
}

// A count after a fixed prefix: digits only, at least one; -1 otherwise.
long CountAfter(const std::string& reply, size_t prefix) {
    if (reply.size() <= prefix || reply.size() - prefix > 9) return -1;
    long value = 0;
    for (size_t i = prefix; i < reply.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(reply[i]))) return -1;
        value = value * 10 + (reply[i] - '0');
    }
    return value;
}

// Text for a double-quoted field of the listing: no quotes, backslashes or
// control characters, which would end or break the field.
std::string Quotable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || u < 0x20 || u == 0x7F) continue;
        out += c;
    }
    return out;
}

}  // namespace

const char* StateReason(int status) {
    const StatusRow* row = FindError(status);
    return row != nullptr ? row->reason : nullptr;
}

std::string StatusDescription(int status) {
    const StatusRow* row = FindError(status);
    return row != nullptr ? row->description : "";
}

void StateReasons::Update(int status) {
    if (status == kStatusUnreadable) return;
    const std::string wanted = StateReason(status) != nullptr ? StateReason(status) : "";
    if (wanted == statusReason_) return;
    if (!statusReason_.empty()) Set(statusReason_, false);
    if (!wanted.empty()) Set(wanted, true);
    statusReason_ = wanted;
}

void StateReasons::Set(const std::string& reason, bool on) {
    if (on == Has(reason)) return;
    if (on)
        reported_.insert(reason);
    else
        reported_.erase(reason);
    std::fprintf(out_, "STATE: %c%s\n", on ? '+' : '-', reason.c_str());
    std::fflush(out_);
}

int MarkerLevel(const std::string& initialReply, const std::string& remainReply) {
    const long initial = CountAfter(initialReply, 4);
    const long remain = CountAfter(remainReply, 4);
    if (initial <= 0 || remain < 0) return -1;
    if (remain >= initial) return 100;
    const long level = (remain * 100 + initial / 2) / initial;
    return remain > 0 && level == 0 ? 1 : static_cast<int>(level);
}

std::string MarkerAttributes(int level) {
    return "ATTR: marker-colors=#00FFFF#FF00FF#FFFF00 marker-levels=" + std::to_string(level) +
           " marker-names=Ribbon marker-types=ink-ribbon";
}

std::string MediaSizeValue(long result, const std::string& reply) {
    if (result < 0 || reply.size() <= 2) return {};
    // The filter takes a value of 128 bytes or more for none at all; the
    // printer's reply is far shorter, but replacement characters grow it.
    // Cut at a character's start, so that reported media stays reported.
    return CutUtf8(FileValue(reply.substr(2)), kMaxMediaSizeValueBytes);
}

std::string PerJobFileText(const std::string& mediaSize) { return "MEDIA_SIZE=\"" + mediaSize + "\"\n"; }

std::string ReadableSerial(const std::string& serial) {
    std::string readable;
    for (size_t i = 0; i < serial.size(); ++i) {
        if (serial.compare(i, 3, "%20") == 0) {
            readable += ' ';
            i += 2;
        } else {
            readable += serial[i];
        }
    }
    return readable;
}

std::string ListingLine(const std::string& serial, const std::string& deviceId) {
    const std::string makeModel = std::string(kMake) + " " + kModel;
    return "direct " + DeviceUriForSerial(serial) + " \"" + makeModel + "\" \"" + makeModel + " (" +
           Quotable(ReadableSerial(serial)) + ")\" \"" + Quotable(deviceId) + "\" \"\"";
}

}  // namespace backend
