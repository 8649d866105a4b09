#include "QueueSetup.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "DeviceRecord.h"

namespace {

constexpr const char* kBaseQueue = "KESTRAD_SYSTEMS_ZQ";
constexpr const char* kDescription = "KESTRAD SYSTEMS ZQ";
constexpr const char* kUriPrefix = "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=";
constexpr size_t kMaxUriLength = 254;

bool ContainsNoCase(const std::string& text, const char* part) {
    const size_t n = std::strlen(part);
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (::strncasecmp(text.c_str() + i, part, n) == 0) return true;
    return false;
}

// The value of a URI's "serial" query parameter (up to the next '&'), or
// none. Only a whole parameter counts: "...?serial=AB1234" does not name
// the printer B1234, and an address that happens to hold its digits names
// no printer at all.
std::optional<std::string> SerialParameter(const std::string& uri) {
    const size_t query = uri.find('?');
    if (query == std::string::npos) return std::nullopt;
    size_t at = query + 1;
    while (at <= uri.size()) {
        const size_t end = std::min(uri.find('&', at), uri.size());
        if (uri.compare(at, 7, "serial=") == 0) return uri.substr(at + 7, end - at - 7);
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

bool IsQueueOfPrinter(const char* deviceUri, const char* serial) {
    if (deviceUri == nullptr || serial == nullptr) return false;
    if (std::strstr(deviceUri, "ZQ") == nullptr || std::strstr(deviceUri, "KESTRAD") == nullptr ||
        std::strstr(deviceUri, "kgpbackend") == nullptr) {
        return false;
    }
    const char* after = std::strstr(deviceUri, "serial=");
    if (after == nullptr || after[7] == '\0') return false;
    return std::strcmp(after + 7, serial) == 0;
}

int enum_cb(void* record, unsigned /*flags*/, cups_dest_t* dest) {
    auto* printer = static_cast<thdata*>(record);
    if (printer == nullptr || dest == nullptr) return 1;
    if (IsQueueOfPrinter(cupsGetOption("device-uri", dest->num_options, dest->options), printer->serialNo)) {
        printer->queueReady = true;
    }
    return 1;
}

std::string QueueChoice::Name() const {
    return number == 0 ? kBaseQueue : std::string(kBaseQueue) + "_" + std::to_string(number);
}

std::string QueueChoice::Description() const {
    return number == 0 ? kDescription : std::string(kDescription) + " " + std::to_string(number);
}

std::string QueueDeviceUri(const std::string& serial) { return kUriPrefix + serial; }

QueueChoice ChooseQueue(const std::vector<printing::Printer>& printers, const std::string& serial) {
    if (printers.empty()) return {};
    // A queue of another kind already naming this printer (CUPS's own usb
    // backend, say): it gets the base queue, whatever queues of the model
    // exist.
    for (const auto& printer : printers) {
        if (!printer.deviceUri) continue;
        const auto named = SerialParameter(printer.deviceUri->substr(0, kMaxUriLength));
        if (!serial.empty() && named == serial) return {};
    }
    std::vector<int> numbers;
    for (const auto& printer : printers) {
        if (ContainsNoCase(printer.name, "KESTRAD_SYSTEMS_ZQ_")) {
            const auto underscore = printer.name.rfind('_');
            numbers.push_back(std::atoi(printer.name.c_str() + underscore + 1));
        } else if (ContainsNoCase(printer.name, kBaseQueue)) {
            numbers.push_back(1);
        }
    }
    if (numbers.empty()) return {};
    std::sort(numbers.begin(), numbers.end());
    for (size_t k = 1; k <= numbers.size(); ++k)
        if (numbers[k - 1] != static_cast<int>(k)) return {static_cast<int>(k)};
    return {static_cast<int>(numbers.size()) + 1};
}

std::vector<std::string> LpadminArguments(const QueueChoice& choice, const std::string& serial,
                                          const std::string& ppdPath) {
    // "-P": this CUPS takes a PPD file by its path there (not with -m).
    return {"lpadmin", "-p", choice.Name(), "-E", "-D", choice.Description(), "-P", ppdPath,
            "-v", QueueDeviceUri(serial), "-o", "printer-is-shared=false"};
}
