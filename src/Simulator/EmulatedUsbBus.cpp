// The emulated USB bus over umockdev.
//
// libusb drives a device through its usbfs node with a handful of ioctls:
// it submits request blocks (URBs), polls for finished ones with
// REAPURBNDELAY, and discards those it gives up on (DISCARDURB) after a
// time-out. Each plugged-in printer's node gets a dynamic ioctl handler that
// plays the kernel's part for exactly these calls, with the printer function
// standing in for the hardware. The handler never blocks: a read with no
// data yet stays in `pending` and is retried whenever the host polls, which
// libusb does busily while a request is outstanding; that is also when late
// replies and a slow printer's pieces become readable.
//
// The device side models what a real printer and the kernel between it and
// the host do with the data: the IN pipe is a queue of packets, each
// readable from a given moment; OUT bytes wait in the printer until their
// transfer ends; the interface belongs to one driver at a time.
#include "EmulatedUsbBus.h"

// clang-format off
#include <linux/ioctl.h>  // must come before usbdevice_fs.h
#include <linux/usbdevice_fs.h>
// clang-format on
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "SimulatedPrinter.h"

namespace zqsim {

struct EmulatedDevice;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kBusNumber = 1;
constexpr uint8_t kFirstAddress = 2;  // 1 is the root hub on a real bus
constexpr uint8_t kConfigurationValue = 1;
constexpr uint8_t kInterfaceNumber = 0;

// Printer class request GET_DEVICE_ID: class, interface recipient, to host.
constexpr uint8_t kGetDeviceIdType = 0xA1;
constexpr uint8_t kGetDeviceId = 0;

// The kernel's names for the drivers that can hold the printer interface:
// its printer driver, and usbfs standing for a process that claimed it.
constexpr char kPrinterDriver[] = "usblp";
constexpr char kUsbfsDriver[] = "usbfs";

// A slow printer's pieces of one reply follow each other this far apart.
constexpr auto kSlowPieceGap = std::chrono::milliseconds(20);
// Reply bytes are taken from the printer this many at a time.
constexpr size_t kReplyChunk = 4096;

// What the emulated usbfs says it can do: what a current kernel on a
// scatter-gather host controller says, so that libusb sends every bulk
// transfer as one request (passing a zero-length packet on when asked), and
// lets the host reap what an unplug cut off.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// --- the printer's build, from its UsbShape

uint8_t Settings(const UsbShape& shape) { return shape.bulkAltSetting == 1 ? 2 : 1; }

// The alternate setting with the IN endpoints, which usblp selects.
uint8_t BidirectionalSetting(const UsbShape& shape) { return shape.bulkAltSetting; }

// The interrupt IN endpoint: 0x83, or 0x84 when the bulk IN endpoint is
// 0x83; 0 when there is none.
uint8_t InterruptEndpoint(const UsbShape& shape) {
    if (!shape.interruptIn) return 0;
    return shape.bulkIn == 0x83 ? 0x84 : 0x83;
}

bool HasEndpoint(const UsbShape& shape, uint8_t endpoint) {
    return endpoint == shape.bulkOut || endpoint == shape.bulkIn ||
           (shape.interruptIn && endpoint == InterruptEndpoint(shape));
}

// The bulk OUT endpoint is in every setting; the IN endpoints only in the
// bidirectional one.
bool InSetting(const UsbShape& shape, uint8_t setting, uint8_t endpoint) {
    if (endpoint == shape.bulkOut) return true;
    return HasEndpoint(shape, endpoint) && setting == BidirectionalSetting(shape);
}

// A bit per endpoint address, for the set of halted ones.
uint32_t EndpointBit(uint8_t endpoint) { return 1u << ((endpoint & 0x0F) + ((endpoint & 0x80) ? 16 : 0)); }

// Device, configuration, interface and endpoint descriptors, as the
// kernel's sysfs "descriptors" attribute holds them.
std::vector<uint8_t> Descriptors(const UsbIdentity& identity) {
    const auto lo = [](uint16_t v) { return uint8_t(v & 0xFF); };
    const auto hi = [](uint16_t v) { return uint8_t(v >> 8); };
    const UsbShape& shape = identity.shape;
    const uint16_t maxPacket = shape.MaxPacketSize();
    std::vector<uint8_t> bytes = {
        // device: USB 2.0, class per interface, 64-byte control packets,
        // release 1.00, no strings, one configuration
        18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64, lo(identity.vendorId), hi(identity.vendorId),
        lo(identity.productId), hi(identity.productId), 0x00, 0x01, 0, 0, 0, 1,
        // configuration: its total length filled in below, one interface,
        // self-powered, 100 mA
        9, 0x02, 0, 0, 1, kConfigurationValue, 0, 0xC0, 50,
    };
    const size_t configuration = 18;
    const auto interface = [&](uint8_t setting, uint8_t endpoints, uint8_t protocol) {
        // printer class, printer subclass; protocol 1 unidirectional, 2 bidirectional
        bytes.insert(bytes.end(), {9, 0x04, kInterfaceNumber, setting, endpoints, 0x07, 0x01, protocol, 0});
    };
    const auto endpoint = [&](uint8_t address, uint8_t attributes, uint16_t size, uint8_t interval) {
        bytes.insert(bytes.end(), {7, 0x05, address, attributes, lo(size), hi(size), interval});
    };
    if (Settings(shape) == 2) {
        interface(0, 1, 0x01);
        endpoint(shape.bulkOut, 0x02, maxPacket, 0);
    }
    interface(BidirectionalSetting(shape), shape.interruptIn ? 3 : 2, 0x02);
    // every millisecond: 8 microframes at high speed (2^(4-1)), 1 frame at full
    if (shape.interruptIn) endpoint(InterruptEndpoint(shape), 0x03, 8, shape.highSpeed ? 4 : 1);
    endpoint(shape.bulkOut, 0x02, maxPacket, 0);
    endpoint(shape.bulkIn, 0x02, maxPacket, 0);
    const uint16_t total = uint16_t(bytes.size() - configuration);
    bytes[configuration + 2] = lo(total);
    bytes[configuration + 3] = hi(total);
    return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// A request block that the host submitted and has not reaped yet: the
// client (one open file of the node) it belongs to and our copy of it,
// which umockdev writes back to the host's memory when it is reaped.
class Urb {
public:
    Urb(UMockdevIoctlClient* client, UMockdevIoctlData* data)
        : client_(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client))), data_(umockdev_ioctl_data_ref(data)) {}
    ~Urb() {
        if (data_) umockdev_ioctl_data_unref(data_);
        if (client_) g_object_unref(client_);
    }
    Urb(Urb&& other) noexcept
        : client_(std::exchange(other.client_, nullptr)), data_(std::exchange(other.data_, nullptr)) {}
    Urb& operator=(Urb&& other) noexcept {
        std::swap(client_, other.client_);
        std::swap(data_, other.data_);
        return *this;
    }
    Urb(const Urb&) = delete;
    Urb& operator=(const Urb&) = delete;

    usbdevfs_urb* get() const { return reinterpret_cast<usbdevfs_urb*>(data_->data); }
    uint8_t* buffer() const { return static_cast<uint8_t*>(get()->buffer); }
    UMockdevIoctlData* data() const { return data_; }
    UMockdevIoctlClient* client() const { return client_; }
    bool ClientConnected() const { return umockdev_ioctl_client_get_connected(client_); }

    void Finish(int status, int actualLength) const {
        get()->status = status;
        get()->actual_length = actualLength;
    }

private:
    UMockdevIoctlClient* client_;
    UMockdevIoctlData* data_;
};

// Devices that unplugged themselves on umockdev's thread. Their removal from
// the testbed is finished on a thread of the bus's own, so that umockdev's
// thread never waits for the bus's mutex.
struct RemovalQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<EmulatedDevice*> devices;
    bool stopping = false;

    void Push(EmulatedDevice* device) {
        std::lock_guard<std::mutex> lock(mutex);
        devices.push_back(device);
        wake.notify_one();
    }
};

// A packet in the printer's IN pipe, readable from `ready` on. An empty one
// is a zero-length packet: it ends a transfer whose packets were all full.
struct InPacket {
    std::vector<uint8_t> bytes;
    Clock::time_point ready;
    size_t taken = 0;  // read already, where reads are not cut into packets
};

}  // namespace

// One plugged-in period of a slot: its node, its handler and the requests
// in flight on it. Kept until the bus goes away, because the host may hold
// the node open long after the unplug, and must then keep getting ENODEV.
struct EmulatedDevice {
    RemovalQueue* removals = nullptr;
    uint8_t address = 0;
    std::string sysPath;  // /sys/devices/1-2
    UMockdevIoctlBase* handler = nullptr;
    gulong signal = 0;
    bool removed = false;  // gone from sysfs (guarded by the bus's mutex)
    UsbShape shape;        // as plugged in; fixed
    Strictness strictness;

    std::mutex mutex;  // guards what follows, and every call of the function
    PrinterFunction* function = nullptr;
    bool gone = false;         // unplugged: requests fail with ENODEV
    std::deque<Urb> pending;   // IN requests waiting for data, in the order submitted
    std::deque<Urb> finished;  // done, waiting to be reaped by their client
    // The open file of the node that has claimed the interface (one
    // reference held), or null. As in the kernel's usbfs, a claim belongs to
    // one open file: any other (another process, or another handle of the
    // same one) is refused with EBUSY until the holder releases the
    // interface or closes the node.
    UMockdevIoctlClient* claimedBy = nullptr;
    bool usblpBound = false;  // the kernel's printer driver holds the interface
    KernelDriverEvents driverEvents;
    uint8_t setting = 0;  // the interface's current alternate setting
    uint32_t halted = 0;  // EndpointBit() of each halted endpoint

    // IN: the pipe, and how the printer's replies get into it.
    std::deque<InPacket> inPipe;
    Clock::duration replyDelay{};
    size_t replyPieceBytes = 0;     // a slow printer's pieces; 0: each reply whole
    Clock::time_point lastCommand;  // when OUT bytes last reached the printer
    // Without stale replies, replies are taken a packet at a time; where the
    // one being taken stands:
    bool midTransfer = false;          // its last packet was full: more follows, or a zero-length one
    size_t pieceLeft = 0;              // bytes of a slow printer's current piece still to come
    Clock::time_point nextPieceAt;     // when a slow printer's next piece becomes readable
    std::vector<uint8_t> replyBuffer;  // replies are taken into it; kept to be used again

    // OUT: bytes of a transfer that has not ended yet, waiting in the printer.
    std::vector<uint8_t> outHeld;

    uint64_t Id() const { return (uint64_t(kBusNumber) << 8) | address; }
};

struct EmulatedUsbBus::Impl {
    struct Slot {
        PrinterFunction* function = nullptr;
        UsbIdentity identity;
        EmulatedDevice* device = nullptr;  // current or last plugged-in period
        Clock::duration replyDelay{};      // given to every plugged-in period
        size_t replyPieceBytes = 0;
    };

    UMockdevTestbed* testbed = nullptr;
    mutable std::mutex mutex;  // slots, devices, the testbed
    std::vector<Slot> slots;
    std::vector<std::unique_ptr<EmulatedDevice>> devices;
    unsigned nextAddress = kFirstAddress;

    RemovalQueue removals;
    std::thread remover;

    ~Impl();
    EmulatedDevice* PlugIn(int slot);
    void RemoveFromTestbed(EmulatedDevice* device);
    void RemoverLoop();
    // The slot's current device (plugged in or not), or null.
    EmulatedDevice* Current(int slot) const;
};

namespace {

// --- the device's side of usbfs; all run on umockdev's thread with the
// --- device's mutex held (the test hooks take it too)

// Ends the pending requests that `which` picks with `status`; each keeps
// the bytes it got so far.
template <typename Which>
void EndPending(EmulatedDevice* device, Which which, int status) {
    for (auto it = device->pending.begin(); it != device->pending.end();) {
        if (!which(*it)) {
            ++it;
            continue;
        }
        it->Finish(status, it->get()->actual_length);
        device->finished.push_back(std::move(*it));
        it = device->pending.erase(it);
    }
}

void ReleaseClaim(EmulatedDevice* device) {
    if (device->claimedBy) g_object_unref(device->claimedBy);
    device->claimedBy = nullptr;
}

// Selecting a setting resets the interface's endpoints in the printer,
// which clears their halts.
void SelectSetting(EmulatedDevice* device, uint8_t setting) {
    device->setting = setting;
    device->halted = 0;
}

// Whenever a driver lets go of the interface, the kernel puts it back in
// setting 0 (and selects it only if it was elsewhere).
void InterfaceLetGo(EmulatedDevice* device) {
    if (device->setting != 0) SelectSetting(device, 0);
}

// usblp binds to the interface: it selects the bidirectional setting when
// there is a choice, and on a binding after plug-in its probe asks the
// printer for its device ID.
void BindPrinterDriver(EmulatedDevice* device, bool probe) {
    device->usblpBound = true;
    if (Settings(device->shape) > 1) SelectSetting(device, BidirectionalSetting(device->shape));
    if (!probe) return;
    ++device->driverEvents.attaches;
    (void)device->function->DeviceIdReply();
    ++device->driverEvents.probes;
}

// A file's claim ends, released or taken away. As usbfs unbinds from the
// interface, the kernel ends what the file has in flight on it.
void EndClaim(EmulatedDevice* device) {
    UMockdevIoctlClient* holder = device->claimedBy;
    if (!holder) return;
    if (device->strictness.kernelDriver)
        EndPending(device, [holder](const Urb& urb) { return urb.client() == holder; }, -ESHUTDOWN);
    ReleaseClaim(device);
    InterfaceLetGo(device);
}

// The driver that holds the interface, as GETDRIVER names it; null if none.
const char* BoundDriver(const EmulatedDevice* device) {
    if (device->usblpBound) return kPrinterDriver;
    return device->claimedBy ? kUsbfsDriver : nullptr;
}

// Unbinds whichever driver holds the interface; false if none does.
bool UnbindDriver(EmulatedDevice* device) {
    if (device->usblpBound) {
        device->usblpBound = false;
        ++device->driverEvents.detaches;
        InterfaceLetGo(device);
        return true;
    }
    if (!device->claimedBy) return false;
    EndClaim(device);
    return true;
}

// Claims the interface for the client: 0, or the errno the kernel gives
// (EBUSY while usblp or another open file holds it).
int ClaimFor(EmulatedDevice* device, UMockdevIoctlClient* client) {
    if (device->claimedBy == client) return 0;
    if (device->usblpBound || device->claimedBy) return EBUSY;
    device->claimedBy = UMOCKDEV_IOCTL_CLIENT(g_object_ref(client));
    return 0;
}

// A client that closed the node has released its claim, as a process does
// by closing (or exiting) on a real kernel; usblp does not come back by
// itself.
void DropVanishedClients(EmulatedDevice* device) {
    const auto vanished = [](const Urb& urb) { return !urb.ClientConnected(); };
    std::erase_if(device->pending, vanished);
    std::erase_if(device->finished, vanished);
    if (device->claimedBy && !umockdev_ioctl_client_get_connected(device->claimedBy)) {
        ReleaseClaim(device);
        InterfaceLetGo(device);
    }
}

// As a disconnect does: everything in flight ends, reaped with ESHUTDOWN
// (libusb reports "no device" for it); the rest fails with ENODEV.
// Returns false if the device was gone already.
bool MarkGone(EmulatedDevice* device) {
    if (device->gone) return false;
    device->gone = true;
    ReleaseClaim(device);
    EndPending(device, [](const Urb&) { return true; }, -ESHUTDOWN);
    return true;
}

// --- the IN pipe

// Puts one reply into the IN pipe as the printer sends it, readable from
// `ready` on: one transfer of full packets and a short last one, or a
// zero-length packet after a full last one. A slow printer sends it in
// pieces, each a transfer of its own, each a little after the one before.
void QueueReply(EmulatedDevice* device, const uint8_t* data, size_t length, Clock::time_point ready) {
    const size_t maxPacket = device->shape.MaxPacketSize();
    const size_t piece = device->replyPieceBytes ? device->replyPieceBytes : length;
    for (size_t at = 0; at < length; at += piece, ready += kSlowPieceGap) {
        const size_t end = std::min(length, at + piece);
        for (size_t p = at; p < end; p += maxPacket)
            device->inPipe.push_back({std::vector<uint8_t>(data + p, data + std::min(end, p + maxPacket)), ready});
        if ((end - at) % maxPacket == 0) device->inPipe.push_back({{}, ready});
    }
}

// With stale replies: takes every reply the printer has made into the
// pipe, each readable once the reply delay from now has passed.
void TakeReplies(EmulatedDevice* device, Clock::time_point now) {
    std::vector<uint8_t>& buffer = device->replyBuffer;
    for (;;) {
        size_t length = 0;
        for (;;) {
            if (buffer.size() < length + kReplyChunk) buffer.resize(length + kReplyChunk);
            const size_t n = device->function->SendToHost(buffer.data() + length, kReplyChunk);
            if (n == 0) break;
            length += std::min(n, kReplyChunk);
        }
        if (length == 0) return;
        QueueReply(device, buffer.data(), length, now + device->replyDelay);
    }
}

// A whole reply, or a slow printer's piece of it, has been taken.
void TransferTaken(EmulatedDevice* device, Clock::time_point now) {
    device->midTransfer = false;
    device->pieceLeft = 0;
    if (device->replyPieceBytes) device->nextPieceAt = now + kSlowPieceGap;
}

// Without stale replies the printer keeps its reply until the host reads it
// (and drops what is left of it when the next command comes), so the bus
// takes from it only the packet a waiting read is about to get; where reads
// are not cut into packets, as much as the read has room for.
void TakePacket(EmulatedDevice* device, Clock::time_point now, size_t room) {
    if (!device->midTransfer && now < std::max(device->lastCommand + device->replyDelay, device->nextPieceAt)) return;
    const bool packets = device->strictness.packets;
    const size_t maxPacket = device->shape.MaxPacketSize();
    size_t want = packets ? maxPacket : room;
    if (device->replyPieceBytes)
        want = std::min(want, device->pieceLeft ? device->pieceLeft : device->replyPieceBytes);
    if (want == 0) return;
    std::vector<uint8_t>& buffer = device->replyBuffer;
    if (buffer.size() < want) buffer.resize(want);
    const size_t n = std::min(want, device->function->SendToHost(buffer.data(), want));
    if (n == 0) {
        if (device->midTransfer) {  // the reply ended with a full packet
            device->inPipe.push_back({{}, now});
            TransferTaken(device, now);
        }
        return;
    }
    device->inPipe.push_back({std::vector<uint8_t>(buffer.data(), buffer.data() + n), now});
    if (device->replyPieceBytes) device->pieceLeft = (device->pieceLeft ? device->pieceLeft : device->replyPieceBytes) - n;
    const bool pieceDone = device->replyPieceBytes && device->pieceLeft == 0;
    if (!packets) {
        if (pieceDone || n < want) TransferTaken(device, now);
    } else if (n < maxPacket) {
        TransferTaken(device, now);
    } else if (pieceDone) {
        device->inPipe.push_back({{}, now});
        TransferTaken(device, now);
    } else {
        device->midTransfer = true;
    }
}

// Gives a waiting bulk IN read what the pipe has for it now; true when the
// read is done. Its bytes so far are kept in actual_length meanwhile.
bool ServeRead(EmulatedDevice* device, Urb& urb, Clock::time_point now) {
    usbdevfs_urb* u = urb.get();
    const size_t length = size_t(u->buffer_length);
    const size_t maxPacket = device->shape.MaxPacketSize();
    const bool packets = device->strictness.packets;
    size_t got = size_t(u->actual_length);
    if (!packets && length == 0) {
        urb.Finish(0, 0);
        return true;
    }
    for (;;) {
        if (!device->strictness.staleReplies && device->inPipe.empty()) {
            if (!packets && got > 0) break;  // a read takes what the printer had for it, once
            TakePacket(device, now, length - got);
        }
        if (device->inPipe.empty() || device->inPipe.front().ready > now) break;
        InPacket& packet = device->inPipe.front();
        const size_t size = packet.bytes.size() - packet.taken;
        const size_t room = length - got;
        const size_t n = std::min(size, room);
        if (n > 0) std::memcpy(urb.buffer() + got, packet.bytes.data() + packet.taken, n);
        got += n;
        packet.taken += n;
        if (!packets) {
            // One stream of bytes: the read takes what there is, up to what
            // it asked for.
            if (packet.taken == packet.bytes.size()) device->inPipe.pop_front();
            if (got == length) break;
            continue;
        }
        // A packet goes whole into the read, or fills it and is lost for the rest.
        device->inPipe.pop_front();
        if (size > room) {
            urb.Finish(-EOVERFLOW, int(got));
            return true;
        }
        if (size < maxPacket || got == length) {  // a short packet ends the transfer
            urb.Finish(0, int(got));
            return true;
        }
    }
    if (!packets && got > 0) {
        urb.Finish(0, int(got));
        return true;
    }
    u->actual_length = int(got);
    return false;
}

// Serves waiting bulk IN reads, oldest first. Returns true if any finished.
bool ServePendingReads(EmulatedDevice* device) {
    const uint8_t in = device->shape.bulkIn;
    const auto reads = [in](const Urb& urb) { return urb.get()->endpoint == in; };
    if (std::none_of(device->pending.begin(), device->pending.end(), reads)) return false;
    const Clock::time_point now = Clock::now();
    if (device->strictness.staleReplies) TakeReplies(device, now);
    bool served = false;
    for (auto it = device->pending.begin(); it != device->pending.end();) {
        if (!reads(*it)) {  // the interrupt endpoint: it never has anything to say
            ++it;
            continue;
        }
        if (!ServeRead(device, *it, now)) break;
        device->finished.push_back(std::move(*it));
        it = device->pending.erase(it);
        served = true;
    }
    return served;
}

// --- bulk OUT

// An OUT transfer has ended: its bytes reach the printer, which answers at
// once (into the pipe, with stale replies).
void Deliver(EmulatedDevice* device, const uint8_t* data, size_t length) {
    if (length == 0) return;
    const Clock::time_point now = Clock::now();
    if (!device->strictness.staleReplies) {
        // The printer starts the exchange afresh: what the bus had taken of
        // its last reply and the host has not read goes with the rest.
        device->inPipe.clear();
        device->midTransfer = false;
        device->pieceLeft = 0;
    }
    device->lastCommand = now;
    device->function->ReceiveFromHost(data, length);
    if (device->strictness.staleReplies) TakeReplies(device, now);
}

// The printer sees a stream of packets: a transfer ends with a short one, so
// with a request whose length is not a multiple of the packet size, or with
// one that is and asks for a zero-length packet after it (a zero-length
// request is that packet). Until then its bytes wait in the printer.
void SubmitOut(EmulatedDevice* device, Urb urb) {
    const usbdevfs_urb* u = urb.get();
    const size_t length = size_t(u->buffer_length);
    const bool ends = !device->strictness.zeroLengthPacket || length == 0 ||
                      length % device->shape.MaxPacketSize() != 0 || (u->flags & USBDEVFS_URB_ZERO_PACKET);
    std::vector<uint8_t>& held = device->outHeld;
    if (length > 0 && (!ends || !held.empty())) held.insert(held.end(), urb.buffer(), urb.buffer() + length);
    if (ends && held.empty()) {
        Deliver(device, urb.buffer(), length);
    } else if (ends) {
        Deliver(device, held.data(), held.size());
        held.clear();
    }
    urb.Finish(0, int(length));
    device->finished.push_back(std::move(urb));
}

// --- requests

void SubmitControl(EmulatedDevice* device, Urb urb) {
    usbdevfs_urb* u = urb.get();
    if (u->buffer_length < 8) {
        urb.Finish(-EPIPE, 0);
        device->finished.push_back(std::move(urb));
        return;
    }
    const uint8_t* setup = urb.buffer();
    const uint8_t requestType = setup[0], request = setup[1];
    const uint16_t value = uint16_t(setup[2] | setup[3] << 8);
    const uint16_t index = uint16_t(setup[4] | setup[5] << 8);
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    // GET_DEVICE_ID names the configuration by its index (value - 1) and the
    // interface in the high byte of wIndex, its alternate setting in the low.
    const bool deviceId = requestType == kGetDeviceIdType && request == kGetDeviceId &&
                          value == kConfigurationValue - 1 && (index >> 8) == kInterfaceNumber &&
                          (index & 0xFF) < Settings(device->shape);
    if (!deviceId) {
        urb.Finish(-EPIPE, 0);  // a stall
        device->finished.push_back(std::move(urb));
        return;
    }
    const std::vector<uint8_t> reply = device->function->DeviceIdReply();
    const size_t room = std::min<size_t>(length, size_t(u->buffer_length - 8));
    const size_t n = std::min(reply.size(), room);
    if (n > 0) std::memcpy(urb.buffer() + 8, reply.data(), n);  // a printer may have no ID at all
    urb.Finish(0, int(n));
    device->finished.push_back(std::move(urb));
}

// Returns the errno to fail the request with, or 0. Checked in the
// kernel's order: an endpoint the printer has in some setting, the claim,
// then the endpoint in the current setting.
int Submit(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!data) return EFAULT;
    Urb urb(client, data);
    umockdev_ioctl_data_unref(data);
    usbdevfs_urb* u = urb.get();
    if (u->buffer_length < 0) return EINVAL;
    if (u->buffer_length > 0) {
        // Replaces u->buffer by our copy of the host's buffer.
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(urb.data(), G_STRUCT_OFFSET(usbdevfs_urb, buffer), u->buffer_length, nullptr);
        if (!buffer) return EFAULT;
        umockdev_ioctl_data_unref(buffer);
    }
    u->actual_length = 0;

    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
        SubmitControl(device, std::move(urb));
        return 0;
    }
    if (u->type != USBDEVFS_URB_TYPE_BULK && u->type != USBDEVFS_URB_TYPE_INTERRUPT) return EINVAL;
    const uint8_t endpoint = u->endpoint;
    if (!HasEndpoint(device->shape, endpoint)) return ENOENT;
    // A file that uses the interface without having claimed it claims it
    // now, as the kernel does (and fails as a claim would).
    if (device->strictness.kernelDriver)
        if (const int error = ClaimFor(device, client)) return error;
    if (!InSetting(device->shape, device->setting, endpoint)) return ENOENT;
    if (device->halted & EndpointBit(endpoint)) {
        urb.Finish(-EPIPE, 0);
        device->finished.push_back(std::move(urb));
        return 0;
    }
    if (endpoint == device->shape.bulkOut) {
        SubmitOut(device, std::move(urb));
        return 0;
    }
    device->pending.push_back(std::move(urb));
    ServePendingReads(device);
    return 0;
}

void Reap(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const auto mine = std::find_if(device->finished.begin(), device->finished.end(),
                                   [client](const Urb& urb) { return urb.client() == client; });
    if (mine == device->finished.end()) {
        umockdev_ioctl_client_complete(client, -1, device->gone ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (!pointer) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // The host's pointer now names the reaped request; umockdev copies the
    // request and its buffer back when the call completes.
    umockdev_ioctl_data_set_ptr(pointer, 0, mine->data());
    umockdev_ioctl_data_unref(pointer);
    device->finished.erase(mine);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void Discard(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the host's address of the request block itself.
    const gulong address = *reinterpret_cast<const gulong*>(arg->data);
    const auto it = std::find_if(device->pending.begin(), device->pending.end(), [&](const Urb& urb) {
        return urb.client() == client && urb.data()->client_addr == address;
    });
    if (it == device->pending.end()) {  // finished already (or never ours)
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    it->Finish(-ENOENT, it->get()->actual_length);  // cancelled, with what it got so far
    device->finished.push_back(std::move(*it));
    device->pending.erase(it);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void Complete(UMockdevIoctlClient* client, int error) {
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

// Copies the request's argument of type T; false if it cannot be read.
template <typename T>
bool ReadArgument(UMockdevIoctlData* arg, T* value) {
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), nullptr);
    if (!data) return false;
    std::memcpy(value, data->data, sizeof(T));
    umockdev_ioctl_data_unref(data);
    return true;
}

// The errno for an interface the printer does not have: the kernel's, or
// what the bus answered before it modelled the kernel's claims.
int NoSuchInterface(const EmulatedDevice* device) { return device->strictness.kernelDriver ? ENOENT : EINVAL; }

// CLAIMINTERFACE and RELEASEINTERFACE: the argument is one interface number.
void InterfaceRequest(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool claim) {
    unsigned int number = 0;
    if (!ReadArgument(arg, &number)) {
        Complete(client, EFAULT);
    } else if (number != kInterfaceNumber) {
        Complete(client, NoSuchInterface(device));
    } else if (claim) {
        Complete(client, ClaimFor(device, client));
    } else if (device->claimedBy != client) {
        Complete(client, EINVAL);  // only the holder can release
    } else {
        EndClaim(device);
        Complete(client, 0);
    }
}

// A claim that first detaches whichever driver holds the interface, unless
// the caller asked to detach only a driver of one name, or any but one.
// When it was told to leave the bound driver alone, the kernel answers
// success without claiming anything.
void DisconnectClaim(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    usbdevfs_disconnect_claim request{};
    if (!ReadArgument(arg, &request)) {
        Complete(client, EFAULT);
        return;
    }
    if (request.interface != kInterfaceNumber) {
        Complete(client, EINVAL);
        return;
    }
    if (const char* bound = device->strictness.kernelDriver ? BoundDriver(device) : nullptr) {
        const bool named = std::strncmp(request.driver, bound, sizeof request.driver) == 0;
        if (((request.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !named) ||
            ((request.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && named)) {
            Complete(client, 0);
            return;
        }
        UnbindDriver(device);
    }
    Complete(client, ClaimFor(device, client));
}

// GETDRIVER: the name of the driver bound to the interface.
void GetDriver(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (!device->strictness.kernelDriver) {
        Complete(client, ENODATA);  // no driver ever
        return;
    }
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
    if (!data) {
        Complete(client, EFAULT);
        return;
    }
    auto* request = reinterpret_cast<usbdevfs_getdriver*>(data->data);
    const char* bound = request->interface == kInterfaceNumber ? BoundDriver(device) : nullptr;
    if (bound) {
        std::memset(request->driver, 0, sizeof request->driver);
        std::memcpy(request->driver, bound, std::strlen(bound));
    }
    umockdev_ioctl_data_unref(data);
    Complete(client, bound ? 0 : ENODATA);
}

// USBDEVFS_IOCTL: DISCONNECT unbinds the interface's driver (usbfs too: its
// holder loses the claim); CONNECT lets usblp bind again, answering 1.
void DriverIoctl(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (!device->strictness.kernelDriver) {
        Complete(client, ENODATA);  // no driver to hand the interface back to
        return;
    }
    usbdevfs_ioctl request{};
    if (!ReadArgument(arg, &request)) {
        Complete(client, EFAULT);
        return;
    }
    const unsigned long code = static_cast<unsigned int>(request.ioctl_code);
    if (request.ifno != kInterfaceNumber) {
        Complete(client, EINVAL);
    } else if (code == USBDEVFS_DISCONNECT) {
        Complete(client, UnbindDriver(device) ? 0 : ENODATA);
    } else if (code == USBDEVFS_CONNECT) {
        if (BoundDriver(device)) {
            Complete(client, EBUSY);
            return;
        }
        BindPrinterDriver(device, true);
        umockdev_ioctl_client_complete(client, 1, 0);
    } else {
        Complete(client, ENOTTY);
    }
}

// SETINTERFACE: selects an alternate setting. The kernel first claims the
// interface for the file as a transfer does, and ends the file's requests
// in flight on it.
void SetInterface(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    usbdevfs_setinterface request{};
    if (!ReadArgument(arg, &request)) {
        Complete(client, EFAULT);
        return;
    }
    if (request.interface != kInterfaceNumber) {
        Complete(client, NoSuchInterface(device));
        return;
    }
    if (device->strictness.kernelDriver) {
        if (const int error = ClaimFor(device, client)) {
            Complete(client, error);
            return;
        }
        EndPending(device, [client](const Urb& urb) { return urb.client() == client; }, -ENOENT);
    }
    if (request.altsetting >= Settings(device->shape)) {
        Complete(client, EINVAL);
        return;
    }
    SelectSetting(device, uint8_t(request.altsetting));
    Complete(client, 0);
}

// CLEAR_HALT: the argument is the endpoint's address. The printer refuses
// (stalls) it for an endpoint that is not in the current setting.
void ClearHalt(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    unsigned int endpoint = 0;
    if (!ReadArgument(arg, &endpoint)) {
        Complete(client, EFAULT);
        return;
    }
    if (endpoint > 0xFF || !HasEndpoint(device->shape, uint8_t(endpoint))) {
        Complete(client, ENOENT);
        return;
    }
    if (device->strictness.kernelDriver)
        if (const int error = ClaimFor(device, client)) {
            Complete(client, error);
            return;
        }
    if (!InSetting(device->shape, device->setting, uint8_t(endpoint))) {
        Complete(client, EPIPE);
        return;
    }
    device->halted &= ~EndpointBit(uint8_t(endpoint));
    Complete(client, 0);
}

// SETCONFIGURATION: the kernel refuses it while any driver holds an
// interface; selecting the one configuration again resets it.
void SetConfiguration(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (!device->strictness.kernelDriver) {
        Complete(client, 0);
        return;
    }
    int value = 0;
    if (!ReadArgument(arg, &value)) {
        Complete(client, EFAULT);
    } else if (BoundDriver(device)) {
        Complete(client, EBUSY);
    } else if (value != kConfigurationValue) {
        Complete(client, EINVAL);
    } else {
        SelectSetting(device, 0);
        Complete(client, 0);
    }
}

void Capabilities(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
    if (!caps) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
    umockdev_ioctl_data_unref(caps);
    umockdev_ioctl_client_complete(client, 0, 0);
}

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* device = static_cast<EmulatedDevice*>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    bool unplugged = false;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        DropVanishedClients(device);
        const bool reap = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
        if (device->gone && !reap) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        bool movedData = false;
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES:
                Capabilities(client, arg);
                break;
            case USBDEVFS_CLAIMINTERFACE:
            case USBDEVFS_RELEASEINTERFACE:
                InterfaceRequest(device, client, arg, request == USBDEVFS_CLAIMINTERFACE);
                break;
            case USBDEVFS_DISCONNECT_CLAIM:
                DisconnectClaim(device, client, arg);
                break;
            case USBDEVFS_GETDRIVER:
                GetDriver(device, client, arg);
                break;
            case USBDEVFS_IOCTL:
                DriverIoctl(device, client, arg);
                break;
            case USBDEVFS_SETINTERFACE:
                SetInterface(device, client, arg);
                break;
            case USBDEVFS_CLEAR_HALT:
                ClearHalt(device, client, arg);
                break;
            case USBDEVFS_SETCONFIGURATION:
                SetConfiguration(device, client, arg);
                break;
            case USBDEVFS_RESETEP:
            case USBDEVFS_RESET:
                umockdev_ioctl_client_complete(client, 0, 0);
                break;
            case USBDEVFS_SUBMITURB: {
                const int error = Submit(device, client, arg);
                umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
                movedData = error == 0;
                break;
            }
            case USBDEVFS_REAPURB:  // never blocks here; libusb only polls
            case USBDEVFS_REAPURBNDELAY:
                movedData = !device->gone && ServePendingReads(device);
                Reap(device, client, arg);
                break;
            case USBDEVFS_DISCARDURB:
                Discard(device, client, arg);
                break;
            default:
                umockdev_ioctl_client_complete(client, -1, ENOTTY);
                break;
        }
        if (movedData && device->function->WantsUnplug()) unplugged = MarkGone(device);
    }
    if (unplugged) device->removals->Push(device);
    return TRUE;
}

}  // namespace

EmulatedDevice* EmulatedUsbBus::Impl::PlugIn(int slot) {
    Slot& s = slots[size_t(slot)];
    if (nextAddress > 127) return nullptr;  // a bus has 127 addresses; plenty for any test
    auto device = std::make_unique<EmulatedDevice>();
    device->removals = &removals;
    device->address = uint8_t(nextAddress++);
    device->function = s.function;
    device->shape = s.identity.shape;
    device->strictness = s.identity.strictness;
    device->replyDelay = s.replyDelay;
    device->replyPieceBytes = s.replyPieceBytes;
    // A new device: usblp binds to it as soon as the kernel sees it. Nobody
    // else can see it yet, so the function is safe to call without its lock.
    if (device->strictness.kernelDriver) BindPrinterDriver(device.get(), false);
    s.function->KeepUnreadReplies(device->strictness.staleReplies);
    char node[64], sys[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", kBusNumber, device->address);
    std::snprintf(sys, sizeof sys, "/sys/devices/%u-%u", kBusNumber, device->address);
    device->sysPath = sys;

    // The handler must be in place before the device appears: libusb may
    // open it as soon as it learns of it.
    device->handler = umockdev_ioctl_base_new();
    device->signal = g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(&OnIoctl), device.get());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, node, device->handler, &error)) {
        std::fprintf(stderr, "emulated USB: cannot attach %s: %s\n", node, error ? error->message : "?");
        g_clear_error(&error);
        g_signal_handler_disconnect(device->handler, device->signal);
        g_object_unref(device->handler);
        return nullptr;
    }

    // Everything libusb reads from sysfs and udev to find and open a device.
    char record[1024];
    std::snprintf(record, sizeof record,
                  "P: /devices/%u-%u\n"
                  "N: bus/usb/%03u/%03u\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DRIVER=usb\n"
                  "E: DEVNAME=%s\n"
                  "E: BUSNUM=%03u\n"
                  "E: DEVNUM=%03u\n"
                  "E: PRODUCT=%x/%x/100\n"
                  "A: idVendor=%04x\\n\n"
                  "A: idProduct=%04x\\n\n"
                  "A: busnum=%u\\n\n"
                  "A: devnum=%u\\n\n"
                  "A: speed=%s\\n\n"
                  "A: bConfigurationValue=%u\\n\n"
                  "A: bNumConfigurations=1\\n\n"
                  "A: bDeviceClass=00\\n\n"
                  "H: descriptors=%s\n",
                  kBusNumber, device->address, kBusNumber, device->address, node, kBusNumber, device->address,
                  s.identity.vendorId, s.identity.productId, s.identity.vendorId, s.identity.productId, kBusNumber,
                  device->address, device->shape.highSpeed ? "480" : "12", kConfigurationValue,
                  Hex(Descriptors(s.identity)).c_str());
    if (!umockdev_testbed_add_from_string(testbed, record, &error)) {
        std::fprintf(stderr, "emulated USB: cannot add %s: %s\n", node, error ? error->message : "?");
        g_clear_error(&error);
        // The handler stays attached to a node nobody can find; the address
        // is not used again.
        device->gone = true;
        device->removed = true;
        devices.push_back(std::move(device));
        return nullptr;
    }
    s.device = device.get();
    devices.push_back(std::move(device));
    return s.device;
}

void EmulatedUsbBus::Impl::RemoveFromTestbed(EmulatedDevice* device) {
    if (device->removed) return;
    device->removed = true;
    // The event carries the device's properties, read from sysfs: send it
    // while the device is still there. libusb drops the device on it and
    // reports it as having left.
    umockdev_testbed_uevent(testbed, device->sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, device->sysPath.c_str());
}

void EmulatedUsbBus::Impl::RemoverLoop() {
    std::unique_lock<std::mutex> lock(removals.mutex);
    for (;;) {
        removals.wake.wait(lock, [this] { return removals.stopping || !removals.devices.empty(); });
        if (removals.stopping) return;
        EmulatedDevice* device = removals.devices.front();
        removals.devices.pop_front();
        lock.unlock();
        {
            std::lock_guard<std::mutex> busLock(mutex);
            RemoveFromTestbed(device);
        }
        lock.lock();
    }
}

EmulatedUsbBus::Impl::~Impl() {
    {
        std::lock_guard<std::mutex> lock(removals.mutex);
        removals.stopping = true;
        removals.wake.notify_all();
    }
    if (remover.joinable()) remover.join();
    // No more calls from umockdev's thread into the devices; one already
    // running finishes before its device's mutex can be taken.
    for (auto& device : devices) {
        g_signal_handler_disconnect(device->handler, device->signal);
        std::lock_guard<std::mutex> lock(device->mutex);
        device->gone = true;
        device->pending.clear();
        device->finished.clear();
        ReleaseClaim(device.get());
    }
    if (testbed) g_object_unref(testbed);  // stops umockdev's thread, removes the folder
    for (auto& device : devices) g_object_unref(device->handler);
}

EmulatedUsbBus::EmulatedUsbBus(const std::string& tempFolder) : impl_(std::make_unique<Impl>()) {
    // GLib makes the testbed's folder in $TMPDIR, which it reads only once
    // per process: set it before anything asks.
    if (!tempFolder.empty()) setenv("TMPDIR", tempFolder.c_str(), 1);
    impl_->testbed = umockdev_testbed_new();
    impl_->remover = std::thread([impl = impl_.get()] { impl->RemoverLoop(); });
}

EmulatedUsbBus::~EmulatedUsbBus() = default;

std::string EmulatedUsbBus::RootDir() const {
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    std::string dir = root ? root : "";
    g_free(root);
    return dir;
}

bool EmulatedUsbBus::PreloadActive() { return umockdev_in_mock_environment(); }

int EmulatedUsbBus::Plug(PrinterFunction* function, UsbIdentity identity) {
    if (!function || !identity.shape.Valid()) return -1;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->slots.push_back({function, identity, nullptr, {}, 0});
    const int slot = int(impl_->slots.size()) - 1;
    if (!impl_->PlugIn(slot)) {
        impl_->slots.pop_back();
        return -1;
    }
    return slot;
}

bool EmulatedUsbBus::Unplug(int slot) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (slot < 0 || size_t(slot) >= impl_->slots.size()) return false;
    EmulatedDevice* device = impl_->slots[size_t(slot)].device;
    if (!device) return false;
    {
        std::lock_guard<std::mutex> deviceLock(device->mutex);
        if (!MarkGone(device)) return false;
    }
    impl_->RemoveFromTestbed(device);
    return true;
}

bool EmulatedUsbBus::Replug(int slot) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (slot < 0 || size_t(slot) >= impl_->slots.size()) return false;
    EmulatedDevice* device = impl_->slots[size_t(slot)].device;
    if (device) {
        std::lock_guard<std::mutex> deviceLock(device->mutex);
        if (!device->gone) return false;
    }
    // A device that unplugged itself may still wait for the remover: its
    // sysfs entry goes first, so that the two never show at once.
    if (device) impl_->RemoveFromTestbed(device);
    return impl_->PlugIn(slot) != nullptr;
}

bool EmulatedUsbBus::IsPlugged(int slot) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (slot < 0 || size_t(slot) >= impl_->slots.size()) return false;
    EmulatedDevice* device = impl_->slots[size_t(slot)].device;
    if (!device) return false;
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    return !device->gone;
}

int EmulatedUsbBus::Slots() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return int(impl_->slots.size());
}

uint64_t EmulatedUsbBus::DeviceId(int slot) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const EmulatedDevice* device = impl_->Current(slot);
    return device ? device->Id() : 0;
}

EmulatedDevice* EmulatedUsbBus::Impl::Current(int slot) const {
    if (slot < 0 || size_t(slot) >= slots.size()) return nullptr;
    return slots[size_t(slot)].device;
}

bool EmulatedUsbBus::Stall(int slot, uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    EmulatedDevice* device = impl_->Current(slot);
    if (!device) return false;
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    if (device->gone || !HasEndpoint(device->shape, endpoint)) return false;
    device->halted |= EndpointBit(endpoint);
    EndPending(device, [endpoint](const Urb& urb) { return urb.get()->endpoint == endpoint; }, -EPIPE);
    return true;
}

void EmulatedUsbBus::SetReplyDelay(int slot, uint32_t ms) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (slot < 0 || size_t(slot) >= impl_->slots.size()) return;
    const Clock::duration delay = std::chrono::milliseconds(ms);
    impl_->slots[size_t(slot)].replyDelay = delay;
    if (EmulatedDevice* device = impl_->Current(slot)) {
        std::lock_guard<std::mutex> deviceLock(device->mutex);
        device->replyDelay = delay;
    }
}

void EmulatedUsbBus::SetReplyPacketBytes(int slot, size_t bytes) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (slot < 0 || size_t(slot) >= impl_->slots.size()) return;
    impl_->slots[size_t(slot)].replyPieceBytes = bytes;
    if (EmulatedDevice* device = impl_->Current(slot)) {
        std::lock_guard<std::mutex> deviceLock(device->mutex);
        device->replyPieceBytes = bytes;
    }
}

KernelDriverEvents EmulatedUsbBus::DriverEvents(int slot) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    EmulatedDevice* device = impl_->Current(slot);
    if (!device) return {};
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    return device->driverEvents;
}

bool EmulatedUsbBus::KernelDriverBound(int slot) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    EmulatedDevice* device = impl_->Current(slot);
    if (!device) return false;
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    return !device->gone && device->usblpBound;
}

bool UsbShape::Valid() const {
    const auto numbered = [](uint8_t endpoint) { return (endpoint & 0x70) == 0 && (endpoint & 0x0F) != 0; };
    return numbered(bulkOut) && !(bulkOut & 0x80) && numbered(bulkIn) && (bulkIn & 0x80) && bulkAltSetting <= 1;
}

}  // namespace zqsim
