#include "DeviceUri.h"

#include "PrinterQueries.h"

namespace backend {

namespace {

// Every space as "%20": the form the serial number travels in.
std::string EscapeSpaces(const std::string& text) {
    std::string escaped;
    for (const char c : text) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    return escaped;
}

// "%20" back to spaces; none when any other escape (or a stray '%') is
// present, since nothing a printer reports needs one.
std::optional<std::string> UnescapeSpaces(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain += text[i];
        } else if (text.compare(i, 3, "%20") == 0) {
            plain += ' ';
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return plain;
}

}  // namespace

std::string DeviceUriForSerial(const std::string& serial) {
    return std::string(kScheme) + "://" + EscapeSpaces(kMake) + "/" + kModel + "?serial=" + serial;
}

std::optional<std::string> SerialFromDeviceUri(const std::string& uri) {
    const std::string prefix = std::string(kScheme) + "://";
    if (uri.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string rest = uri.substr(prefix.size());

    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto host = UnescapeSpaces(rest.substr(0, slash));
    if (!host || *host != kMake) return std::nullopt;

    const size_t question = rest.find('?', slash);
    if (question == std::string::npos || rest.substr(slash + 1, question - slash - 1) != kModel) return std::nullopt;

    const std::string query = rest.substr(question + 1);
    const std::string key = "serial=";
    if (query.compare(0, key.size(), key) != 0) return std::nullopt;
    // One parameter only: anything after it ("&x=y", a fragment) means the
    // URI was not written by us, and guessing which printer it meant could
    // send a job to the wrong one.
    const auto serial = UnescapeSpaces(query.substr(key.size()));
    if (!serial || serial->empty() || !IsUsableSerial(serial->c_str())) return std::nullopt;
    return EscapeSpaces(*serial);
}

}  // namespace backend
