#include "DeviceTransaction.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "PacketFields.h"

namespace {

uint32_t PacketSize(usb::Interface* intf, uint8_t pipe) {
    const uint32_t size = intf->MaxPacketSize(pipe);
    return size > 0 ? size : transaction::kDefaultPacket;
}

// Room for `bytes` in whole packets: a read shorter than the packet the
// printer sends would overflow.
size_t WholePackets(size_t bytes, uint32_t packet) { return std::max<size_t>(1, (bytes + packet - 1) / packet) * packet; }

// One bulk read; a stalled pipe is cleared and read once more.
usb::Result ReadOnce(usb::Interface* intf, void* buffer, uint32_t length, uint32_t timeoutMs, usb::Transfer* transfer) {
    usb::Result r = intf->ReadPipe(transaction::kReadPipe, buffer, length, timeoutMs, transfer);
    if (r == usb::kSuccess && transfer->status == usb::kStall && transfer->transferred == 0 &&
        intf->ClearHalt(transaction::kReadPipe) == usb::kSuccess) {
        r = intf->ReadPipe(transaction::kReadPipe, buffer, length, timeoutMs, transfer);
    }
    return r;
}

}  // namespace

int USB_Write(usb::Interface* intf, const void* data, int length, int* written) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    usb::Transfer transfer;
    if (intf->WritePipe(transaction::kWritePipe, bytes, static_cast<uint32_t>(length), transaction::kWriteTimeoutMs,
                        &transfer) != usb::kSuccess) {
        return 1;
    }
    if (transfer.status == usb::kStall && intf->ClearHalt(transaction::kWritePipe) == usb::kSuccess) {
        // The printer refused the packet it stalled on; what it took before
        // is not sent again.
        const uint32_t done = std::min<uint32_t>(transfer.transferred, static_cast<uint32_t>(length));
        if (intf->WritePipe(transaction::kWritePipe, bytes + done, static_cast<uint32_t>(length) - done,
                            transaction::kWriteTimeoutMs, &transfer) != usb::kSuccess) {
            return 1;
        }
    }
    *written = length;
    // A write that timed out or hit a vanished printer is a failed
    // transaction: sending the rest or waiting for a reply would be in vain.
    return transfer.status == usb::kSuccess ? 0 : 1;
}

int USB_Read(usb::Interface* intf, void* buffer, int length, uint32_t timeoutMs, int* received) {
    *received = 0;
    usb::Transfer transfer;
    if (ReadOnce(intf, buffer, static_cast<uint32_t>(length), timeoutMs, &transfer) != usb::kSuccess) return 1;
    *received = static_cast<int>(std::min<uint32_t>(transfer.transferred, static_cast<uint32_t>(length)));
    // Only a read that completed counts; a time-out, an overflow or an
    // unplugged printer must never leave a half-filled reply looking
    // acceptable.
    return transfer.status == usb::kSuccess ? 0 : 1;
}

void DrainStaleReplies(usb::Interface* intf) {
    if (intf == nullptr || intf->MaxPacketSize(transaction::kReadPipe) == 0) return;
    std::vector<uint8_t> scratch(WholePackets(DeviceRecv::kVariableCapacity, PacketSize(intf, transaction::kReadPipe)));
    for (int i = 0; i < transaction::kMaxDrainReads; ++i) {
        usb::Transfer transfer;
        if (ReadOnce(intf, scratch.data(), static_cast<uint32_t>(scratch.size()), transaction::kDrainTimeoutMs,
                     &transfer) != usb::kSuccess) {
            return;
        }
        // A zero-length packet is data too (the end of a stale reply);
        // a read that ends with nothing, in whatever way, means the pipe is empty.
        if (transfer.status != usb::kSuccess && transfer.transferred == 0) return;
    }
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
    if (intf == nullptr || buffer == nullptr || capacity < DeviceRecv::kHeaderSize) return 3;
    constexpr int kHeader = DeviceRecv::kHeaderSize;
    const uint32_t packet = PacketSize(intf, transaction::kReadPipe);
    // The reply goes first into whole packets; a packet may hold more than
    // the reply announced, and the header may come before its body.
    std::vector<uint8_t> packets(WholePackets(size_t(capacity), packet) + packet);
    size_t got = 0;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(transaction::kReadTimeoutMs);
    // Reads packets until `wanted` bytes are there. The first read waits as
    // long as a reply may take; once the reply has begun, each further
    // packet must follow soon, and all within the reply's time.
    const auto ReadUntil = [&](size_t wanted) {
        while (got < wanted) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return 1;
            const uint32_t limit = got == 0 ? transaction::kReadTimeoutMs : transaction::kContinuationTimeoutMs;
            const size_t room = std::min(WholePackets(wanted - got, packet), packets.size() - got);
            int count = 0;
            const int r = USB_Read(intf, packets.data() + got, static_cast<int>(room),
                                   static_cast<uint32_t>(std::min<long long>(left, limit)), &count);
            got += size_t(count);
            // A read that timed out after some packets came still brought
            // them (a printer that ends a reply of whole packets without a
            // zero-length one); one that brought nothing failed.
            if (r != 0 && count == 0) return r;
        }
        return 0;
    };

    auto* bytes = static_cast<uint8_t*>(buffer);
    // The header, asking for as much as the reply may hold: it usually
    // comes in the same packet as the body.
    if (const int r = ReadUntil(size_t(kHeader)); r != 0) return r;
    std::memcpy(bytes, packets.data(), kHeader);
    for (int i = 0; i < kHeader; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return 3;
    }
    const int n = _TextToInt(reinterpret_cast<const char*>(bytes), kHeader);
    if (n < 1 || n > capacity - kHeader) return 3;
    // The body: what came with the header, then the rest as it comes.
    if (const int r = ReadUntil(size_t(kHeader) + size_t(n)); r != 0) return r;
    std::memcpy(bytes + kHeader, packets.data() + kHeader, size_t(n));
    return 0;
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
    // A reply that came after an earlier question had given up on it would
    // otherwise be taken as the answer to this one.
    DrainStaleReplies(intf);
    int r = deviceWrite(intf, cmd);
    if (r == 0) r = deviceRead(intf, recv);
    if (r == 0) r = recv->CheckData();
    return r;
}
