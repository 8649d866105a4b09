#include "DeviceTransaction.h"

#include <algorithm>

#include "PacketFields.h"

int USB_Write(usb::Interface* intf, const void* data, int length, int* written) {
    usb::Transfer transfer;
    if (intf->WritePipe(transaction::kWritePipe, data, static_cast<uint32_t>(length), transaction::kWriteTimeoutMs,
                        &transfer) != usb::kSuccess) {
        return 1;
    }
    *written = length;
    // A write that timed out or hit a vanished printer is a failed
    // transaction: sending the rest or waiting for a reply would be in vain.
    return transfer.status == usb::kSuccess ? 0 : 1;
}

int USB_Read(usb::Interface* intf, void* buffer, int length) {
    usb::Transfer transfer;
    if (intf->ReadPipe(transaction::kReadPipe, buffer, static_cast<uint32_t>(length), transaction::kReadTimeoutMs,
                       &transfer) != usb::kSuccess) {
        return 1;
    }
    // Only a read that completed counts; a time-out or an unplugged printer
    // must never leave a half-filled reply looking acceptable.
    return transfer.status == usb::kSuccess ? 0 : 1;
}

int deviceWrite(usb::Interface* intf, const void* data, int length) {
    if (intf == nullptr || data == nullptr || length < 1) return 3;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int offset = 0;
    int remaining = length;
    while (remaining > 0) {
        int chunk = remaining < 512 ? remaining : remaining - 256;
        chunk = std::min(chunk, 65536);
        int written = 0;
        if (const int r = USB_Write(intf, bytes + offset, chunk, &written); r != 0) return r;
        offset += written;
        remaining -= written;
    }
    return 0;
}

int deviceWrite(usb::Interface* intf, DeviceCmd* cmd) {
    if (cmd == nullptr) return 3;
    return deviceWrite(intf, cmd->buffer, cmd->length);
}

int deviceRead(usb::Interface* intf, void* buffer, int capacity, int* received) {
    if (received != nullptr) *received = 0;
    if (intf == nullptr || buffer == nullptr) return 3;
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (const int r = USB_Read(intf, bytes, DeviceRecv::kHeaderSize); r != 0) return r;
    for (int i = 0; i < DeviceRecv::kHeaderSize; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return 3;
    }
    const int n = _TextToInt(reinterpret_cast<const char*>(bytes), DeviceRecv::kHeaderSize);
    if (n < 1 || n > capacity - DeviceRecv::kHeaderSize) return 3;
    return USB_Read(intf, bytes + DeviceRecv::kHeaderSize, n);
}

int deviceRead(usb::Interface* intf, DeviceRecv* recv) {
    if (recv == nullptr) return 3;
    recv->Free();
    if (recv->Alloc() != 0) return 2;
    int received = 0;
    return deviceRead(intf, recv->buffer, recv->GetBufferLength(), &received);
}

int DeviceIO(usb::Interface* intf, DeviceCmd* cmd, DeviceRecv* recv) {
    if (intf == nullptr || recv == nullptr) return 3;
    int r = deviceWrite(intf, cmd);
    if (r == 0) r = deviceRead(intf, recv);
    if (r == 0) r = recv->CheckData();
    return r;
}
