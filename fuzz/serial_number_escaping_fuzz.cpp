// The serial number the printer reports, as the daemon reads and escapes it
// (GetSerialNo): the input is the serial number's text, sent back as a
// well-formed reply. What comes out names files in the world-writable cache
// folder and goes into a device URI and lpadmin's command line, so it is
// checked to be usable there, to fit the callers' buffer, and to give the
// printer's own text back when the status window undoes the escaping.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "CacheFolder.h"
#include "FuzzSupport.h"
#include "FuzzUsbInterface.h"
#include "PhotoPrinterDevice.h"
#include "PrinterQueries.h"

namespace {

constexpr char kGuard = '\xA5';

bool Allowed(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '%';
}

std::string Unescaped(std::string text) {
    for (size_t at = text.find("%20"); at != std::string::npos; at = text.find("%20", at + 1)) text.replace(at, 3, " ");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The body of a reply: the text, then the carriage return that ends it.
    const std::string body = std::string(reinterpret_cast<const char*>(data), size) + "\r";
    char header[16];
    std::snprintf(header, sizeof header, "%08zu", body.size() % 100000000);
    const std::string reply = header + body;

    fuzzsupport::FuzzInterface intf(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    char out[kQueryBufferSize + 64];
    std::memset(out, kGuard, sizeof out);
    const long length = GetSerialNo(&intf, out);
    for (size_t i = kQueryBufferSize; i < sizeof out; ++i)
        if (out[i] != kGuard) fuzzsupport::Fail("write past the caller's buffer");
    if (length < 0) {
        if (out[0] != '\0') fuzzsupport::Fail("a refused serial number left text behind");
        return 0;
    }
    const std::string serial = out;
    if (static_cast<size_t>(length) != serial.size()) fuzzsupport::Fail("length disagrees");
    for (const char c : serial)
        if (!Allowed(c)) fuzzsupport::Fail("character that is not safe in a file name, URI or command line");
    if (serial.find("..") != std::string::npos) fuzzsupport::Fail("\"..\" in a serial number");
    if (serial.empty()) return 0;
    if (!IsUsableSerial(Unescaped(serial).c_str())) fuzzsupport::Fail("unescaped serial number not usable");

    // The status window shows the printer's text again; the data up to the
    // first carriage return or NUL is what the printer meant.
    const std::string raw = std::string(reinterpret_cast<const char*>(data), ::strnlen(reinterpret_cast<const char*>(data), size));
    const std::string meant = raw.substr(0, raw.find('\r'));
    if (Unescaped(serial) != meant) fuzzsupport::Fail("escaping does not give the printer's text back");

    // The names made from it stay inside the cache folder.
    const std::string names[] = {CacheFolder::InformationFileName(serial),
                                 CacheFolder::RequestFileName(CacheFolder::Request::Pde, serial),
                                 CacheFolder::RequestFileName(CacheFolder::Request::StartUtil, serial)};
    for (const std::string& name : names)
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            fuzzsupport::Fail("file name leaves the cache folder");
    return 0;
}
