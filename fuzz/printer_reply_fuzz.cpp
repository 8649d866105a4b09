// The daemon's and the backend's reading of printer replies: the input's
// first byte picks a question, the rest is what the printer's bulk IN pipe
// delivers. Each question runs as the daemon asks it (write, deviceRead,
// CheckData, GetEffectiveDataAsString); a last group reads a reply into a
// DeviceRecv of any expected length and echo name and takes its data into
// buffers of several sizes, each inside a larger guarded one.
#include <cstdint>
#include <cstring>
#include <string>

#include "DeviceTransaction.h"
#include "FuzzSupport.h"
#include "FuzzUsbInterface.h"
#include "PhotoPrinterDevice.h"
#include "PrinterQueries.h"

namespace {

using StringQuery = long (*)(usb::Interface*, char*);
constexpr StringQuery kStringQueries[] = {GetSerialNo,     GetMediaSize,  GetMediaInitial, GetMediaRemain,
                                          GetMediaRemainHalf, GetMediaClass, GetTotalCount,  GetFirmVersion};
constexpr size_t kQueries = sizeof kStringQueries / sizeof kStringQueries[0];

constexpr uint32_t kExpectedLengths[] = {0, 1, 8, 16, 100, DeviceRecv::kVariableLength};
constexpr const char* kEchoNames[] = {nullptr, "", "MEDIA", "SERIAL_NUMBER", "A"};
constexpr size_t kOutSizes[] = {0, 1, 2, 9, 64, 4096};
constexpr char kGuard = '\xA5';

void CheckOut(const char* out, size_t outSize, size_t bufferSize) {
    for (size_t i = outSize; i < bufferSize; ++i)
        if (out[i] != kGuard) fuzzsupport::Fail("write past the buffer's size");
    if (outSize > 0 && std::memchr(out, '\0', outSize) == nullptr) fuzzsupport::Fail("data without its terminator");
}

void RawReply(const uint8_t* data, size_t size, uint8_t choice) {
    const uint32_t expected = kExpectedLengths[choice % 6];
    const char* echo = kEchoNames[(choice / 6) % 5];
    fuzzsupport::FuzzInterface intf(data, size);
    DeviceRecv recv(expected, echo);
    DeviceCmd cmd;
    cmd.MakeCmd("INFO", "MEDIA", -1, nullptr);
    (void)DeviceIO(&intf, &cmd, &recv);
    (void)recv.CheckData();
    static char out[8192];
    for (const size_t outSize : kOutSizes) {
        std::memset(out, kGuard, sizeof out);
        recv.GetEffectiveDataAsString(out, outSize);
        CheckOut(out, outSize, sizeof out);
    }
    recv.Free();
    cmd.Free();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    ++data;
    --size;

    if (choice == 0) {
        fuzzsupport::FuzzInterface intf(data, size);
        (void)GetMessage(GetStatus(&intf));
    } else if (choice <= kQueries) {
        fuzzsupport::FuzzInterface intf(data, size);
        char out[kQueryBufferSize + 64];
        std::memset(out, kGuard, sizeof out);
        const long length = kStringQueries[choice - 1](&intf, out);
        CheckOut(out, kQueryBufferSize, sizeof out);
        if (length >= 0 && static_cast<size_t>(length) != std::strlen(out)) fuzzsupport::Fail("length disagrees");
    } else {
        RawReply(data, size, static_cast<uint8_t>(choice - kQueries - 1));
    }
    return 0;
}
