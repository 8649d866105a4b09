/*
 * Keeps the printer's information file current during a job and reads the model name that this
 * needs from the device ID. BetweenPackets uses next_ to limit refreshes, builds a thdata record
 * from the serial and model, and writes it only when ScanRequests finds requests, then deletes the
 * ones served.
 */
#include "StatusDuringJob.h"

#include <cstdio>
#include <cstring>

#include "DeviceId.h"
#include "DeviceRecord.h"
#include "InformationFile.h"
#include "PrinterConnection.h"

namespace backend {

StatusDuringJob::StatusDuringJob(usb::Interface* intf, std::string serial, std::string model,
                                 std::function<Clock::time_point()> now)
    : intf_(intf), serial_(std::move(serial)), model_(std::move(model)), now_(std::move(now)) {}

bool StatusDuringJob::BetweenPackets() {
    if (intf_ == nullptr || model_.empty() || serial_.empty()) return false;
    const Clock::time_point now = now_();
    if (now < next_) return false;
    // The due time moves on before requests are scanned, so a call that finds none still waits
    // kInterval before scanning again.
    next_ = now + kInterval;
    thdata record;
    std::snprintf(record.serialNo, sizeof record.serialNo, "%s", serial_.c_str());
    std::snprintf(record.model, sizeof record.model, "%s", model_.c_str());
    record.requests = ScanRequests(record.serialNo);
    if (record.requests == 0) return false;
    WriteFile(intf_, &record);
    DeleteServedRequests(record.serialNo, record.requests);
    return true;
}

std::string ModelOfPrinter(usb::Interface* intf) {
    const auto deviceId = ReadDeviceId(intf);
    if (!deviceId || !IsValidUtf8(*deviceId)) return {};  // the daemon takes none either
    const auto model = ModelFromDeviceId(*deviceId);
    if (!model) return {};
    // One byte less than the model field, so the cut name and its terminator fit when
    // BetweenPackets copies it there.
    return CutUtf8(*model, sizeof(thdata::model) - 1);
}

}  // namespace backend
