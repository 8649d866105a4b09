// The daemon's pass and the backend's print through the real libusb layer,
// on emulated buses that behave as a Linux kernel with a real printer does:
// the kernel's printer driver bound, replies in packets (one, or many from
// a slow printer), halted pipes, replies that come after the host gave up
// on them, endpoints and packet sizes as the descriptors give them. Each
// must come out as on the lenient bus, byte for byte, and the kernel driver
// is detached once per owner, not on every pass.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "DeviceRecord.h"
#include "EmulatedUsbBus.h"
#include "InformationFile.h"
#include "LibusbDevice.h"
#include "PrinterConnection.h"
#include "PrinterQueries.h"
#include "ServiceLoop.h"
#include "SimulatedPrinter.h"
#include "SimulatorTestSupport.h"
#include "TempDir.h"
#include "UsbIds.h"

namespace {

namespace fs = std::filesystem;
using simtest::Bytes;

// A simulated ZQ that also keeps every byte the host wrote to it.
class RecordingPrinter : public zqsim::PrinterFunction {
public:
    void ReceiveFromHost(const uint8_t* data, size_t length) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.insert(received_.end(), data, data + length);
        }
        printer.ReceiveFromHost(data, length);
    }
    size_t SendToHost(uint8_t* dst, size_t capacity) override { return printer.SendToHost(dst, capacity); }
    std::vector<uint8_t> DeviceIdReply() const override { return printer.DeviceIdReply(); }
    bool WantsUnplug() const override { return printer.WantsUnplug(); }
    void KeepUnreadReplies(bool keep) override { printer.KeepUnreadReplies(keep); }

    Bytes Received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    zqsim::SimulatedPrinter printer;

private:
    mutable std::mutex mutex_;
    Bytes received_;
};

// Three small prints, one of them with a plane whose size is a multiple of
// every packet size, so that transfers end exactly on packet boundaries.
Bytes CommandStream() {
    return simtest::Join({simtest::GoodPrint(4), simtest::GoodPrint(512), simtest::GoodPrint(33)});
}

struct Outcome {
    std::string information;  // the information file after the daemon's passes
    Bytes printed;            // what the printer received of the print job
    int validPrints = 0;
};

class StrictBus : public ::testing::Test {
protected:
    void SetUp() override {
        cache_ = dir_.path() / "Kestrad" / "ZQ";
        setenv("ZQ_CACHE_FOLDER", cache_.c_str(), 1);
        bus_ = std::make_unique<zqsim::EmulatedUsbBus>(dir_.path().string());
        ASSERT_TRUE(zqsim::EmulatedUsbBus::PreloadActive()) << "run under umockdev-wrapper";
        watcher_ = usb::CreateLibusbWatcher();
    }
    void TearDown() override {
        watcher_.reset();
        bus_.reset();
        unsetenv("ZQ_CACHE_FOLDER");
    }

    // Plugs the printer in, as the bus says, and finds it through libusb.
    std::shared_ptr<usb::Device> PlugIn(RecordingPrinter& printer, zqsim::UsbIdentity identity) {
        slot_ = bus_->Plug(&printer, identity);
        if (slot_ < 0) return nullptr;
        for (const auto& device : watcher_->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ))
            if (device->Id() == bus_->DeviceId(slot_)) return device;
        return nullptr;
    }

    // The daemon's passes while a status window asks, then a print job sent
    // by the backend, as each would run on this printer.
    Outcome ServeAndPrint(const std::shared_ptr<usb::Device>& device, RecordingPrinter& printer, int passes = 2) {
        Outcome outcome;
        thdata record;
        record.device = device;
        record.queueReady = true;  // the queue is not this test's business
        for (int i = 0; i < passes; ++i) {
            record.requests = kRequestUtil;
            PassOverPrinter(&record);
        }
        EXPECT_TRUE(record.serialKnown);
        outcome.information = testsupport::ReadFile(cache_ / ("ZQ_" + std::string(record.serialNo) + ".log"));
        record.device.reset();

        const size_t before = printer.Received().size();
        backend::ClaimedPrinter claimed;
        EXPECT_EQ(backend::FindPrinter(*watcher_, record.serialNo, &claimed), backend::SearchResult::kFound);
        if (!claimed) return outcome;
        const size_t asked = printer.Received().size();  // the serial-number question
        const Bytes stream = CommandStream();
        backend::UsbSink sink(claimed.Interface(), [] { return false; });
        EXPECT_EQ(sink.Write(stream.data(), stream.size()), backend::ByteSink::Result::kSent);
        claimed.Release();
        EXPECT_GT(asked, before);
        const Bytes received = printer.Received();
        outcome.printed.assign(received.begin() + std::ptrdiff_t(asked), received.end());
        for (const auto& print : printer.printer.Prints()) outcome.validPrints += print.valid ? 1 : 0;
        return outcome;
    }

    testsupport::TempDir dir_;
    fs::path cache_;
    std::unique_ptr<zqsim::EmulatedUsbBus> bus_;
    std::unique_ptr<usb::Watcher> watcher_;
    int slot_ = -1;
};

TEST_F(StrictBus, EveryBusBehaviourGivesTheLenientBusResultByteForByte) {
    // The reference: the lenient bus.
    Outcome reference;
    {
        RecordingPrinter printer;
        zqsim::UsbIdentity identity;
        identity.strictness = zqsim::Strictness::Lenient();
        const auto device = PlugIn(printer, identity);
        ASSERT_TRUE(device);
        reference = ServeAndPrint(device, printer);
        ASSERT_FALSE(reference.information.empty());
        ASSERT_EQ(reference.printed, CommandStream());
        ASSERT_EQ(reference.validPrints, 3);
        bus_->Unplug(slot_);
    }

    struct Case {
        const char* name;
        zqsim::UsbShape shape;
        std::function<void(zqsim::EmulatedUsbBus&, int slot)> misbehave;
    };
    const auto shape = [](auto change) {
        zqsim::UsbShape s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"kernel driver bound, header and body in one packet, high speed", {}, {}},
        {"a slow printer: each reply in 5-byte packets",
         {},
         [](zqsim::EmulatedUsbBus& bus, int slot) { bus.SetReplyPacketBytes(slot, 5); }},
        {"bulk IN halted", {}, [](zqsim::EmulatedUsbBus& bus, int slot) { bus.Stall(slot, 0x82); }},
        {"bulk OUT halted", {}, [](zqsim::EmulatedUsbBus& bus, int slot) { bus.Stall(slot, 0x01); }},
        {"odd endpoint addresses in alternate setting 1, behind an interrupt pipe",
         shape([](zqsim::UsbShape& s) {
             s.bulkOut = 0x03;
             s.bulkIn = 0x85;
             s.bulkAltSetting = 1;
             s.interruptIn = true;
         }),
         {}},
        {"full speed: 64-byte packets", shape([](zqsim::UsbShape& s) { s.highSpeed = false; }), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPrinter printer;
        zqsim::UsbIdentity identity;
        identity.shape = c.shape;
        const auto device = PlugIn(printer, identity);
        ASSERT_TRUE(device);
        if (c.misbehave) c.misbehave(*bus_, slot_);
        const Outcome outcome = ServeAndPrint(device, printer);
        EXPECT_EQ(outcome.information, reference.information);
        EXPECT_TRUE(outcome.printed == reference.printed) << outcome.printed.size() << " bytes printed";
        EXPECT_EQ(outcome.validPrints, 3);
        // The daemon took the printer from the kernel's driver once and kept
        // it; the backend found no driver to give back.
        const auto events = bus_->DriverEvents(slot_);
        EXPECT_EQ(events.detaches, 1);
        EXPECT_EQ(events.attaches, 0);
        EXPECT_FALSE(bus_->KernelDriverBound(slot_));
        bus_->Unplug(slot_);
    }
}

// A reply that comes after the daemon's read gave up on it waits in the IN
// pipe; the next questions must not take it for their answer.
TEST_F(StrictBus, AReplyAfterTheTimeOutIsNotTakenForTheNextAnswer) {
    RecordingPrinter printer;
    const auto device = PlugIn(printer, {});
    ASSERT_TRUE(device);
    thdata record;
    record.device = device;
    record.queueReady = true;
    record.requests = kRequestUtil;
    PassOverPrinter(&record);
    ASSERT_TRUE(record.serialKnown);
    const std::string expected = testsupport::ReadFile(cache_ / ("ZQ_" + std::string(record.serialNo) + ".log"));

    ASSERT_EQ(device->Open(), usb::kSuccess);
    usb::Result listed = usb::kError;
    auto interfaces = device->Interfaces(&listed);
    ASSERT_EQ(interfaces.size(), 1u);
    ASSERT_EQ(interfaces[0]->Open(), usb::kSuccess);
    bus_->SetReplyDelay(slot_, 10500);  // the read gives up after 10 s
    EXPECT_EQ(GetStatus(interfaces[0].get()), kStatusUnreadable);
    bus_->SetReplyDelay(slot_, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the late reply is in the pipe now
    interfaces[0]->Close();
    interfaces.clear();
    device->Close();

    printer.printer.SetStatus(1000);  // so that a stale STATUS reply would show
    PassOverPrinter(&record);
    std::string changed = expected;
    const std::string before = "PRINTER_STATUS=\"00000\"\nPRINTER_MESSAGE=\"00001\"";
    ASSERT_NE(changed.find(before), std::string::npos) << changed;
    changed.replace(changed.find(before), before.size(), "PRINTER_STATUS=\"01000\"\nPRINTER_MESSAGE=\"00100\"");
    EXPECT_EQ(testsupport::ReadFile(cache_ / ("ZQ_" + std::string(record.serialNo) + ".log")), changed);
}

// The backend alone (no daemon has served the printer): it takes the
// printer from the kernel's driver for the job and gives it back after.
TEST_F(StrictBus, TheBackendGivesBackWhatItDetached) {
    RecordingPrinter printer;
    const auto device = PlugIn(printer, {});
    ASSERT_TRUE(device);
    ASSERT_TRUE(bus_->KernelDriverBound(slot_));
    backend::ClaimedPrinter claimed;
    ASSERT_EQ(backend::FindPrinter(*watcher_, "ZQ%20000123", &claimed), backend::SearchResult::kFound);
    EXPECT_FALSE(bus_->KernelDriverBound(slot_));

    // Meanwhile another process cannot take it: busy, not silently shared.
    auto other = usb::CreateLibusbWatcher();
    backend::ClaimedPrinter second;
    EXPECT_EQ(backend::FindPrinter(*other, "ZQ%20000123", &second), backend::SearchResult::kBusy);

    claimed.Release();
    EXPECT_TRUE(bus_->KernelDriverBound(slot_));
    const auto events = bus_->DriverEvents(slot_);
    EXPECT_EQ(events.detaches, 1);
    EXPECT_EQ(events.attaches, 1);
}

}  // namespace
