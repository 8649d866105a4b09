/*
 * Decides, without touching the printing system directly, which destination is a ZQ queue, which
 * serial number and printer name its status window gets, and why a queue cannot be opened. Device
 * URIs are matched by substrings, and the serial is passed on still %-encoded; only ZQQueues
 * decodes it, and only for display. Access to the printer list, request files and process start-up
 * goes through the Services passed in.
 */
#include "UtilityLauncher.h"

#include "CacheFolder.h"

namespace launcher {

namespace {

// Strictly less, because the buffer also holds the terminator: 254 characters fit, 255 do not.
bool Fits(const std::string& text) { return text.size() < kTextBufferSize; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both hex digits must follow the '%': for "ab%4" (size 4) at i = 2, i + 2 = 4 reaches the
        // end, so the text is rejected.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%41": 4 * 16 + 1 = 65.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

}  // namespace

bool IsZQDeviceUri(std::string_view uri) {
    return uri.find("ZQ") != std::string_view::npos && uri.find("KESTRAD") != std::string_view::npos &&
           uri.find("kgpbackend") != std::string_view::npos;
}

std::optional<std::string> SerialFromDeviceUri(std::string_view uri) {
    constexpr std::string_view kKey = "serial=";
    const auto at = uri.find(kKey);
    // A URI ending in "serial=" yields none rather than an empty serial.
    if (at == std::string_view::npos || at + kKey.size() == uri.size()) return std::nullopt;
    return std::string(uri.substr(at + kKey.size()));
}

std::optional<std::string> PrinterNameForDeviceUri(const std::string& uri,
                                                   const std::optional<std::vector<printing::Printer>>& printers) {
    std::optional<std::string> name;
    if (!printers) return name;
    for (const printing::Printer& printer : *printers) {
        // There is no early exit, so a later matching printer overwrites an earlier name. A
        // matching printer whose name is empty or too long leaves the earlier name in place.
        if (!printer.deviceUri || !Fits(*printer.deviceUri) || *printer.deviceUri != uri) continue;
        if (!printer.name.empty() && Fits(printer.name)) name = printer.name;
    }
    return name;
}

std::string UtilFileName(const std::string& serial) {
    return CacheFolder::RequestFileName(CacheFolder::Request::Util, serial);
}

int HandleDestination(const std::string& queueName, const Destination& destination, Services& services) {
    // Returning 1 lets the enumeration go on, so a queue of another name, or one without a device
    // URI, is passed over.
    if (!destination.deviceUri || destination.name != queueName) return 1;
    const std::string& uri = *destination.deviceUri;
    if (!IsZQDeviceUri(uri)) return 1;
    const auto serial = SerialFromDeviceUri(uri);
    if (!serial) return 1;

    std::vector<std::string> arguments{*serial};
    // The serial is used as it appears in the URI, so the UTIL file name and the window's argument
    // agree on one spelling.
    if (const auto name = PrinterNameForDeviceUri(uri, services.LocalPrinters())) arguments.push_back(*name);
    // A status window holds this file while it runs: a second one for the
    // same printer is not started. One that was killed holds it no longer.
    if (!services.RequestFileHeld(UtilFileName(*serial))) services.StartStatusWindow(arguments);
    return 0;
}

std::string NoZQQueueReason(const std::string& queueName, const std::optional<Destination>& named) {
    const std::string queue = "\"" + queueName + "\"";
    // The causes are tested in the order a queue can fail HandleDestination: missing, no device,
    // not a ZQ device, no serial.
    if (!named) return "there is no printer queue " + queue;
    if (!named->deviceUri) return "the queue " + queue + " has no device, so it is no ZQ's";
    const std::string device = " (its device is \"" + *named->deviceUri + "\")";
    if (!IsZQDeviceUri(*named->deviceUri)) return "the queue " + queue + " is not a ZQ's" + device;
    return "the queue " + queue + " does not name its ZQ's serial number" + device;
}

std::vector<ZQQueue> ZQQueues(const std::vector<Destination>& destinations) {
    std::vector<ZQQueue> queues;
    for (const Destination& destination : destinations) {
        // Queues with an empty name are left out, since HandleDestination could never match them.
        if (!destination.deviceUri || destination.name.empty() || !IsZQDeviceUri(*destination.deviceUri)) continue;
        const auto serial = SerialFromDeviceUri(*destination.deviceUri);
        if (!serial) continue;
        // A serial that is not valid %-encoding is shown as it stands.
        queues.push_back({destination.name, PercentDecoded(*serial).value_or(*serial)});
    }
    return queues;
}

std::optional<std::string> QueueNameFromArguments(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1 || arguments[0].empty()) return std::nullopt;
    const std::string& argument = arguments[0];
    for (std::string_view scheme : {"ipp://", "ipps://"}) {
        if (!argument.starts_with(scheme)) continue;
        // ipp://host[:port]/printers/NAME, the queue's name the last segment.
        const auto path = argument.find('/', scheme.size());
        constexpr std::string_view kPrinters = "/printers/";
        if (path == std::string::npos || argument.compare(path, kPrinters.size(), kPrinters) != 0) return std::nullopt;
        std::string_view name = std::string_view(argument).substr(path + kPrinters.size());
        // A query or fragment after the name is cut off before it is checked and decoded.
        name = name.substr(0, name.find_first_of("?#"));
        if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
        auto decoded = PercentDecoded(name);
        if (!decoded || decoded->empty()) return std::nullopt;
        return decoded;
    }
    // Any other single argument, including one with another scheme, is taken as a queue name
    // unchanged.
    return argument;
}

}  // namespace launcher
