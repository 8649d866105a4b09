#include "BackendJob.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "CacheFolder.h"
#include "CupsReports.h"
#include "DeviceUri.h"
#include "PrinterQueries.h"
#include "StatusDuringJob.h"
#include "StreamCopier.h"
#include "UsbIds.h"

namespace backend {

namespace {

void Say(FILE* out, const char* kind, const std::string& text) {
    std::fprintf(out, "%s: %s\n", kind, text.c_str());
    std::fflush(out);
}

// Outside text for a message line: a line break in it would start a
// message line of its own ("STATE: ...") in CUPS's eyes.
std::string Shown(const std::string& text) {
    std::string shown = text;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

// The per-job printer file "Print_<job id>.log" in the cache folder: the
// filter waits for it before it reads any raster, and decides by its
// MEDIA_SIZE value whether two pictures may share a sheet. It lives as long
// as the job: removed on every way out of it.
class PerJobFile {
public:
    explicit PerJobFile(std::string name) : name_(std::move(name)) {}
    ~PerJobFile() { Remove(); }
    PerJobFile(const PerJobFile&) = delete;
    PerJobFile& operator=(const PerJobFile&) = delete;

    bool Write(const std::string& text) {
        CacheFolder::CheckAndMake_CacheFolder();
        const int folder = CacheFolder::OpenFolder();
        if (folder < 0) return false;
        attempted_ = true;
        const bool written = CacheFolder::WriteFileAt(folder, name_, text);
        ::close(folder);
        return written;
    }

    void Remove() {
        if (!attempted_) return;
        attempted_ = false;
        const int folder = CacheFolder::OpenFolder();
        if (folder < 0) return;
        CacheFolder::DeleteFileAt(folder, name_);
        ::close(folder);
    }

private:
    std::string name_;
    bool attempted_ = false;
};

class FdSource : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    long Read(uint8_t* buffer, size_t capacity) override {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n < 0) return errno == EINTR ? kInterrupted : -1;
        return static_cast<long>(n);
    }

private:
    int fd_;
};

void ReportMarker(usb::Interface* intf, FILE* out) {
    char initial[kQueryBufferSize] = {}, remain[kQueryBufferSize] = {};
    const bool read = GetMediaInitial(intf, initial) >= 0 && GetMediaRemain(intf, remain) >= 0;
    const int level = read ? MarkerLevel(initial, remain) : -1;
    std::fprintf(out, "%s\n", MarkerAttributes(level).c_str());
    std::fflush(out);
}

enum class Wait { kReady, kCancelled, kRetry };

// Finds the printer and claims it; waits while it is not connected (as long
// as it takes: the job waits for its printer) or held by someone else (for a
// while: then the job is tried again later). What it waits for is said on
// every look, not once: the filters before this backend report their own
// progress ("Formatting page 1") meanwhile, which replaces the queue's
// message, and the job would seem to hang there.
Wait ConnectPrinter(const std::string& serial, Services& s, StateReasons& reasons, KnownSerials& known,
                    ClaimedPrinter* printer) {
    unsigned busyFor = 0;
    for (;;) {
        if (s.cancelled()) return Wait::kCancelled;
        const SearchResult found = FindPrinter(s.bus, serial, printer, &known);
        if (found == SearchResult::kFound) {
            reasons.Set("connecting-to-device", false);
            return Wait::kReady;
        }
        if (found == SearchResult::kBusy) {
            if (busyFor >= s.busyLimitMs) {
                Say(s.messages, "INFO", "The printer is in use by another program; the job will be tried again");
                return Wait::kRetry;
            }
            Say(s.messages, "INFO", "Waiting for the printer to become available");
            s.sleep(s.busyPollMs);
            busyFor += s.busyPollMs;
            continue;
        }
        busyFor = 0;
        reasons.Set("connecting-to-device", true);
        Say(s.messages, "INFO", "Waiting for the ZQ with serial number " + ReadableSerial(serial) + " to be connected");
        s.sleep(s.connectPollMs);
    }
}

}  // namespace

int RunJob(const JobRequest& job, Services& s) {
    FILE* out = s.messages;
    const auto serial = SerialFromDeviceUri(job.deviceUri);
    if (!serial) {
        Say(out, "ERROR",
            "The device URI \"" + Shown(job.deviceUri) + "\" does not name a " + kMake + " " + kModel + " (expected " +
                DeviceUriForSerial("SERIAL") + ")");
        return kBackendStop;
    }
    const std::string perJobName = CacheFolder::PerJobFileName(job.jobId);
    if (perJobName.empty()) {
        Say(out, "ERROR", "The job ID \"" + Shown(job.jobId) + "\" cannot be used");
        return kBackendCancel;
    }
    Say(out, "DEBUG", "Printing to the ZQ with serial number " + *serial);

    PerJobFile perJobFile(perJobName);
    StateReasons reasons(out);
    ClaimedPrinter printer;
    KnownSerials known;
    bool fileWritten = false;
    for (;;) {
        const Wait connected = ConnectPrinter(*serial, s, reasons, known, &printer);
        if (connected != Wait::kReady) {
            reasons.Set("connecting-to-device", false);
            return connected == Wait::kCancelled ? kBackendOk : kBackendRetry;
        }

        if (!fileWritten) {
            // Written as soon as the printer can be asked, since the filter
            // holds the job back until it appears.
            char media[kQueryBufferSize] = {};
            const long result = GetMediaSize(printer.Interface(), media);
            const std::string value = MediaSizeValue(result, media);
            if (!perJobFile.Write(PerJobFileText(value)))
                Say(out, "WARNING", "The per-job printer file could not be written in " + CacheFolder::Path());
            Say(out, "DEBUG", "Loaded media: \"" + value + "\"");
            fileWritten = true;
            ReportMarker(printer.Interface(), out);
        }

        const int status = GetStatus(printer.Interface());
        if (status == kStatusUnreadable) Say(out, "DEBUG", "The printer's status could not be read");
        reasons.Update(status);
        if (StateReason(status) == nullptr) break;
        // An error the user has to clear at the printer. Let go of it while
        // waiting, so that the status daemon can keep showing its state.
        Say(out, "INFO", StatusDescription(status) + "; waiting for it to be cleared");
        printer.Release();
        s.sleep(s.errorPollMs);
    }

    Say(out, "INFO", "Sending data to the printer");
    UsbSink sink(printer.Interface(), s.cancelled, s.sink);
    FdSource source(job.inputFd);
    StreamCopier copier(source, sink, s.cancelled, [out](int print) {
        std::fprintf(out, "PAGE: %d 1\n", print);
        std::fflush(out);
    });
    // The status daemon cannot reach the printer while this job holds it.
    StatusDuringJob status(printer.Interface(), *serial, ModelOfPrinter(printer.Interface()));
    copier.SetBetweenPackets([&status] { status.BetweenPackets(); });
    CopyResult result;
    uint64_t sent = 0;
    for (int copy = 0; copy < (job.seekable ? std::max(job.copies, 1) : 1); ++copy) {
        if (copy > 0 && ::lseek(job.inputFd, 0, SEEK_SET) != 0) {
            result.status = CopyResult::Status::kUnreadableInput;
            result.problem = "the file could not be read again for the next copy";
            break;
        }
        result = copier.Run();
        sent += result.bytesSent;
        if (result.status != CopyResult::Status::kComplete) break;
    }
    Say(out, "DEBUG",
        "Sent " + std::to_string(sent) + " bytes, " + std::to_string(result.prints) + " print(s)" +
            (result.padding > 0 ? ", and " + std::to_string(result.padding) + " zero bytes to end a packet" : ""));

    // Data that held no print at all (none, or only the job's start-up
    // packet: the filter failed before its first print) printed nothing,
    // and CUPS must not count the job as printed.
    if (result.status == CopyResult::Status::kComplete && result.prints == 0) {
        Say(out, "ERROR",
            sent == 0 ? std::string("No print data came for the job; nothing was printed")
                      : "The job's print data (" + std::to_string(sent) + " bytes) holds no print; nothing was printed");
        return kBackendCancel;
    }

    switch (result.status) {
        case CopyResult::Status::kComplete:
        case CopyResult::Status::kCancelled: {
            // The printer's state after the job: an error it ran into (the
            // ribbon used up by the last print) stays shown until the next
            // job or the user clears it.
            reasons.Update(GetStatus(printer.Interface()));
            ReportMarker(printer.Interface(), out);
            if (result.status == CopyResult::Status::kCancelled) {
                Say(out, "INFO", "The job was cancelled");
            } else {
                Say(out, "INFO", "Print data sent");
            }
            return kBackendOk;
        }
        case CopyResult::Status::kDamagedInput:
        case CopyResult::Status::kUnreadableInput:
            // This job's data will never print; the next job may.
            Say(out, "ERROR", "The print data cannot be sent: " + result.problem);
            return kBackendCancel;
        case CopyResult::Status::kPrinterGone:
            Say(out, "ERROR", "The printer was disconnected during the job; it will be tried again");
            return kBackendRetry;
        case CopyResult::Status::kWriteFailed:
            Say(out, "ERROR", "The printer stopped accepting data; the job will be tried again");
            return kBackendRetry;
    }
    return kBackendFailed;
}

int ListPrinters(Services& s, FILE* out) {
    constexpr int kClaimAttempts = 5;
    for (const auto& device : s.bus.Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ)) {
        ClaimedPrinter printer;
        ClaimResult claimed = ClaimResult::kFailed;
        // A printer that the status daemon is asking something holds still
        // for a moment only; one that is printing a job stays busy and is
        // left out.
        for (int attempt = 0; attempt < kClaimAttempts && !s.cancelled(); ++attempt) {
            claimed = Claim(device, &printer);
            if (claimed != ClaimResult::kBusy) break;
            s.sleep(s.busyPollMs / 2);
        }
        if (claimed != ClaimResult::kClaimed) {
            Say(s.messages, "DEBUG",
                std::string("A ZQ could not be opened") + (claimed == ClaimResult::kBusy ? " (it is busy)" : ""));
            continue;
        }
        char serial[kQueryBufferSize] = {};
        if (GetSerialNo(printer.Interface(), serial) <= 0) {
            Say(s.messages, "DEBUG", "A ZQ did not tell its serial number");
            continue;
        }
        const std::string deviceId = ReadDeviceId(printer.Interface()).value_or("");
        std::fprintf(out, "%s\n", ListingLine(serial, deviceId).c_str());
        std::fflush(out);
    }
    return kBackendOk;
}

}  // namespace backend
