// The USB layer over the real libusb, against printers on the emulated bus:
// finding them, being told of arrivals and removals, claiming, bulk
// transfers, the device-ID request, time-outs and unplugs in mid-transfer.
// Each test runs in its own process (one testbed and one libusb state each)
// under umockdev's preload library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "LibusbDevice.h"
#include "UsbTestSupport.h"

using namespace usbtest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr uint16_t kOtherProduct = UsbIds::kProductIdZQ + 1;

Bytes Pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(seed + i * 7 + i / 251);
    return bytes;
}

// A device-ID reply of `total` bytes: the big-endian length, then text.
Bytes DeviceIdReply(size_t total) {
    Bytes reply = Pattern(total, 'A');
    reply[0] = uint8_t(total >> 8);
    reply[1] = uint8_t(total & 0xFF);
    return reply;
}

class UsbLayer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zqsim::EmulatedUsbBus::PreloadActive())
            << "libusb would see the machine's real USB devices: run this program under umockdev-wrapper";
    }

    // The first printer, found and opened for transactions.
    OpenPrinter OpenFirst(usb::Watcher& watcher) {
        auto found = watcher.Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ);
        EXPECT_EQ(found.size(), 1u);
        std::string why;
        OpenPrinter printer = OpenPrinter::Open(found.empty() ? nullptr : found[0], &why);
        EXPECT_TRUE(printer) << why;
        return printer;
    }

    // Member order matters: libusb objects live in the test bodies and go
    // first, then the bus, then the printers it calls.
    StubPrinter printers[3];
    zqsim::EmulatedUsbBus bus;
};

TEST_F(UsbLayer, ListsConnectedPrintersOfOneVendorAndProductOnly) {
    const int first = bus.Plug(&printers[0]);
    const int other = bus.Plug(&printers[1], {UsbIds::kVendorId, kOtherProduct});
    const int second = bus.Plug(&printers[2]);
    ASSERT_GE(std::min({first, other, second}), 0);

    auto watcher = usb::CreateLibusbWatcher();
    std::vector<uint64_t> ids;
    for (const auto& device : watcher->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ))
        ids.push_back(device->Id());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint64_t>{bus.DeviceId(first), bus.DeviceId(second)}));

    const auto others = watcher->Connected(UsbIds::kVendorId, kOtherProduct);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0]->Id(), bus.DeviceId(other));
    EXPECT_TRUE(watcher->Connected(UsbIds::kVendorId ^ 0x0100, UsbIds::kProductIdZQ).empty());
}

TEST_F(UsbLayer, ReportsPrintersPresentAtStartThenArrivalsAndRemovals) {
    const int present = bus.Plug(&printers[0]);
    const int other = bus.Plug(&printers[1], {UsbIds::kVendorId, kOtherProduct});
    ASSERT_GE(std::min(present, other), 0);

    RunningWatcher watcher;
    ASSERT_EQ(watcher.started(), usb::kSuccess);
    EXPECT_TRUE(watcher.WaitArrival(bus.DeviceId(present)));

    const int later = bus.Plug(&printers[2]);
    ASSERT_GE(later, 0);
    EXPECT_TRUE(watcher.WaitArrival(bus.DeviceId(later)));

    EXPECT_TRUE(bus.Unplug(present));
    EXPECT_TRUE(watcher.WaitRemoval(bus.DeviceId(present)));
    EXPECT_FALSE(bus.IsPlugged(present));

    // The other product was never reported.
    EXPECT_EQ(watcher.Arrivals(), (std::vector<uint64_t>{bus.DeviceId(present), bus.DeviceId(later)}));
}

// The daemon opens the printer and queries it from its arrival handler;
// that must work, so arrivals cannot be delivered from inside libusb's own
// event handling (where libusb refuses or blocks on nested transfers).
TEST_F(UsbLayer, ArrivalHandlerMayOpenThePrinterAndTalkToIt) {
    printers[0].QueueReply(ToBytes("PONG"));
    std::promise<std::string> answer;
    RunningWatcher watcher(UsbIds::kProductIdZQ, [&answer](std::shared_ptr<usb::Device> device) {
        std::string why;
        OpenPrinter printer = OpenPrinter::Open(device, &why);
        usb::Transfer transfer;
        Bytes reply;
        if (printer && printer.Write(ToBytes("PING"), &transfer) == usb::kSuccess &&
            printer.Read(4, &reply, &transfer) == usb::kSuccess)
            why = std::string(reply.begin(), reply.end());
        answer.set_value(why);
    });
    const int slot = bus.Plug(&printers[0]);
    ASSERT_GE(slot, 0);

    auto result = answer.get_future();
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), "PONG");
    EXPECT_EQ(printers[0].Received(), ToBytes("PING"));
}

TEST_F(UsbLayer, DescribesTheInterfaceAndChecksPipesAndClaims) {
    ASSERT_GE(bus.Plug(&printers[0]), 0);
    auto watcher = usb::CreateLibusbWatcher();
    auto found = watcher->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ);
    ASSERT_EQ(found.size(), 1u);
    usb::Device& device = *found[0];

    usb::Result listed = usb::kError;
    auto interfaces = device.Interfaces(&listed);
    ASSERT_EQ(listed, usb::kSuccess);
    ASSERT_EQ(interfaces.size(), 1u);
    usb::Interface& interface = *interfaces[0];
    uint8_t number = 0xFF, configuration = 0;
    EXPECT_EQ(interface.GetInterfaceNumber(&number), usb::kSuccess);
    EXPECT_EQ(number, 0);

    const Bytes data = ToBytes("x");
    usb::Transfer transfer;
    // Nothing works before the device is open, nor before the claim.
    EXPECT_EQ(interface.Open(), usb::kNotOpen);
    ASSERT_EQ(device.Open(), usb::kSuccess);
    EXPECT_EQ(interface.GetConfigurationValue(&configuration), usb::kSuccess);
    EXPECT_EQ(configuration, 1);
    EXPECT_EQ(interface.WritePipe(1, data.data(), 1, 1000, &transfer), usb::kNotOpen);
    ASSERT_EQ(interface.Open(), usb::kSuccess);

    // Pipe 1 is the bulk OUT endpoint, pipe 2 the bulk IN one; nothing else.
    struct PipeCase {
        uint8_t pipe;
        bool write;
    };
    for (const PipeCase c : {PipeCase{0, true}, PipeCase{2, true}, PipeCase{3, true}, PipeCase{1, false},
                             PipeCase{0, false}, PipeCase{3, false}}) {
        Bytes buffer(4);
        const usb::Result r = c.write ? interface.WritePipe(c.pipe, data.data(), 1, 1000, &transfer)
                                      : interface.ReadPipe(c.pipe, buffer.data(), 4, 1000, &transfer);
        EXPECT_EQ(r, usb::kBadArgument) << "pipe " << int(c.pipe) << (c.write ? " write" : " read");
    }
    EXPECT_EQ(interface.WritePipe(1, data.data(), 1, 1000, &transfer), usb::kSuccess);
    EXPECT_EQ(transfer.status, usb::kSuccess);

    // Released, or the device closed under it: no more transfers.
    EXPECT_EQ(interface.Close(), usb::kSuccess);
    EXPECT_EQ(interface.WritePipe(1, data.data(), 1, 1000, &transfer), usb::kNotOpen);
    ASSERT_EQ(interface.Open(), usb::kSuccess);
    EXPECT_EQ(device.Close(), usb::kSuccess);
    EXPECT_EQ(interface.WritePipe(1, data.data(), 1, 1000, &transfer), usb::kNotOpen);
    EXPECT_EQ(interface.Close(), usb::kNotOpen);
    EXPECT_EQ(printers[0].Received(), data);
}

// The daemon writes a command in chunks (600 bytes as 344 and 256); each
// chunk is one transfer, and the printer gets every byte in order.
TEST_F(UsbLayer, WritesReachThePrinterByteForByteOneTransferPerChunk) {
    ASSERT_GE(bus.Plug(&printers[0]), 0);
    auto watcher = usb::CreateLibusbWatcher();
    OpenPrinter printer = OpenFirst(*watcher);
    ASSERT_TRUE(printer);

    const Bytes command = Pattern(600 + 70000, 3);
    const std::vector<size_t> chunks{344, 256, 70000};
    size_t offset = 0;
    for (size_t chunk : chunks) {
        usb::Transfer transfer;
        ASSERT_EQ(printer.interface->WritePipe(1, command.data() + offset, uint32_t(chunk), 1000, &transfer),
                  usb::kSuccess);
        EXPECT_EQ(transfer.status, usb::kSuccess);
        EXPECT_EQ(transfer.transferred, chunk);
        offset += chunk;
    }
    EXPECT_EQ(printers[0].Received(), command);
    EXPECT_EQ(printers[0].ReceivedChunks(), chunks);
}

// Bulk IN data comes in packets: a read of whole packets takes the reply
// at once, header and body together; a read shorter than the packet the
// printer sends overflows, as on a real bus.
TEST_F(UsbLayer, ReadsWholePacketsAndAShorterReadOverflows) {
    ASSERT_GE(bus.Plug(&printers[0]), 0);
    auto watcher = usb::CreateLibusbWatcher();
    OpenPrinter printer = OpenFirst(*watcher);
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer.interface->MaxPacketSize(2), 512u);

    usb::Transfer transfer;
    Bytes data;
    printers[0].QueueReply(ToBytes("00000005ABC\r\n"));
    ASSERT_EQ(printer.Read(512, &data, &transfer), usb::kSuccess);
    EXPECT_EQ(transfer.status, usb::kSuccess);
    EXPECT_EQ(data, ToBytes("00000005ABC\r\n"));

    printers[0].QueueReply(ToBytes("00000005ABC\r\n"));
    ASSERT_EQ(printer.Read(8, &data, &transfer), usb::kSuccess);
    EXPECT_EQ(transfer.status, usb::kOverflow);
}

// The claim takes the printer from the kernel's printer driver once and
// keeps it off: releasing and claiming again detaches nothing more, and the
// driver comes back only when given back. Another process's claim is
// reported as busy while this one holds the printer.
TEST_F(UsbLayer, ClaimDetachesTheKernelDriverOnceAndGivesItBackOnlyWhenAsked) {
    const int slot = bus.Plug(&printers[0]);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(bus.KernelDriverBound(slot));
    auto watcher = usb::CreateLibusbWatcher();
    OpenPrinter printer = OpenFirst(*watcher);
    ASSERT_TRUE(printer);
    EXPECT_TRUE(printer.interface->DetachedKernelDriver());
    EXPECT_FALSE(bus.KernelDriverBound(slot));

    auto otherWatcher = usb::CreateLibusbWatcher();
    auto others = otherWatcher->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ);
    ASSERT_EQ(others.size(), 1u);
    ASSERT_EQ(others[0]->Open(), usb::kSuccess);
    usb::Result listed = usb::kError;
    auto otherInterfaces = others[0]->Interfaces(&listed);
    ASSERT_EQ(otherInterfaces.size(), 1u);
    EXPECT_EQ(otherInterfaces[0]->Open(), usb::kBusy);
    EXPECT_EQ(printer.interface->ReattachKernelDriver(), usb::kBusy) << "not while claimed";

    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_EQ(printer.interface->Close(), usb::kSuccess);
        ASSERT_EQ(printer.interface->Open(), usb::kSuccess);
    }
    ASSERT_EQ(printer.interface->Close(), usb::kSuccess);
    EXPECT_EQ(bus.DriverEvents(slot).detaches, 1);
    EXPECT_EQ(bus.DriverEvents(slot).attaches, 0);
    EXPECT_FALSE(bus.KernelDriverBound(slot));

    ASSERT_EQ(printer.interface->ReattachKernelDriver(), usb::kSuccess);
    EXPECT_TRUE(bus.KernelDriverBound(slot));
    EXPECT_EQ(bus.DriverEvents(slot).attaches, 1);
    EXPECT_EQ(bus.DriverEvents(slot).probes, 1);
    EXPECT_EQ(otherInterfaces[0]->Open(), usb::kSuccess) << "detached again by the other process";
}

// Pipes 1 and 2 are the bulk pair of the printer interface wherever the
// descriptors put it: other addresses, the second alternate setting behind
// a unidirectional first one, an interrupt pipe listed before them, and
// full speed's 64-byte packets. OUT transfers of a whole number of packets
// end in a zero-length packet, so the printer sees them end.
TEST_F(UsbLayer, PipesComeFromTheDescriptors) {
    struct Case {
        const char* name;
        zqsim::UsbShape shape;
        uint8_t setting;
    } cases[] = {
        {"high speed, first setting", {}, 0},
        {"full speed", {.highSpeed = false}, 0},
        {"odd addresses in setting 1 behind an interrupt pipe",
         {.bulkOut = 0x03, .bulkIn = 0x85, .bulkAltSetting = 1, .interruptIn = true}, 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        printers[i].SetEcho(true);
        zqsim::UsbIdentity identity;
        identity.shape = c.shape;
        const int slot = bus.Plug(&printers[i], identity);
        ASSERT_GE(slot, 0);
        auto watcher = usb::CreateLibusbWatcher();
        OpenPrinter printer = OpenFirst(*watcher);
        ASSERT_TRUE(printer);
        const uint32_t packet = c.shape.highSpeed ? 512 : 64;
        EXPECT_EQ(printer.interface->MaxPacketSize(1), packet);
        EXPECT_EQ(printer.interface->MaxPacketSize(2), packet);
        uint8_t setting = 0xFF;
        EXPECT_EQ(printer.interface->GetAlternateSetting(&setting), usb::kSuccess);
        EXPECT_EQ(setting, c.setting);

        const Bytes message = Pattern(packet * 2, 9);
        usb::Transfer transfer;
        Bytes echo;
        ASSERT_EQ(printer.Write(message, &transfer), usb::kSuccess);
        EXPECT_EQ(transfer.status, usb::kSuccess);
        ASSERT_EQ(printer.Read(packet * 4, &echo, &transfer), usb::kSuccess);
        EXPECT_EQ(echo, message);

        // GET_DEVICE_ID names the interface and its setting.
        uint8_t number = 0;
        ASSERT_EQ(printer.interface->GetInterfaceNumber(&number), usb::kSuccess);
        Bytes buffer(256);
        ASSERT_EQ(printer.interface->Control({0xA1, 0, 0, uint16_t(number << 8 | setting)}, buffer.data(), 256, 1000,
                                             &transfer),
                  usb::kSuccess);
        EXPECT_EQ(transfer.status, usb::kSuccess);
        printer = {};
        bus.Unplug(slot);
    }
}

// A halted pipe fails every transfer until the halt is cleared; the data
// the printer had to send is still there after.
TEST_F(UsbLayer, AHaltedPipeWorksAgainOnceCleared) {
    const int slot = bus.Plug(&printers[0]);
    ASSERT_GE(slot, 0);
    auto watcher = usb::CreateLibusbWatcher();
    OpenPrinter printer = OpenFirst(*watcher);
    ASSERT_TRUE(printer);
    printers[0].QueueReply(ToBytes("00000002A\r"));
    ASSERT_TRUE(bus.Stall(slot, 0x82));

    usb::Transfer transfer;
    Bytes data;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(printer.Read(512, &data, &transfer), usb::kSuccess);
        EXPECT_EQ(transfer.status, usb::kStall);
    }
    EXPECT_EQ(printer.interface->ClearHalt(2), usb::kSuccess);
    ASSERT_EQ(printer.Read(512, &data, &transfer), usb::kSuccess);
    EXPECT_EQ(transfer.status, usb::kSuccess);
    EXPECT_EQ(data, ToBytes("00000002A\r"));
    EXPECT_EQ(printer.interface->ClearHalt(3), usb::kBadArgument);
}

// A read with nothing to read ends after its time-out, and the reply that
// comes afterwards goes whole to the next read (the abandoned one takes none).
TEST_F(UsbLayer, ReadWithoutDataTimesOutAndTheNextReadGetsTheLateReply) {
    ASSERT_GE(bus.Plug(&printers[0]), 0);
    auto watcher = usb::CreateLibusbWatcher();
    OpenPrinter printer = OpenFirst(*watcher);
    ASSERT_TRUE(printer);

    for (int round = 0; round < 2; ++round) {
        usb::Transfer transfer;
        Bytes data;
        const auto start = steady_clock::now();
        ASSERT_EQ(printer.Read(8, &data, &transfer, 150), usb::kSuccess);  // it did start
        EXPECT_GE(steady_clock::now() - start, milliseconds(140));
        EXPECT_EQ(transfer.status, usb::kTimeout);
        EXPECT_EQ(transfer.transferred, 0u);

        const Bytes late = ToBytes("LATE" + std::to_string(round));
        printers[0].QueueReply(late);
        ASSERT_EQ(printer.Read(64, &data, &transfer, 1000), usb::kSuccess);
        EXPECT_EQ(transfer.status, usb::kSuccess);
        EXPECT_EQ(data, late);
    }
}

struct DeviceIdCase {
    size_t replyLength;   // what the printer would send
    uint16_t bufferSize;  // what the host asks for
    uint32_t expected;    // what arrives
};

class DeviceIdRequest : public UsbLayer, public testing::WithParamInterface<DeviceIdCase> {};

// Asked as the daemon asks: configuration value - 1 and the interface
// number in the high byte of the index; the reply is cut to the buffer.
TEST_P(DeviceIdRequest, AnswersCutToTheBuffer) {
    const DeviceIdCase c = GetParam();
    const Bytes reply = DeviceIdReply(c.replyLength);
    printers[0].SetDeviceIdReply(reply);
    ASSERT_GE(bus.Plug(&printers[0]), 0);
    auto watcher = usb::CreateLibusbWatcher();
    OpenPrinter printer = OpenFirst(*watcher);
    ASSERT_TRUE(printer);

    uint8_t configuration = 0, number = 0;
    ASSERT_EQ(printer.interface->GetConfigurationValue(&configuration), usb::kSuccess);
    ASSERT_EQ(printer.interface->GetInterfaceNumber(&number), usb::kSuccess);
    const usb::ControlRequest request{0xA1, 0, uint16_t(configuration - 1), uint16_t(number << 8)};
    Bytes buffer(c.bufferSize, 0xEE);
    usb::Transfer transfer;
    ASSERT_EQ(printer.interface->Control(request, buffer.data(), c.bufferSize, 5000, &transfer), usb::kSuccess);
    EXPECT_EQ(transfer.status, usb::kSuccess);
    ASSERT_EQ(transfer.transferred, c.expected);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.expected, reply.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + c.expected, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
}

INSTANTIATE_TEST_SUITE_P(Lengths, DeviceIdRequest,
                         testing::Values(DeviceIdCase{46, 256, 46},    // fits
                                         DeviceIdCase{300, 256, 256},  // longer than the first request
                                         DeviceIdCase{300, 300, 300},  // asked again with its length
                                         DeviceIdCase{2, 256, 2}),     // empty ID
                         [](const testing::TestParamInfo<DeviceIdCase>& info) {
                             return "Reply" + std::to_string(info.param.replyLength) + "Buffer" +
                                    std::to_string(info.param.bufferSize);
                         });

// Other requests, or GET_DEVICE_ID addressed to a configuration or
// interface the printer does not have, stall; the device works on after.
TEST_F(UsbLayer, OtherControlRequestsStall) {
    printers[0].SetDeviceIdReply(DeviceIdReply(20));
    ASSERT_GE(bus.Plug(&printers[0]), 0);
    auto watcher = usb::CreateLibusbWatcher();
    OpenPrinter printer = OpenFirst(*watcher);
    ASSERT_TRUE(printer);

    const usb::ControlRequest stalled[] = {
        {0xA1, 0, 1, 0x0000},       // configuration value instead of index
        {0xA1, 0, 0, 0x0001},       // interface number in the low byte
        {0xA1, 0, 0, 0x0100},       // interface 1
        {0xA1, 1, 0, 0x0000},       // GET_PORT_STATUS
        {0xC0, 0, 0, 0x0000},       // vendor request
    };
    Bytes buffer(256);
    usb::Transfer transfer;
    for (const auto& request : stalled) {
        ASSERT_EQ(printer.interface->Control(request, buffer.data(), 256, 1000, &transfer), usb::kSuccess);
        EXPECT_EQ(transfer.status, usb::kStall) << "type " << int(request.requestType) << " request "
                                                << int(request.request) << " value " << request.value << " index "
                                                << request.index;
        EXPECT_EQ(transfer.transferred, 0u);
    }
    ASSERT_EQ(printer.interface->Control({0xA1, 0, 0, 0}, buffer.data(), 256, 1000, &transfer), usb::kSuccess);
    EXPECT_EQ(transfer.status, usb::kSuccess);
    EXPECT_EQ(transfer.transferred, 20u);
}

// Pulling the cable while a read waits ends that read with "no device";
// afterwards nothing can be started and nothing hangs or crashes.
TEST_F(UsbLayer, UnplugEndsTheWaitingReadAndEverythingAfterFails) {
    const int slot = bus.Plug(&printers[0]);
    ASSERT_GE(slot, 0);
    const uint64_t id = bus.DeviceId(slot);
    RunningWatcher watcher;
    std::shared_ptr<usb::Device> device = watcher.WaitArrival(id);
    ASSERT_TRUE(device);
    std::string why;
    OpenPrinter printer = OpenPrinter::Open(device, &why);
    ASSERT_TRUE(printer) << why;

    auto read = std::async(std::launch::async, [&printer] {
        usb::Transfer transfer;
        Bytes data;
        const usb::Result r = printer.Read(8, &data, &transfer, 30000);
        return std::make_pair(r, transfer);
    });
    ASSERT_TRUE(printers[0].WaitForWaitingRead());
    ASSERT_TRUE(bus.Unplug(slot));
    ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
    const auto [result, transfer] = read.get();
    EXPECT_EQ(result, usb::kSuccess);  // it had started
    EXPECT_EQ(transfer.status, usb::kNoDevice);
    EXPECT_TRUE(watcher.WaitRemoval(id));

    usb::Transfer after;
    Bytes buffer(256);
    EXPECT_EQ(printer.Write(ToBytes("STATUS"), &after), usb::kNoDevice);
    EXPECT_EQ(printer.Read(8, nullptr, &after), usb::kNoDevice);
    EXPECT_EQ(printer.interface->Control({0xA1, 0, 0, 0}, buffer.data(), 256, 1000, &after), usb::kNoDevice);
    printer.interface->Close();
    EXPECT_EQ(printer.device->Close(), usb::kSuccess);
    EXPECT_EQ(printer.device->Open(), usb::kNoDevice);
    EXPECT_FALSE(bus.Unplug(slot));
    EXPECT_TRUE(printers[0].Received().empty());
}

// A printer may pull itself out (the simulator's fault of vanishing in the
// middle of a reply): the bus unplugs it as soon as it asks.
TEST_F(UsbLayer, PrinterThatAsksToGoAwayIsUnpluggedAfterItsReply) {
    const int slot = bus.Plug(&printers[0]);
    ASSERT_GE(slot, 0);
    const uint64_t id = bus.DeviceId(slot);
    printers[0].QueueReply(ToBytes("00000042"));
    printers[0].UnplugAfterReply();
    RunningWatcher watcher;
    OpenPrinter printer = OpenPrinter::Open(watcher.WaitArrival(id));
    ASSERT_TRUE(printer);

    usb::Transfer transfer;
    Bytes header;
    ASSERT_EQ(printer.Read(8, &header, &transfer), usb::kSuccess);
    EXPECT_EQ(header, ToBytes("00000042"));
    EXPECT_EQ(printer.Read(42, nullptr, &transfer), usb::kNoDevice);
    EXPECT_FALSE(bus.IsPlugged(slot));
    EXPECT_TRUE(watcher.WaitRemoval(id));
}

// Plugged in again, the printer is a new device with a new Id that works,
// while the old device object stays dead.
TEST_F(UsbLayer, ReplugGivesAFreshDevice) {
    const int slot = bus.Plug(&printers[0]);
    ASSERT_GE(slot, 0);
    const uint64_t oldId = bus.DeviceId(slot);
    printers[0].SetEcho(true);
    RunningWatcher watcher;
    std::shared_ptr<usb::Device> old = watcher.WaitArrival(oldId);
    ASSERT_TRUE(old);

    EXPECT_FALSE(bus.Replug(slot));  // still plugged in
    ASSERT_TRUE(bus.Unplug(slot));
    ASSERT_TRUE(watcher.WaitRemoval(oldId));
    ASSERT_TRUE(bus.Replug(slot));
    const uint64_t newId = bus.DeviceId(slot);
    EXPECT_NE(newId, oldId);
    std::string why;
    OpenPrinter printer = OpenPrinter::Open(watcher.WaitArrival(newId), &why);
    ASSERT_TRUE(printer) << why;

    usb::Transfer transfer;
    Bytes echo;
    ASSERT_EQ(printer.Write(ToBytes("AGAIN"), &transfer), usb::kSuccess);
    ASSERT_EQ(printer.Read(16, &echo, &transfer), usb::kSuccess);
    EXPECT_EQ(echo, ToBytes("AGAIN"));
    EXPECT_EQ(old->Open(), usb::kNoDevice);
}

// Each printer served by a thread of its own, as the daemon does, while the
// watcher handles events on another.
TEST_F(UsbLayer, SeveralThreadsEachDriveTheirOwnPrinter) {
    std::vector<uint64_t> ids;
    for (auto& p : printers) {
        p.SetEcho(true);
        const int slot = bus.Plug(&p);
        ASSERT_GE(slot, 0);
        ids.push_back(bus.DeviceId(slot));
    }
    RunningWatcher watcher;
    std::vector<std::future<std::string>> workers;
    for (size_t n = 0; n < ids.size(); ++n) {
        std::shared_ptr<usb::Device> device = watcher.WaitArrival(ids[n]);
        ASSERT_TRUE(device);
        workers.push_back(std::async(std::launch::async, [device, n]() -> std::string {
            std::string why;
            OpenPrinter printer = OpenPrinter::Open(device, &why);
            if (!printer) return why;
            for (int round = 0; round < 40; ++round) {
                const Bytes message = Pattern(1 + (round * 37) % 600, uint8_t(n * 50 + round));
                usb::Transfer transfer;
                Bytes echo;
                if (printer.Write(message, &transfer) != usb::kSuccess || transfer.status != usb::kSuccess)
                    return "write failed in round " + std::to_string(round);
                if (printer.Read(message.size(), &echo, &transfer) != usb::kSuccess || echo != message)
                    return "wrong echo in round " + std::to_string(round);
            }
            return "";
        }));
    }
    for (auto& worker : workers) EXPECT_EQ(worker.get(), "");
    for (size_t n = 0; n < ids.size(); ++n) {
        Bytes expected;
        for (int round = 0; round < 40; ++round) {
            const Bytes message = Pattern(1 + (round * 37) % 600, uint8_t(n * 50 + round));
            expected.insert(expected.end(), message.begin(), message.end());
        }
        EXPECT_EQ(printers[n].Received(), expected) << "printer " << n;
    }
}

}  // namespace
