#include "ServiceLoop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <cstring>
#include <vector>

#include "DeviceId.h"
#include "DeviceWatcher.h"
#include "InformationFile.h"
#include "InstalledPaths.h"
#include "PrinterList.h"
#include "PrinterQueries.h"
#include "ProgramRun.h"
#include "QueueSetup.h"

namespace {

constexpr uint8_t kGetDeviceIdType = 0xA1;  // device to host, class, interface
constexpr uint8_t kGetDeviceId = 0;
constexpr uint16_t kFirstDeviceIdLength = 256;
constexpr uint32_t kDeviceIdTimeoutMs = 5000;

// One GET_DEVICE_ID request; the bytes that came back, or none.
std::optional<std::vector<uint8_t>> RequestDeviceId(usb::Interface* intf, uint8_t configuration, uint8_t number,
                                                    uint8_t setting, uint16_t length) {
    std::vector<uint8_t> buffer(length);
    usb::ControlRequest setup;
    setup.requestType = kGetDeviceIdType;
    setup.request = kGetDeviceId;
    setup.value = static_cast<uint8_t>(configuration - 1);
    setup.index = static_cast<uint16_t>(number << 8 | setting);
    usb::Transfer transfer;
    if (intf->Control(setup, buffer.data(), length, kDeviceIdTimeoutMs, &transfer) != usb::kSuccess ||
        transfer.status != usb::kSuccess) {
        return std::nullopt;
    }
    buffer.resize(std::min<size_t>(transfer.transferred, length));
    return buffer;
}

std::optional<std::string> ReadDeviceId(usb::Interface* intf) {
    uint8_t configuration = 0, number = 0, setting = 0;
    if (intf->GetConfigurationValue(&configuration) != usb::kSuccess ||
        intf->GetInterfaceNumber(&number) != usb::kSuccess || intf->GetAlternateSetting(&setting) != usb::kSuccess) {
        return std::nullopt;
    }
    auto reply = RequestDeviceId(intf, configuration, number, setting, kFirstDeviceIdLength);
    if (!reply || reply->size() < 2) return std::nullopt;
    const size_t length = AnnouncedDeviceIdLength(reply->data(), reply->size());
    if (length >= 255) {
        // Longer than the first buffer: ask again with room for all of it.
        reply = RequestDeviceId(intf, configuration, number, setting, static_cast<uint16_t>(length));
        if (!reply || reply->empty()) return std::nullopt;
    }
    return DeviceIdText(reply->data(), reply->size());
}

void ReadSerialNumber(usb::Interface* intf, thdata* record) {
    if (record->serialKnown) {
        std::printf("serial %s\n", record->serialNo);
        return;
    }
    char serial[kQueryBufferSize] = {};
    SerialReading reading = ReadSerialNo(intf, serial);
    if (reading == SerialReading::kNoAnswer) {
        SleepOneCycle(record);
        reading = ReadSerialNo(intf, serial);
    }
    if (reading != SerialReading::kRead) {
        // Without its own serial number the printer can have no queue and
        // no information file: say why once, not on every pass.
        if (!record->serialProblemReported) {
            std::printf("printer %04llx cannot be used: %s\n", static_cast<unsigned long long>(record->service),
                        SerialProblem(reading));
            record->serialProblemReported = true;
        }
        return;
    }
    std::snprintf(record->serialNo, sizeof record->serialNo, "%s", serial);
    record->serialKnown = true;
    std::printf("serial %s\n", record->serialNo);
}

void ReadModel(usb::Interface* intf, thdata* record) {
    const auto deviceId = ReadDeviceId(intf);
    if (!deviceId) return;
    const auto model = ModelFromDeviceId(*deviceId);
    if (!model) return;
    const std::string cut = CutUtf8(*model, sizeof record->model - 1);
    std::memcpy(record->model, cut.c_str(), cut.size() + 1);
    record->modelKnown = true;
}

}  // namespace

void SetUpQueue(thdata* record) {
    // Printers connected together would otherwise look at the same list of
    // queues at the same time, pick the same name, and the second lpadmin
    // would take the first printer's queue over. One at a time, each sees
    // the queues the others made.
    static std::mutex queueSetUp;
    std::lock_guard<std::mutex> lock(queueSetUp);
    cupsEnumDests(CUPS_DEST_FLAGS_NONE, 0, nullptr, 0, 0, enum_cb, record);
    if (record->queueReady) return;
    const auto printers = printing::LocalPrinters();
    if (!printers) return;  // ask again in the next pass
    const QueueChoice choice = ChooseQueue(*printers, record->serialNo);
    // The installed PPD, unless a test or a staged installation names another.
    const char* ppd = std::getenv("ZQ_PPD_PATH");
    // lpadmin's result is not examined: once run, the queue counts as set up.
    // One that does not finish (a scheduler that hangs) is stopped, since
    // every other printer's set-up waits behind it, and tried again in a
    // later pass.
    const RunOutcome outcome =
        RunProgram(ZQ_LPADMIN_PATH, LpadminArguments(choice, record->serialNo, ppd != nullptr && *ppd ? ppd : InstalledPaths::kPpd),
                   kLpadminTimeLimit);
    if (outcome == RunOutcome::kTimedOut) {
        std::printf("SetUpQueue: lpadmin did not finish within %lld s and was stopped\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kLpadminTimeLimit).count()));
        return;
    }
    record->queueReady = true;
}

void dealWithInterface(usb::Interface* intf, thdata* record) {
    if (intf == nullptr || intf->Open() != usb::kSuccess) return;
    ReadSerialNumber(intf, record);
    if (!record->modelKnown) ReadModel(intf, record);
    if (record->serialKnown && record->modelKnown) {
        if (!record->queueReady) SetUpQueue(record);
        WriteFile(intf, record);
        record->served = true;
    }
    intf->Close();
}

void PassOverPrinter(thdata* record) {
    record->served = false;
    if (const usb::Result opened = record->device->Open(); opened != usb::kSuccess) {
        std::printf("thread_function: unable to open device. ret = %08x\n", static_cast<unsigned>(opened));
    } else {
        usb::Result listed = usb::kSuccess;
        auto interfaces = record->device->Interfaces(&listed);
        if (listed != usb::kSuccess) {
            std::printf("thread_function: unable to create interface iterator\n");
        } else {
            for (auto& intf : interfaces) dealWithInterface(intf.get(), record);
        }
        interfaces.clear();
        if (const usb::Result closed = record->device->Close(); closed != usb::kSuccess) {
            std::printf("thread_function: error closing device - %08x\n", static_cast<unsigned>(closed));
        }
    }
    // Only now are the one-shot requests of this pass answered; a pass that
    // could not reach the printer leaves them for the next one.
    if (record->served && record->serialKnown) DeleteServedRequests(record->serialNo, record->requests);
}

void* thread_function(void* argument) {
    auto* record = static_cast<thdata*>(argument);
    for (;;) {
        if (record->removed) {
            // A printer that left before it was identified has no file.
            if (record->serialKnown) WriteFile(record->serialNo);
            record->device.reset();
            return nullptr;
        }
        if (record->serialKnown) record->requests = ScanRequests(record->serialNo);
        if (record->requests == 0 && record->queueReady) {
            SleepOneCycle(record);  // idle: no traffic with the printer
            continue;
        }
        PassOverPrinter(record);
        record->requests = 0;
        SleepOneCycle(record);
    }
}
