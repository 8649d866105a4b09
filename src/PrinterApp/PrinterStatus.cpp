#include "PrinterStatus.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TextValues.h"
#include "UsbScheme.h"

namespace {

// The paper's media type, if the driver lists it (else its first type).
constexpr char kReadyType[] = "photographic-glossy";
constexpr char kTotalCountAttribute[] = "kestrad-zq-total-count";
constexpr char kFirmwareAttribute[] = "kestrad-zq-firmware-version";
// How often a printer stopped for an error is looked at again.
constexpr int kWatchIntervalSeconds = 5;

constexpr struct {
    const char* keyword;
    pappl_preason_t bit;
} kReasonBits[] = {
    {"offline", PAPPL_PREASON_OFFLINE},
    {"cover-open", PAPPL_PREASON_COVER_OPEN},
    {"media-jam", PAPPL_PREASON_MEDIA_JAM},
    {"media-empty", PAPPL_PREASON_MEDIA_EMPTY},
    {"marker-supply-empty", PAPPL_PREASON_MARKER_SUPPLY_EMPTY},
    {"marker-supply-low", PAPPL_PREASON_MARKER_SUPPLY_LOW},
    {"other", PAPPL_PREASON_OTHER},
};

// What was last handed to PAPPL for each printer (by printer ID), so that
// only changes are: ready media and attributes end up in PAPPL's state file.
struct Published {
    bool conditionsKnown = false;
    PrinterConditions conditions;
    bool supplyKnown = false;
    int level = -1;
    std::string supplyName;
    bool mediaKnown = false;
    int mediaCode = -1;  // -1: no usable media
    long long totalCount = -1;
    std::string firmware;
    bool stoppedByUs = false;  // papplPrinterPause was ours
    bool busyLogged = false;
};

std::mutex gMutex;
std::map<int, Published> gPublished;

void PublishSupply(pappl_printer_t* printer, const PrinterSnapshot& snapshot, Published& record) {
    const printerapp::ZqMedia* media = MediaOfCode(snapshot.mediaCode);
    const std::string name = std::string("Ribbon and paper") + (media != nullptr ? std::string(" ") + media->label : "");
    const int level = RibbonPercent(snapshot);
    if (record.supplyKnown && record.level == level && record.supplyName == name) return;
    pappl_supply_t supply{};
    // Its colour is what PAPPL's web page draws the level bar in (and what
    // marker-colors says); "multi-color" draws no bar there at all.
    supply.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
    std::snprintf(supply.description, sizeof supply.description, "%s", name.c_str());
    supply.is_consumed = true;
    supply.level = level;
    supply.type = PAPPL_SUPPLY_TYPE_INK_RIBBON;
    papplPrinterSetSupplies(printer, 1, &supply);
    record.supplyKnown = true;
    record.level = level;
    record.supplyName = name;
}

void PublishMedia(pappl_printer_t* printer, const PrinterSnapshot& snapshot, Published& record) {
    const printerapp::ZqMedia* media = MediaOfCode(snapshot.mediaCode);
    const int code = media != nullptr ? media->rollCode : -1;
    if (record.mediaKnown && record.mediaCode == code) return;
    record.mediaKnown = true;
    record.mediaCode = code;

    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(printer, &data) == nullptr) return;
    const pappl_media_col_t keptDefault = data.media_default;
    if (data.num_source < 1 || data.source[0] == nullptr) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The driver declares no media source for the loaded paper.");
        return;
    }
    // The ZQ has one roll: the driver's one source.
    pappl_media_col_t ready{};
    std::snprintf(ready.source, sizeof ready.source, "%s", data.source[0]);
    if (media != nullptr) {
        // Borderless: the ZQ prints past the paper's edges.
        std::snprintf(ready.size_name, sizeof ready.size_name, "%s", media->pwgName);
        ready.size_width = media->width;
        ready.size_length = media->length;
        const char* type = data.num_type > 0 && data.type[0] != nullptr ? data.type[0] : "";
        for (int i = 0; i < data.num_type; ++i)
            if (data.type[i] != nullptr && std::strcmp(data.type[i], kReadyType) == 0) type = kReadyType;
        std::snprintf(ready.type, sizeof ready.type, "%s", type);
    }
    if (!papplPrinterSetReadyMedia(printer, 1, &ready)) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The loaded paper (%s) could not be set as ready media.",
                        media != nullptr ? media->pwgName : "none");
        return;
    }
    // PAPPL makes the ready media of the default's source the default media;
    // with no paper loaded that would leave no default size at all, and
    // every job without a size of its own would fail. The last default stays.
    if (media == nullptr && papplPrinterGetDriverData(printer, &data) != nullptr && data.media_default.size_name[0] == '\0' &&
        keptDefault.size_name[0] != '\0') {
        data.media_default = keptDefault;
        if (!papplPrinterSetDriverDefaults(printer, &data, 0, nullptr))
            papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The default media could not be kept while no paper is loaded.");
    }
}

// Replaces the printer's information attributes. PAPPL 1.3 has no call for a
// single printer attribute: the driver's attributes are set as a whole, and
// PAPPL adds its own (made from the driver data) to those given. So the
// driver's own additions are found as the attributes PAPPL does not make,
// and given again with the new information.
void SetInformationAttributes(pappl_printer_t* printer, long long totalCount, const std::string& firmware) {
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(printer, &data) == nullptr) return;
    // The copy PAPPL returns shares its strings with the printer's: copied
    // again, fully, before the printer's are replaced.
    ipp_t* shared = papplPrinterGetDriverAttributes(printer);
    ipp_t* current = ippNew();
    ippCopyAttributes(current, shared, 0, nullptr, nullptr);
    ippDelete(shared);

    if (!papplPrinterSetDriverData(printer, &data, nullptr)) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The printer's attributes could not be updated.");
        ippDelete(current);
        return;
    }
    ipp_t* own = papplPrinterGetDriverAttributes(printer);
    ipp_t* additions = ippNew();
    for (ipp_attribute_t* attr = ippFirstAttribute(current); attr != nullptr; attr = ippNextAttribute(current)) {
        const char* name = ippGetName(attr);
        if (name == nullptr || std::strcmp(name, kTotalCountAttribute) == 0 || std::strcmp(name, kFirmwareAttribute) == 0 ||
            ippFindAttribute(own, name, IPP_TAG_ZERO) != nullptr) {
            continue;
        }
        ippCopyAttribute(additions, attr, 0);
    }
    ippDelete(own);
    if (totalCount >= 0) {
        ippAddInteger(additions, IPP_TAG_PRINTER, IPP_TAG_INTEGER, kTotalCountAttribute,
                      static_cast<int>(std::min<long long>(totalCount, INT_MAX)));
    }
    if (!firmware.empty()) {
        ippAddString(additions, IPP_TAG_PRINTER, IPP_TAG_TEXT, kFirmwareAttribute, nullptr,
                     ReplaceInvalidUtf8(firmware).c_str());
    }
    if (!papplPrinterSetDriverData(printer, &data, additions))
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The printer's attributes could not be updated.");
    ippDelete(additions);
    ippDelete(current);
}

void PublishInformation(pappl_printer_t* printer, const PrinterSnapshot& snapshot, Published& record) {
    // A value not read this time (the count is not asked in standby) keeps
    // the last one.
    const long long count = snapshot.totalCount >= 0 ? snapshot.totalCount : record.totalCount;
    const std::string firmware = !snapshot.firmware.empty() ? snapshot.firmware : record.firmware;
    if (count == record.totalCount && firmware == record.firmware) return;
    SetInformationAttributes(printer, count, firmware);
    record.totalCount = count;
    record.firmware = firmware;
}

void StopOrResume(pappl_printer_t* printer, const PrinterConditions& conditions, Published& record) {
    const ipp_pstate_t state = papplPrinterGetState(printer);
    // Someone resumed it by hand: the printer is no longer ours to resume.
    if (record.stoppedByUs && state == IPP_PSTATE_IDLE) record.stoppedByUs = false;
    const bool attend = !CanPrint(conditions) && !conditions.Has(Condition::kOffline);
    if (attend) {
        if (!record.stoppedByUs && state != IPP_PSTATE_STOPPED) {
            // During a job this takes effect when the job ends.
            papplPrinterPause(printer);
            record.stoppedByUs = true;
            papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Printing stopped until the printer is ready: %s.",
                            Describe(conditions).c_str());
        }
    } else if (record.stoppedByUs && state == IPP_PSTATE_STOPPED) {
        // (Still processing: the job's end stops the printer, and the watch
        // resumes it then.)
        record.stoppedByUs = false;
        papplPrinterResume(printer);
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "%s",
                        conditions.Has(Condition::kOffline)
                            ? "Printing resumed: the printer cannot be reached, and jobs wait until it can."
                            : "The printer is ready again; printing resumed.");
    }
}

bool WatchStoppedPrinters(pappl_system_t* system, void*) {
    std::vector<int> stopped;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        for (const auto& [id, record] : gPublished)
            if (record.stoppedByUs) stopped.push_back(id);
    }
    for (const int id : stopped) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, id, nullptr);
        if (printer != nullptr && papplPrinterGetState(printer) == IPP_PSTATE_STOPPED) ZqStatusCallback(printer);
    }
    return true;  // keep watching
}

}  // namespace

pappl_preason_t ReasonsOf(const PrinterConditions& conditions) {
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    for (const std::string& keyword : StateReasonKeywords(conditions)) {
        for (const auto& row : kReasonBits)
            if (keyword == row.keyword) reasons |= row.bit;
    }
    return reasons;
}

pappl_preason_t ManagedReasons() {
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    for (const auto& row : kReasonBits) reasons |= row.bit;
    return reasons;
}

void PublishSnapshot(pappl_printer_t* printer, const PrinterSnapshot& snapshot) {
    if (printer == nullptr) return;
    const PrinterConditions conditions = ConditionsOf(snapshot);
    const pappl_preason_t reasons = ReasonsOf(conditions);
    papplPrinterSetReasons(printer, reasons, ManagedReasons() & ~reasons);

    std::lock_guard<std::mutex> lock(gMutex);
    Published& record = gPublished[papplPrinterGetID(printer)];
    record.busyLogged = false;
    if (!record.conditionsKnown || !(record.conditions == conditions)) {
        papplLogPrinter(printer, CanPrint(conditions) ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_WARN,
                        "The printer reports status %d: %s.", snapshot.reachable ? snapshot.status : kOfflineStatus,
                        Describe(conditions).c_str());
        record.conditionsKnown = true;
        record.conditions = conditions;
    }
    if (snapshot.reachable) {
        PublishSupply(printer, snapshot, record);
        PublishMedia(printer, snapshot, record);
        PublishInformation(printer, snapshot, record);
    }
    StopOrResume(printer, conditions, record);
}

bool ZqStatusCallback(pappl_printer_t* printer) {
    if (printer == nullptr) return false;
    ZqTakeOpenFailure();
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (device == nullptr) {
        switch (ZqTakeOpenFailure()) {
            case ZqOpenFailure::kNone:  // a job or another look holds the device: nothing new to tell
                break;
            case ZqOpenFailure::kBusy: {
                std::lock_guard<std::mutex> lock(gMutex);
                Published& record = gPublished[papplPrinterGetID(printer)];
                if (!record.busyLogged) {
                    papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                                    "Another program is using the printer; its state is shown as it was last seen.");
                    record.busyLogged = true;
                }
                break;
            }
            case ZqOpenFailure::kNotConnected:
            case ZqOpenFailure::kOther:  // the reason is in the log (the device's error)
                PublishSnapshot(printer, PrinterSnapshot{});
                break;
        }
        return true;
    }
    usb::Interface* intf = ZqSchemeInterface(device);
    PrinterSnapshot snapshot;
    if (intf != nullptr) snapshot = ReadSnapshot(intf);
    papplPrinterCloseDevice(printer);
    if (intf == nullptr) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The device \"%s\" is not a ZQ of the \"zq\" scheme.",
                        papplPrinterGetDeviceURI(printer));
        return false;
    }
    PublishSnapshot(printer, snapshot);
    return true;
}

void StartStatusWatch(pappl_system_t* system) {
    if (!papplSystemAddTimerCallback(system, 0, kWatchIntervalSeconds, WatchStoppedPrinters, nullptr))
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The watch over stopped printers could not be started.");
}

JobStatusRefresher::JobStatusRefresher(pappl_printer_t* printer, pappl_device_t* device,
                                       std::function<Clock::time_point()> now)
    : printer_(printer), device_(device), now_(std::move(now)) {}

bool JobStatusRefresher::BetweenPackets() {
    if (printer_ == nullptr || device_ == nullptr) return false;
    usb::Interface* intf = ZqSchemeInterface(device_);
    if (intf == nullptr) return false;
    const Clock::time_point now = now_();
    if (now < next_) return false;
    next_ = now + kInterval;
    papplDeviceFlush(device_);
    last_ = ReadSnapshot(intf);
    PublishSnapshot(printer_, last_);
    return true;
}
