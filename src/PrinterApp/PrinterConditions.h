// What the printer application knows of a ZQ's state, apart from PAPPL: one
// look at the printer (a snapshot, read with the daemon's own queries) and
// what it means — the conditions its status code stands for, the media it
// has loaded and how much of the ribbon is left. PrinterStatus.h turns this
// into PAPPL's printer-state-reasons, supplies and ready media.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MediaCatalog.h"
#include "UsbDevice.h"

// The status the status window shows as offline: a printer that could not be
// read, or that reports it itself.
inline constexpr int kOfflineStatus = 99999;

// One look at the printer. Values that could not be read are -1 (numbers) or
// empty (texts).
struct PrinterSnapshot {
    bool reachable = false;        // the printer answered the status question
    int status = kOfflineStatus;   // its status code (kOfflineStatus when unreachable)
    int mediaCode = -1;            // loaded media size code (310 of "PC310")
    int initial = -1;              // prints a full ribbon holds (700 of "MQTY0700")
    int remain = -1;               // prints left on the ribbon
    long long totalCount = -1;     // prints over the printer's life (1234 of "CL00001234")
    std::string firmware;          // as the printer reports it
    std::string serial;            // as the printer reports it (spaces, not "%20")
};

// Reads a snapshot over an opened (claimed) printer interface. The status is
// asked first; a printer that does not answer it is not asked anything else,
// so that an unplugged or silent printer costs one failed question, not
// seven. The total count is not asked while the printer stands by (900): the
// status daemon leaves it alone then too.
PrinterSnapshot ReadSnapshot(usb::Interface* intf);

// The number after a reply's fixed prefix ("PC", "MQTY", "CL"): its leading
// digits; -1 when the reply is not longer than the prefix or no digit follows
// it. Exposed for the tests.
long long ReplyNumber(const std::string& reply, size_t prefixLength);

// What a status code means, one bit each; a snapshot adds those that follow
// from its media and ribbon.
enum class Condition : uint32_t {
    kIdle = 1u << 0,             // 0: ready
    kPrinting = 1u << 1,         // 1
    kCooling = 1u << 2,          // 500 head, 510 printer: prints wait, nothing to do
    kStandby = 1u << 3,          // 900: wakes up for the next print
    kCoverOpen = 1u << 4,        // 1000
    kScrapBoxMissing = 1u << 5,  // 1010
    kMediaEmpty = 1u << 6,       // 1100: out of paper
    kRibbonEmpty = 1u << 7,      // 1200: out of ribbon
    kMediaJam = 1u << 8,         // 1300
    kRibbonError = 1u << 9,      // 1400
    kMediaError = 1u << 10,      // 1500
    kSystemError = 1u << 11,     // 1600, 2000..3000: switch off and on, then call service
    kOffline = 1u << 12,         // 99999, or no answer
    kUnknownStatus = 1u << 13,   // a code the ZQ is not known to report
    kNoUsableMedia = 1u << 14,   // the loaded media is none the ZQ prints on
    kRibbonLow = 1u << 15,       // below kRibbonLowPercent
};

inline constexpr int kRibbonLowPercent = 10;

struct PrinterConditions {
    uint32_t bits = 0;
    int code = 0;  // the status code they came from (the number of a system error)

    bool Has(Condition c) const { return (bits & static_cast<uint32_t>(c)) != 0; }
    void Add(Condition c) { bits |= static_cast<uint32_t>(c); }
    bool operator==(const PrinterConditions&) const = default;
};

// The conditions of a status code alone.
PrinterConditions ConditionsOfStatus(int status);
// Those of a whole snapshot: its status, plus no usable media and a low
// ribbon. An unreachable printer is offline and nothing else.
PrinterConditions ConditionsOf(const PrinterSnapshot& snapshot);

// Whether a print could go ahead now: false for every condition a person
// must deal with at the printer (cover, scrap box, paper, ribbon, jam, system
// error, no usable media) and for an offline printer.
bool CanPrint(const PrinterConditions& conditions);

// The printer-state-reasons keywords (IPP, without a severity suffix) that
// tell the conditions to clients, each once, in a fixed order; none for a
// printer that is ready, printing, cooling or standing by.
//   offline, cover-open, media-jam, media-empty (also for no usable media),
//   marker-supply-empty (ribbon end), marker-supply-low (ribbon below
//   kRibbonLowPercent), other (scrap box, ribbon and paper errors, system
//   errors, a status code not known).
std::vector<std::string> StateReasonKeywords(const PrinterConditions& conditions);

// The conditions in words for the log, most important first, e.g.
// "cover open" or "system error 2100 (switch the printer off and on; if it
// stays, call service)"; "ready" for an idle printer with nothing else.
std::string Describe(const PrinterConditions& conditions);

// The media of a size code (the app's media table: its standard name, size
// and how people call it); null for any code the ZQ has no print for (no
// usable media loaded).
const printerapp::ZqMedia* MediaOfCode(int code);

// The ribbon left, in percent as the status window shows it: remain * 100 /
// initial in single precision, cut toward zero, within 0..100. 0 when the
// printer cannot print from it (no usable media, ribbon end); -1 when unknown
// (unreachable, counts not read, initial 0).
int RibbonPercent(const PrinterSnapshot& snapshot);
