// What the backend tells CUPS, in the message lines of backend(7) on
// standard error: the printer's errors as printer-state-reasons, the ribbon
// as a marker, the prints sent, and the device listing line.
#pragma once

#include <cstdio>
#include <set>
#include <string>

#include "TextValues.h"

#include <cups/backend.h>

namespace backend {

// Exit codes of a backend, as CUPS reads them (backend(7)).
enum ExitCode : int {
    kBackendOk = CUPS_BACKEND_OK,          // the job was sent (or cancelled)
    kBackendFailed = CUPS_BACKEND_FAILED,  // wrong usage: the queue's error policy applies
    kBackendStop = CUPS_BACKEND_STOP,      // the queue is wrong for us: stop it
    // This job can never print (its data or its ID is unusable): cancel just
    // it, and let the queue go on with the next job.
    kBackendCancel = CUPS_BACKEND_CANCEL,
    kBackendRetry = CUPS_BACKEND_RETRY,  // try the job again later: printer busy or gone
};

// The printer-state-reason of a printer status, or null for a status that is
// not an error (idle, printing, cooling, standby) or not known.
//
// The status codes, with the messages the status window shows for them:
//   1000 cover open (ms_00100)            -> cover-open-error
//   1010 scrap box missing (ms_00101)     -> output-tray-missing-error
//   1100 paper end (ms_00102)             -> media-empty-error
//   1200 ribbon end (ms_00103)            -> marker-supply-empty-error
//   1300 paper jam (ms_00104)             -> media-jam-error
//   1400 ribbon error (ms_00105)          -> marker-supply-missing-error
//   1500 paper error (ms_00106)           -> media-needed-error
//   1600, 2000-3000 system errors (ms_00107, ms_00200-ms_00210) -> other-error
// 0 idle, 1 printing, 500 and 510 cooling, 900 standby are no errors.
const char* StateReason(int status);
// A short English description of an error status for the INFO line, empty
// when StateReason is null.
std::string StatusDescription(int status);

// The printer-state-reasons as the backend last reported them; every change
// is written as a "STATE: +reason" or "STATE: -reason" line.
class StateReasons {
public:
    explicit StateReasons(FILE* out) : out_(out) {}
    // The reason of a printer status replaces the previous status's; a
    // status that could not be read changes nothing (the printer's state is
    // simply unknown). Other reasons are left alone.
    void Update(int status);
    void Set(const std::string& reason, bool on);
    bool Has(const std::string& reason) const { return reported_.count(reason) > 0; }

private:
    FILE* out_;
    std::set<std::string> reported_;
    std::string statusReason_;  // the one Update() set
};

// The ribbon's remaining share in percent, from the printer's initial and
// remaining print counts ("MQTY0700", "MQTY0650": 4 characters of prefix,
// then the count); -1 when either does not read as a count or the initial
// count is 0. Rounded, but never 0 while a print is left.
int MarkerLevel(const std::string& initialReply, const std::string& remainReply);
// "ATTR: marker-..." line for a level (-1: unknown).
std::string MarkerAttributes(int level);

// The value of the per-job printer file's MEDIA_SIZE line: the printer's
// answer to the media question without its 2-character prefix, as the
// printer information file shows it ("PC310" gives "310"); empty when the
// question failed or the answer is not longer than the prefix. Cleaned as
// FileValue does, and never so long that the filter would not read it.
std::string MediaSizeValue(long result, const std::string& reply);
// Text from the printer made fit for a double-quoted value of a file in the
// cache folder, under the information file's rules (TextValues.h).
using ::FileValue;
// The whole per-job printer file.
std::string PerJobFileText(const std::string& mediaSize);

// A serial number in its "%20" form as a person reads it, with spaces.
std::string ReadableSerial(const std::string& serial);

// One line of the device listing (backend(7)):
//   direct URI "MAKE MODEL" "MAKE MODEL (serial)" "device ID" ""
// The serial number is given in its "%20" form; the description shows it
// with spaces. Characters that would break the quoting are left out.
std::string ListingLine(const std::string& serial, const std::string& deviceId);

}  // namespace backend
