#include "PrinterQueries.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "DeviceTransaction.h"

namespace {

long StringQuery(usb::Interface* intf, const char* name, const char* param, char* out,
                 size_t outSize = kQueryBufferSize) {
    if (intf == nullptr || out == nullptr) return -1;
    out[0] = '\0';
    DeviceCmd cmd;
    cmd.MakeCmd(name, param, -1, nullptr);
    DeviceRecv recv(DeviceRecv::kVariableLength, nullptr);
    long result = -1;
    if (DeviceIO(intf, &cmd, &recv) == 0) {
        recv.GetEffectiveDataAsString(out, outSize);
        result = static_cast<long>(std::strlen(out));
    }
    recv.Free();
    cmd.Free();
    return result;
}

}  // namespace

int GetStatus(usb::Interface* intf) {
    if (intf == nullptr) return kStatusUnreadable;
    DeviceCmd cmd;
    cmd.MakeCmd("STATUS", nullptr, -1, nullptr);
    DeviceRecv recv(8, nullptr);
    int status = kStatusUnreadable;
    if (DeviceIO(intf, &cmd, &recv) == 0) {
        // The body is read like atoi: leading digits up to the carriage return.
        char body[16] = {};
        std::memcpy(body, recv.buffer + DeviceRecv::kHeaderSize, 8);
        status = std::atoi(body);
    }
    recv.Free();
    cmd.Free();
    return status;
}

int GetMessage(int status) {
    static constexpr struct {
        int status;
        int message;
    } kMessages[] = {
        {0, 1},       {1, 2},       {500, 3},     {510, 4},     {900, 5},     {1000, 100},  {1010, 101},
        {1100, 102},  {1200, 103},  {1300, 104},  {1400, 105},  {1500, 106},  {1600, 107},  {2000, 200},
        {2100, 201},  {2200, 202},  {2300, 203},  {2400, 204},  {2500, 205},  {2600, 206},  {2610, 207},
        {2700, 208},  {2800, 209},  {3000, 210},  {99999, 6},
    };
    for (const auto& row : kMessages)
        if (row.status == status) return row.message;
    return -1;
}

bool IsUsableSerial(const char* serial) {
    if (serial == nullptr) return false;
    for (const char* p = serial; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                             c == '-' || c == '_' || c == '.';
        if (!allowed) return false;
    }
    return std::strstr(serial, "..") == nullptr;
}

SerialReading ReadSerialNo(usb::Interface* intf, char* out) {
    if (intf == nullptr || out == nullptr) return SerialReading::kNoAnswer;
    out[0] = '\0';
    // Read whole, so that a serial number too long to use is seen as such
    // and never cut into a shorter, different one.
    char raw[DeviceRecv::kVariableCapacity] = {};
    if (StringQuery(intf, "INFO", "SERIAL_NUMBER", raw, sizeof raw) < 0) return SerialReading::kNoAnswer;
    // The serial number names files and goes into a URI and a command line;
    // one that could leave the cache folder or break any of them (not plain
    // ASCII, a slash, "..", control characters) is treated as unread, and so
    // is none at all: it would match every queue and name one shared file.
    if (raw[0] == '\0') return SerialReading::kEmpty;
    if (!IsUsableSerial(raw)) return SerialReading::kUnusable;
    std::string escaped;
    for (const char* p = raw; *p != '\0'; ++p) escaped += *p == ' ' ? std::string("%20") : std::string(1, *p);
    if (escaped.size() > kQueryBufferSize - 1) return SerialReading::kTooLong;
    std::memcpy(out, escaped.c_str(), escaped.size() + 1);
    return SerialReading::kRead;
}

const char* SerialProblem(SerialReading reading) {
    switch (reading) {
        case SerialReading::kRead:
            return "";
        case SerialReading::kNoAnswer:
            return "it did not answer the question for its serial number";
        case SerialReading::kEmpty:
            return "it reports an empty serial number";
        case SerialReading::kUnusable:
            return "its serial number holds characters that cannot name its files and queue";
        case SerialReading::kTooLong:
            return "its serial number is too long";
    }
    return "";
}

long GetSerialNo(usb::Interface* intf, char* out) {
    switch (ReadSerialNo(intf, out)) {
        case SerialReading::kRead:
            return static_cast<long>(std::strlen(out));
        case SerialReading::kEmpty:
        case SerialReading::kTooLong:
            return 0;  // answered, but nothing usable: an empty serial
        default:
            return -1;
    }
}

long GetMediaSize(usb::Interface* intf, char* out) { return StringQuery(intf, "INFO", "MEDIA", out); }
long GetMediaInitial(usb::Interface* intf, char* out) { return StringQuery(intf, "INFO", "MQTY_DEFAULT", out); }
long GetMediaRemain(usb::Interface* intf, char* out) { return StringQuery(intf, "INFO", "MQTY", out); }
long GetMediaRemainHalf(usb::Interface* intf, char* out) { return StringQuery(intf, "INFO", "RQTY", out); }
long GetMediaClass(usb::Interface* intf, char* out) { return StringQuery(intf, "INFO", "MEDIA_CLASS_RFID", out); }
long GetTotalCount(usb::Interface* intf, char* out) { return StringQuery(intf, "MNT_RD", "COUNTER_LIFE", out); }
long GetFirmVersion(usb::Interface* intf, char* out) { return StringQuery(intf, "INFO", "FVER", out); }
