// The emulated bus is as strict as a Linux kernel with a real USB printer:
// driven here with libusb itself (no layer of ours in between), as any host
// code meets it. usblp holds the interface until detached, a claim belongs
// to one open file, IN data comes in packets (a read shorter than a packet
// overflows), OUT bytes wait for a short packet, halts stay until cleared,
// late replies stay in the pipe, and the printer can be built with other
// speeds, endpoints and alternate settings. Each strictness switched off
// gives the old lenient answer. Each test runs in its own process under
// umockdev's preload library.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceCmd.h"
#include "EmulatedUsbBus.h"
#include "SimulatedPrinter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zqsim::Strictness;
using zqsim::UsbIdentity;

constexpr uint8_t kOut = 0x01, kIn = 0x82;
// Long enough for any transfer that should succeed on a loaded machine.
constexpr unsigned kPatienceMs = 5000;
// How long a read waits when nothing should come.
constexpr unsigned kNothingMs = 150;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Pattern(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + long(from), bytes.begin() + long(from + count));
}

// A printer that answers every command (each batch of bytes that reaches
// it) with "re:" and the command. As a printer that starts every exchange
// afresh, it drops an answer still unread when the next command comes,
// unless the bus keeps answers in its pipe.
class TinyPrinter : public zqsim::PrinterFunction {
public:
    void ReceiveFromHost(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.emplace_back(data, data + length);
        if (!keep_) {
            replies_.clear();
            read_ = 0;
        }
        Bytes reply = ToBytes("re:");
        reply.insert(reply.end(), data, data + length);
        replies_.push_back(reply);
    }
    size_t SendToHost(uint8_t* dst, size_t capacity) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (replies_.empty()) return 0;
        const Bytes& reply = replies_.front();
        if (read_ == reply.size()) {  // one reply ends before the next begins
            replies_.pop_front();
            read_ = 0;
            return 0;
        }
        const size_t n = std::min(capacity, reply.size() - read_);
        std::memcpy(dst, reply.data() + read_, n);
        read_ += n;
        return n;
    }
    std::vector<uint8_t> DeviceIdReply() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++deviceIdRequests_;
        return {0, 11, 'M', 'D', 'L', ':', 'T', 'I', 'N', 'Y', ';'};
    }
    bool WantsUnplug() const override { return false; }
    void KeepUnreadReplies(bool keep) override {
        std::lock_guard<std::mutex> lock(mutex_);
        keep_ = keep;
    }

    // A reply of its own accord (as to a command the test does not show).
    void Say(const Bytes& reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.push_back(reply);
    }
    std::vector<Bytes> Commands() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    int DeviceIdRequests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return deviceIdRequests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Bytes> commands_;
    std::deque<Bytes> replies_;
    size_t read_ = 0;
    bool keep_ = false;
    mutable int deviceIdRequests_ = 0;
};

// A finished transfer: how it ended ("completed", "overflow", "stall",
// "timed out", ... or libusb's name for the error that refused it) and the
// bytes it carried.
struct Outcome {
    std::string status;
    Bytes data;
};

std::string StatusName(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED: return "completed";
        case LIBUSB_TRANSFER_TIMED_OUT: return "timed out";
        case LIBUSB_TRANSFER_STALL: return "stall";
        case LIBUSB_TRANSFER_OVERFLOW: return "overflow";
        case LIBUSB_TRANSFER_NO_DEVICE: return "no device";
        case LIBUSB_TRANSFER_CANCELLED: return "cancelled";
        default: return "error";
    }
}

class LibusbOnStrictBus : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zqsim::EmulatedUsbBus::PreloadActive())
            << "libusb would see the machine's real USB devices: run this program under umockdev-wrapper";
    }
    ~LibusbOnStrictBus() override {
        for (libusb_device_handle* handle : handles_) libusb_close(handle);
        if (context_) libusb_exit(context_);
    }

    // Plugs the printer in, then starts libusb (which finds what is plugged
    // in at its start) and opens the printer once. Null on failure.
    libusb_device_handle* PlugAndOpen(UsbIdentity identity = {}) {
        slot_ = bus.Plug(function_, identity);
        if (slot_ < 0 || libusb_init(&context_) != LIBUSB_SUCCESS) return nullptr;
        vendorId_ = identity.vendorId;
        productId_ = identity.productId;
        return OpenAgain();
    }
    // Another open file of the same device, as another process would have.
    libusb_device_handle* OpenAgain() {
        libusb_device_handle* handle = libusb_open_device_with_vid_pid(context_, vendorId_, productId_);
        if (handle) handles_.push_back(handle);
        return handle;
    }
    void Use(zqsim::PrinterFunction* function) { function_ = function; }
    int Slot() const { return slot_; }

    // One transfer, waited for. A bulk request, which the kernel takes for
    // an interrupt endpoint too.
    Outcome Transfer(libusb_device_handle* handle, uint8_t endpoint, Bytes buffer, unsigned timeoutMs,
                     bool zeroPacket = false) {
        int done = 0;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(
            transfer, handle, endpoint, buffer.data(), int(buffer.size()),
            [](libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }, &done, timeoutMs);
        if (zeroPacket) transfer->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
        Outcome outcome;
        const int submitted = libusb_submit_transfer(transfer);
        if (submitted != LIBUSB_SUCCESS) {
            outcome.status = libusb_error_name(submitted);
        } else {
            while (!done) libusb_handle_events_completed(context_, &done);
            outcome.status = StatusName(transfer->status);
            if (endpoint & 0x80) outcome.data = Slice(buffer, 0, size_t(transfer->actual_length));
        }
        libusb_free_transfer(transfer);
        return outcome;
    }
    Outcome Read(libusb_device_handle* handle, size_t length, unsigned timeoutMs = kPatienceMs,
                 uint8_t endpoint = kIn) {
        return Transfer(handle, endpoint, Bytes(length), timeoutMs);
    }
    Outcome Write(libusb_device_handle* handle, const Bytes& bytes, bool zeroPacket = false,
                  uint8_t endpoint = kOut) {
        return Transfer(handle, endpoint, bytes, kPatienceMs, zeroPacket);
    }
    // Detaches usblp and claims the interface, as careful host code does.
    bool DetachAndClaim(libusb_device_handle* handle) {
        return libusb_detach_kernel_driver(handle, 0) == LIBUSB_SUCCESS &&
               libusb_claim_interface(handle, 0) == LIBUSB_SUCCESS;
    }

    // Member order: the printers outlive the bus, which outlives libusb
    // (closed in the destructor).
    TinyPrinter printer;
    zqsim::SimulatedPrinter zq;
    zqsim::EmulatedUsbBus bus;
    libusb_context* context_ = nullptr;

private:
    zqsim::PrinterFunction* function_ = &printer;
    uint16_t vendorId_ = 0, productId_ = 0;
    int slot_ = -1;
    std::vector<libusb_device_handle*> handles_;
};

// Fixtures by subject, for the test names.
using StrictBusDriver = LibusbOnStrictBus;
using StrictBusInPipe = LibusbOnStrictBus;
using StrictBusHalts = LibusbOnStrictBus;
using StrictBusSettings = LibusbOnStrictBus;

UsbIdentity With(Strictness strictness, zqsim::UsbShape shape = {}) {
    UsbIdentity identity;
    identity.strictness = strictness;
    identity.shape = shape;
    return identity;
}

Strictness Without(bool Strictness::*flag) {
    Strictness strictness;
    strictness.*flag = false;
    return strictness;
}

// --- the kernel's printer driver and the claims

// usblp holds the interface from plug-in: nobody claims it until it is
// detached; then one open file holds it, and usblp comes back only when asked.
TEST_F(StrictBusDriver, UsblpHoldsTheInterfaceUntilDetachedAndComesBackOnlyWhenAttached) {
    libusb_device_handle* first = PlugAndOpen();
    ASSERT_TRUE(first);
    libusb_device_handle* second = OpenAgain();
    ASSERT_TRUE(second);
    EXPECT_TRUE(bus.KernelDriverBound(Slot()));

    EXPECT_EQ(libusb_kernel_driver_active(first, 0), 1);
    EXPECT_EQ(libusb_claim_interface(first, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(Write(first, ToBytes("x")).status, "LIBUSB_ERROR_IO") << "no transfer past usblp";
    EXPECT_EQ(libusb_attach_kernel_driver(second, 0), LIBUSB_ERROR_BUSY) << "bound already";

    ASSERT_EQ(libusb_detach_kernel_driver(first, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(first, 0), 0);
    EXPECT_EQ(libusb_detach_kernel_driver(second, 0), LIBUSB_ERROR_NOT_FOUND) << "nothing left to detach";
    ASSERT_EQ(libusb_claim_interface(first, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(second, 0), 0) << "usbfs holds it, which is no kernel driver";
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_attach_kernel_driver(first, 0), LIBUSB_ERROR_BUSY);   // libusb's own check
    EXPECT_EQ(libusb_attach_kernel_driver(second, 0), LIBUSB_ERROR_BUSY);  // the kernel's
    EXPECT_EQ(Write(first, ToBytes("x")).status, "completed");
    EXPECT_EQ(Write(second, ToBytes("y")).status, "LIBUSB_ERROR_IO");

    // Released, the interface stays free: usblp is not bound again.
    ASSERT_EQ(libusb_release_interface(first, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(first, 0), 0);
    EXPECT_FALSE(bus.KernelDriverBound(Slot()));
    EXPECT_EQ(printer.DeviceIdRequests(), 0);

    ASSERT_EQ(libusb_attach_kernel_driver(second, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(first, 0), 1);
    EXPECT_TRUE(bus.KernelDriverBound(Slot()));
    EXPECT_EQ(libusb_claim_interface(first, 0), LIBUSB_ERROR_BUSY);
    const zqsim::KernelDriverEvents events = bus.DriverEvents(Slot());
    EXPECT_EQ(events.detaches, 1);
    EXPECT_EQ(events.attaches, 1);
    EXPECT_EQ(events.probes, 1);
    EXPECT_EQ(printer.DeviceIdRequests(), 1) << "usblp's probe asks the printer for its ID";
    EXPECT_EQ(printer.Commands(), std::vector<Bytes>{ToBytes("x")});
}

// libusb's auto-detach claims with "disconnect any driver except usbfs":
// alone it detaches usblp (and gives the interface back on release), but
// while another open file holds the claim the kernel answers success
// without claiming, and the first transfer fails.
TEST_F(StrictBusDriver, AutoDetachClaimSucceedsWithoutAClaimWhileAnotherFileHoldsIt) {
    libusb_device_handle* first = PlugAndOpen();
    ASSERT_TRUE(first);
    libusb_device_handle* second = OpenAgain();
    ASSERT_TRUE(second);
    ASSERT_EQ(libusb_set_auto_detach_kernel_driver(first, 1), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_set_auto_detach_kernel_driver(second, 1), LIBUSB_SUCCESS);

    ASSERT_EQ(libusb_claim_interface(first, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(bus.DriverEvents(Slot()).detaches, 1);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_SUCCESS) << "the kernel's answer";
    EXPECT_EQ(Write(second, ToBytes("lost")).status, "LIBUSB_ERROR_IO");
    EXPECT_EQ(Write(first, ToBytes("kept")).status, "completed");
    EXPECT_EQ(printer.Commands(), std::vector<Bytes>{ToBytes("kept")});

    ASSERT_EQ(libusb_release_interface(first, 0), LIBUSB_SUCCESS);
    EXPECT_TRUE(bus.KernelDriverBound(Slot())) << "auto-detach attaches usblp again on release";
    EXPECT_EQ(bus.DriverEvents(Slot()).attaches, 1);
    EXPECT_EQ(bus.DriverEvents(Slot()).probes, 1);
}

// A transfer from an open file that never claimed the interface claims it
// on the way, as the kernel does (and is refused while another file holds
// it, as above).
TEST_F(StrictBusDriver, TransferWithoutAClaimClaimsTheInterface) {
    libusb_device_handle* first = PlugAndOpen();
    ASSERT_TRUE(first);
    libusb_device_handle* second = OpenAgain();
    ASSERT_TRUE(second);
    ASSERT_EQ(libusb_detach_kernel_driver(first, 0), LIBUSB_SUCCESS);

    EXPECT_EQ(Write(second, ToBytes("implicit")).status, "completed");
    EXPECT_EQ(libusb_claim_interface(first, 0), LIBUSB_ERROR_BUSY) << "the transfer claimed it";
    EXPECT_EQ(libusb_kernel_driver_active(first, 0), 0);
}

// Without the kernel's rules (the old lenient bus): no driver is bound,
// claims still belong to one open file, but transfers never check them.
TEST_F(StrictBusDriver, WithoutKernelDriverTheInterfaceIsFreeFromTheStart) {
    libusb_device_handle* first = PlugAndOpen(With(Without(&Strictness::kernelDriver)));
    ASSERT_TRUE(first);
    libusb_device_handle* second = OpenAgain();
    ASSERT_TRUE(second);

    EXPECT_FALSE(bus.KernelDriverBound(Slot()));
    EXPECT_EQ(libusb_kernel_driver_active(first, 0), 0);
    EXPECT_EQ(libusb_detach_kernel_driver(first, 0), LIBUSB_ERROR_NOT_FOUND);
    ASSERT_EQ(libusb_claim_interface(first, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(Write(second, ToBytes("unchecked")).status, "completed");
    ASSERT_EQ(libusb_release_interface(first, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_attach_kernel_driver(first, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(bus.DriverEvents(Slot()).attaches, 0);
}

// --- bulk IN packets

struct ReadStep {
    size_t length;       // what the host asks for
    const char* status;  // how the read ends
    size_t from, count;  // which bytes of the reply it gets
};

struct PacketCase {
    const char* name;
    bool highSpeed;
    bool packets;
    size_t reply;
    std::vector<ReadStep> reads;
};

class StrictBusInPackets : public LibusbOnStrictBus, public testing::WithParamInterface<PacketCase> {};

// One reply is one IN transfer of full packets and a short (or zero-length)
// last one; a read takes whole packets until it is full or the transfer ends.
TEST_P(StrictBusInPackets, ReadsTakeWholePacketsOrOverflow) {
    const PacketCase& c = GetParam();
    Strictness strictness;
    strictness.packets = c.packets;
    zqsim::UsbShape shape;
    shape.highSpeed = c.highSpeed;
    libusb_device_handle* handle = PlugAndOpen(With(strictness, shape));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(DetachAndClaim(handle));
    const Bytes reply = Pattern(c.reply);
    printer.Say(reply);

    for (size_t n = 0; n < c.reads.size(); ++n) {
        const ReadStep& step = c.reads[n];
        const bool nothing = std::string(step.status) == "timed out";
        const Outcome got = Read(handle, step.length, nothing ? kNothingMs : kPatienceMs);
        EXPECT_EQ(got.status, step.status) << "read " << n << " of " << step.length;
        EXPECT_EQ(got.data, Slice(reply, step.from, step.count)) << "read " << n << " of " << step.length;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictBusInPackets,
    testing::Values(
        PacketCase{"ReadShorterThanThePacketOverflowsAndLosesTheRest", true, true, 20,
                   {{8, "overflow", 0, 8}, {512, "timed out", 0, 0}}},
        PacketCase{"ReadOfAPacketGetsTheShortReplyWhole", true, true, 20, {{512, "completed", 0, 20}}},
        PacketCase{"LongReplyInOneRead", true, true, 1300, {{4096, "completed", 0, 1300}}},
        PacketCase{"FullReadEndsAndTheNextGetsTheRest", true, true, 1300,
                   {{1024, "completed", 0, 1024}, {512, "completed", 1024, 276}}},
        PacketCase{"PacketLargerThanTheRoomLeftOverflows", true, true, 1300,
                   {{600, "overflow", 0, 600}, {512, "completed", 1024, 276}}},
        PacketCase{"ExactMultipleEndsWithAZeroLengthPacket", true, true, 1024,
                   {{4096, "completed", 0, 1024}, {512, "timed out", 0, 0}}},
        PacketCase{"ZeroLengthPacketIsReadOnItsOwn", true, true, 512,
                   {{512, "completed", 0, 512}, {512, "completed", 512, 0}}},
        PacketCase{"FullSpeedPacketsAre64Bytes", false, true, 100,
                   {{64, "completed", 0, 64}, {512, "completed", 64, 36}}},
        PacketCase{"FullSpeedShortReadOverflows", false, true, 100,
                   {{32, "overflow", 0, 32}, {64, "completed", 64, 36}}},
        PacketCase{"LenientReadGetsWhatItAsksFor", true, false, 20,
                   {{8, "completed", 0, 8}, {512, "completed", 8, 12}}},
        PacketCase{"LenientReadHasNoZeroLengthPacket", true, false, 512,
                   {{512, "completed", 0, 512}, {512, "timed out", 0, 0}}}),
    [](const testing::TestParamInfo<PacketCase>& info) { return info.param.name; });

// A slow printer sends each reply in pieces, each a transfer of its own.
TEST_F(StrictBusInPipe, SlowPrinterSendsEachPieceAsATransfer) {
    libusb_device_handle* handle = PlugAndOpen();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(DetachAndClaim(handle));

    bus.SetReplyPacketBytes(Slot(), 8);
    const Bytes small = Pattern(20);
    printer.Say(small);
    for (const auto& [from, count] : {std::pair{0, 8}, std::pair{8, 8}, std::pair{16, 4}}) {
        const Outcome got = Read(handle, 512);
        EXPECT_EQ(got.status, "completed");
        EXPECT_EQ(got.data, Slice(small, size_t(from), size_t(count)));
    }
    // Pieces larger than a packet: full packets, then a short one.
    bus.SetReplyPacketBytes(Slot(), 600);
    const Bytes large = Pattern(1300);
    printer.Say(large);
    for (const auto& [from, count] : {std::pair{0, 600}, std::pair{600, 600}, std::pair{1200, 100}})
        EXPECT_EQ(Read(handle, 4096).data, Slice(large, size_t(from), size_t(count)));
    EXPECT_EQ(Read(handle, 512, kNothingMs).status, "timed out");
}

// --- halts

// A halted endpoint stalls every transfer, the one waiting and new ones,
// until the host clears the halt; the data queued meanwhile is kept.
TEST_F(StrictBusHalts, HaltedEndpointStallsUntilCleared) {
    libusb_device_handle* handle = PlugAndOpen();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(DetachAndClaim(handle));
    EXPECT_FALSE(bus.Stall(Slot(), 0x83)) << "no such endpoint";

    int done = 0;
    Bytes buffer(64);
    libusb_transfer* waiting = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(
        waiting, handle, kIn, buffer.data(), int(buffer.size()),
        [](libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }, &done, kPatienceMs);
    ASSERT_EQ(libusb_submit_transfer(waiting), LIBUSB_SUCCESS);
    ASSERT_TRUE(bus.Stall(Slot(), kIn));
    while (!done) libusb_handle_events_completed(context_, &done);
    EXPECT_EQ(waiting->status, LIBUSB_TRANSFER_STALL);
    libusb_free_transfer(waiting);

    printer.Say(ToBytes("queued"));
    EXPECT_EQ(Read(handle, 64).status, "stall");
    EXPECT_EQ(Write(handle, ToBytes("out")).status, "completed") << "only the IN endpoint is halted";
    ASSERT_EQ(libusb_clear_halt(handle, kIn), LIBUSB_SUCCESS);
    EXPECT_EQ(Read(handle, 64).data, ToBytes("queued"));
    EXPECT_EQ(Read(handle, 64).data, ToBytes("re:out"));

    ASSERT_TRUE(bus.Stall(Slot(), kOut));
    EXPECT_EQ(Write(handle, ToBytes("lost")).status, "stall");
    ASSERT_EQ(libusb_clear_halt(handle, kOut), LIBUSB_SUCCESS);
    EXPECT_EQ(Write(handle, ToBytes("again")).status, "completed");
    EXPECT_EQ(printer.Commands(), (std::vector<Bytes>{ToBytes("out"), ToBytes("again")}));
}

// --- late replies

class StrictBusLateReply : public LibusbOnStrictBus, public testing::WithParamInterface<bool> {};

// A reply that comes after the host gave up waiting stays in the pipe, over
// a release and claim, and is what the next read gets: every later reply
// is one behind. Without stale replies the next command sweeps it away.
TEST_P(StrictBusLateReply, StaysInThePipeForTheNextRead) {
    const bool stale = GetParam();
    Strictness strictness;
    strictness.staleReplies = stale;
    libusb_device_handle* handle = PlugAndOpen(With(strictness));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(DetachAndClaim(handle));
    bus.SetReplyDelay(Slot(), 1000);

    ASSERT_EQ(Write(handle, ToBytes("A")).status, "completed");
    EXPECT_EQ(Read(handle, 512, kNothingMs).status, "timed out");
    ASSERT_EQ(libusb_release_interface(handle, 0), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    ASSERT_EQ(Write(handle, ToBytes("B")).status, "completed");
    if (stale) {
        EXPECT_EQ(Read(handle, 512).data, ToBytes("re:A"));
        EXPECT_EQ(Read(handle, 512).data, ToBytes("re:B"));
    } else {
        EXPECT_EQ(Read(handle, 512).data, ToBytes("re:B"));
        EXPECT_EQ(Read(handle, 512, kNothingMs).status, "timed out");
    }
}

Bytes Query(const char* name, const char* param) {
    DeviceCmd query;
    EXPECT_EQ(query.MakeCmd(name, param, -1, nullptr), DeviceCmd::kOK);
    Bytes bytes(query.buffer, query.buffer + query.length);
    query.Free();
    return bytes;
}

// The simulated ZQ: two queries that reach it at once get two replies, each
// a transfer of its own, on a strict bus; on a lenient one the second query
// drops the first reply, as before.
TEST_P(StrictBusLateReply, SimulatedPrinterAnswersEveryQueryThatArrivesAtOnce) {
    const bool stale = GetParam();
    Use(&zq);
    Strictness strictness;
    strictness.staleReplies = stale;
    libusb_device_handle* handle = PlugAndOpen(With(strictness));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(DetachAndClaim(handle));
    zq.SetStatus(7);

    Bytes queries = Query("STATUS", nullptr);
    const Bytes serial = Query("INFO", "SERIAL_NUMBER");
    queries.insert(queries.end(), serial.begin(), serial.end());
    ASSERT_EQ(Write(handle, queries).status, "completed");
    const Bytes status = ToBytes("000000027\r"), serialReply = ToBytes("00000010ZQ 000123\r");
    if (stale) {
        EXPECT_EQ(Read(handle, 512).data, status);
    }
    EXPECT_EQ(Read(handle, 512).data, serialReply);
    EXPECT_EQ(Read(handle, 512, kNothingMs).status, "timed out");
}

INSTANTIATE_TEST_SUITE_P(Strictness, StrictBusLateReply, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Stale" : "Lenient";
                         });

// --- bulk OUT transfers

struct OutCase {
    const char* name;
    bool highSpeed;
    bool zeroLengthPacket;
    std::vector<std::pair<size_t, bool>> writes;  // length, and whether libusb adds a zero-length packet
    std::vector<size_t> delivered;                // the batches the printer gets
};

class StrictBusOutTransfers : public LibusbOnStrictBus, public testing::WithParamInterface<OutCase> {};

// The printer takes the bytes of an OUT transfer only when it ends with a
// short packet; a write of whole packets leaves them waiting in it.
TEST_P(StrictBusOutTransfers, ReachThePrinterWhenATransferEnds) {
    const OutCase& c = GetParam();
    Strictness strictness;
    strictness.zeroLengthPacket = c.zeroLengthPacket;
    zqsim::UsbShape shape;
    shape.highSpeed = c.highSpeed;
    libusb_device_handle* handle = PlugAndOpen(With(strictness, shape));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(DetachAndClaim(handle));

    size_t total = 0;
    for (const auto& write : c.writes) total += write.first;
    const Bytes all = Pattern(total);
    size_t at = 0;
    for (const auto& [length, zeroPacket] : c.writes) {
        EXPECT_EQ(Write(handle, Slice(all, at, length), zeroPacket).status, "completed");
        at += length;
    }
    std::vector<size_t> delivered;
    Bytes received;
    for (const Bytes& batch : printer.Commands()) {
        delivered.push_back(batch.size());
        received.insert(received.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(received, Slice(all, 0, received.size())) << "in order, none lost";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictBusOutTransfers,
    testing::Values(OutCase{"ShortTransfer", true, true, {{100, false}}, {100}},
                    OutCase{"WholePacketsWait", true, true, {{512, false}}, {}},
                    OutCase{"WholePacketsGoWithTheNextShortOne", true, true, {{1024, false}, {3, false}}, {1027}},
                    OutCase{"ZeroLengthPacketEndsTheTransfer", true, true, {{512, true}, {1024, true}}, {512, 1024}},
                    OutCase{"ZeroLengthWriteEndsTheTransfer", true, true, {{1024, false}, {0, false}}, {1024}},
                    OutCase{"FullSpeedPacketsAre64Bytes", false, true, {{128, false}, {130, false}}, {258}},
                    OutCase{"LenientEveryWriteArrives", true, false, {{512, false}, {1024, false}}, {512, 1024}}),
    [](const testing::TestParamInfo<OutCase>& info) { return info.param.name; });

// --- how the printer is built

struct ShapeCase {
    const char* name;
    zqsim::UsbShape shape;
    libusb_speed speed;
    // Per alternate setting: the interface protocol, then each endpoint's
    // address and packet size.
    std::vector<std::vector<int>> settings;
};

class StrictBusShapes : public LibusbOnStrictBus, public testing::WithParamInterface<ShapeCase> {};

// The descriptors, and the speed in sysfs, describe the printer as built;
// transfers work on its endpoints and on no others.
TEST_P(StrictBusShapes, DescribeTheEndpointsAndSettings) {
    const ShapeCase& c = GetParam();
    libusb_device_handle* handle = PlugAndOpen(With({}, c.shape));
    ASSERT_TRUE(handle);
    libusb_device* device = libusb_get_device(handle);
    EXPECT_EQ(libusb_get_device_speed(device), c.speed);
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(device, &config), LIBUSB_SUCCESS);
    ASSERT_EQ(config->bNumInterfaces, 1);
    std::vector<std::vector<int>> settings;
    const libusb_interface& interface = config->interface[0];
    for (int n = 0; n < interface.num_altsetting; ++n) {
        const libusb_interface_descriptor& setting = interface.altsetting[n];
        EXPECT_EQ(setting.bAlternateSetting, n);
        EXPECT_EQ(setting.bInterfaceClass, 7);
        EXPECT_EQ(setting.bInterfaceSubClass, 1);
        std::vector<int> described{setting.bInterfaceProtocol};
        for (int e = 0; e < setting.bNumEndpoints; ++e)
            described.insert(described.end(), {setting.endpoint[e].bEndpointAddress, setting.endpoint[e].wMaxPacketSize});
        settings.push_back(described);
    }
    libusb_free_config_descriptor(config);
    EXPECT_EQ(settings, c.settings);

    ASSERT_TRUE(DetachAndClaim(handle));
    const uint8_t bidirectional = c.shape.bulkAltSetting;
    EXPECT_EQ(libusb_set_interface_alt_setting(handle, 0, bidirectional), LIBUSB_SUCCESS);
    printer.Say(ToBytes("in"));
    EXPECT_EQ(Write(handle, ToBytes("out"), false, c.shape.bulkOut).status, "completed");
    EXPECT_EQ(Read(handle, 64, kPatienceMs, c.shape.bulkIn).data, ToBytes("in"));
    const uint8_t missing = c.shape.bulkIn == 0x82 ? 0x81 : 0x82;
    EXPECT_EQ(Read(handle, 64, kNothingMs, missing).status, "LIBUSB_ERROR_IO");
    EXPECT_EQ(Write(handle, ToBytes("x"), false, uint8_t(c.shape.bulkOut ^ 0x0F)).status, "LIBUSB_ERROR_IO");
}

zqsim::UsbShape Shape(bool highSpeed, uint8_t out, uint8_t in, uint8_t alt, bool interrupt) {
    return {highSpeed, out, in, alt, interrupt};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictBusShapes,
    testing::Values(ShapeCase{"Default", {}, LIBUSB_SPEED_HIGH, {{2, 0x01, 512, 0x82, 512}}},
                    ShapeCase{"FullSpeed", Shape(false, 0x01, 0x82, 0, false), LIBUSB_SPEED_FULL,
                              {{2, 0x01, 64, 0x82, 64}}},
                    ShapeCase{"OtherAddresses", Shape(true, 0x03, 0x85, 0, false), LIBUSB_SPEED_HIGH,
                              {{2, 0x03, 512, 0x85, 512}}},
                    ShapeCase{"TwoSettingsAndInterrupt", Shape(true, 0x01, 0x82, 1, true), LIBUSB_SPEED_HIGH,
                              {{1, 0x01, 512}, {2, 0x83, 8, 0x01, 512, 0x82, 512}}}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// With two settings, usblp selects the bidirectional one, and letting go of
// the interface puts it back in setting 0, which has no IN endpoint: the
// host must select setting 1 to read. Selecting a setting clears halts; the
// interrupt endpoint never has anything to say; GET_DEVICE_ID names either
// setting.
TEST_F(StrictBusSettings, SecondSettingMustBeSelectedToRead) {
    libusb_device_handle* handle = PlugAndOpen(With({}, Shape(true, 0x01, 0x82, 1, true)));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(DetachAndClaim(handle));
    printer.Say(ToBytes("reply"));

    EXPECT_EQ(Read(handle, 64).status, "LIBUSB_ERROR_IO") << "setting 0 is OUT only";
    EXPECT_EQ(Write(handle, ToBytes("out")).status, "completed");
    EXPECT_EQ(libusb_set_interface_alt_setting(handle, 0, 2), LIBUSB_ERROR_NOT_FOUND);
    ASSERT_EQ(libusb_set_interface_alt_setting(handle, 0, 1), LIBUSB_SUCCESS);
    ASSERT_TRUE(bus.Stall(Slot(), kIn));
    ASSERT_EQ(libusb_set_interface_alt_setting(handle, 0, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(Read(handle, 64).data, ToBytes("reply"));
    EXPECT_EQ(Read(handle, 64).data, ToBytes("re:out"));
    EXPECT_EQ(Read(handle, 8, kNothingMs, 0x83).status, "timed out");

    uint8_t id[64];
    for (const auto& [index, expected] : {std::pair{0x0000, 11}, std::pair{0x0001, 11},
                                          std::pair{0x0002, int(LIBUSB_ERROR_PIPE)},
                                          std::pair{0x0100, int(LIBUSB_ERROR_PIPE)}})
        EXPECT_EQ(libusb_control_transfer(handle, 0xA1, 0, 0, uint16_t(index), id, sizeof id, kPatienceMs), expected)
            << "wIndex " << index;

    // Released and claimed again: back in setting 0.
    ASSERT_EQ(libusb_release_interface(handle, 0), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    printer.Say(ToBytes("later"));
    EXPECT_EQ(Read(handle, 64).status, "LIBUSB_ERROR_IO");
}

}  // namespace
