// The printer's state in PAPPL, kept current from the ZQ itself: its
// printer-state-reasons, the ribbon as a supply, the loaded paper as the
// ready media, its life print count and firmware as printer attributes, and
// a stopped printer while an error at the printer keeps it from printing.
//
// PAPPL asks for the state only when a client or a web page wants it and no
// job holds the device (the status callback), never during a job; a job
// therefore refreshes it itself between packets (JobStatusRefresher), and a
// printer stopped for an error is looked at again by a timer until the error
// is gone (StartStatusWatch).
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <functional>

#include "PrinterConditions.h"

// The driver's status callback: opens the printer (papplPrinterOpenDevice),
// reads a snapshot, closes it and publishes the snapshot. A printer that is
// unplugged is published offline; one that another program holds, or whose
// device a job holds, keeps its last state. False only for a printer whose
// device is not of the "zq" scheme.
bool ZqStatusCallback(pappl_printer_t* printer);

// Publishes a snapshot:
// - printer-state-reasons: the keywords of StateReasonKeywords (only those
//   bits are set or cleared, so PAPPL's own, e.g. identify-printer-requested,
//   stay as they are);
// - printer-supply: one supply, the ribbon (type ink-ribbon, "Ribbon and
//   paper 6 x 8 in"), level in percent, -1 when unknown;
// - media-ready: the loaded paper in the driver's (first and only) source,
//   borderless, of type photographic-glossy (if the driver lists it), none
//   when no usable paper is loaded;
// - kestrad-zq-total-count (integer) and kestrad-zq-firmware-version (text)
//   among the printer's attributes;
// - an error the printer must be attended to for (cover, paper, ribbon,
//   jam, scrap box, system error) stops the printer (papplPrinterPause), so
//   that queued jobs wait instead of failing one after the other; once the
//   printer is ready again, a printer stopped this way (and only such a
//   one) is resumed. An offline printer is not stopped: PAPPL itself keeps
//   a job waiting, retrying every 5 s, until its device opens.
// Only what changed is handed to PAPPL (ready media and attributes are saved
// in its state file); a change of the conditions is logged.
// Unreachable snapshots change the reasons only: the supplies and media last
// seen stay.
void PublishSnapshot(pappl_printer_t* printer, const PrinterSnapshot& snapshot);

// PAPPL's printer-state-reasons bits of the conditions, and the bits that
// PublishSnapshot manages.
pappl_preason_t ReasonsOf(const PrinterConditions& conditions);
pappl_preason_t ManagedReasons();

// Looks every 5 s at each printer PublishSnapshot stopped and is idle, so
// that it resumes by itself once the error is dealt with, even with no
// client asking. Call once, after the system is created (the system_cb).
void StartStatusWatch(pappl_system_t* system);

// During a job PAPPL never calls the status callback: the job refreshes the
// printer's state itself between packets of its command stream, at most
// once a second, flushing PAPPL's buffered output first so that the
// questions do not overtake data of the stream.
//
// Call BetweenPackets only where everything written so far is whole
// packets and has reached papplDeviceWrite: the printer reads its input as
// packets, and a question that arrives in the middle of one is taken as
// that packet's payload (the stream is lost, and the question waits for a
// reply that never comes). A buffer of the job's own in front of the
// device (a stdio FILE) must be flushed first.
class JobStatusRefresher {
public:
    using Clock = std::chrono::steady_clock;
    JobStatusRefresher(pappl_printer_t* printer, pappl_device_t* device,
                       std::function<Clock::time_point()> now = Clock::now);
    // Reads and publishes a snapshot if one is due; whether it did.
    bool BetweenPackets();
    // The last snapshot read (an unreachable one before the first), e.g. to
    // give up on a job whose printer has gone away.
    const PrinterSnapshot& LastSnapshot() const { return last_; }

    static constexpr std::chrono::seconds kInterval{1};

private:
    pappl_printer_t* printer_;
    pappl_device_t* device_;
    std::function<Clock::time_point()> now_;
    Clock::time_point next_{};
    PrinterSnapshot last_;
};
