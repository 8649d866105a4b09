// The daemon's conversation with a printer through the real libusb layer,
// against a simulated ZQ on the emulated USB bus: every query, the printer
// pass that identifies the printer and writes its information file, and
// misbehaving printers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "DeviceRecord.h"
#include "EmulatedUsbBus.h"
#include "InformationFile.h"
#include "LibusbDevice.h"
#include "PrinterQueries.h"
#include "ServiceLoop.h"
#include "SimulatedPrinter.h"
#include "TempDir.h"
#include "UsbIds.h"

namespace {

namespace fs = std::filesystem;


// One simulated ZQ on a bus of its own, opened through libusb, and a cache
// folder of the test's own.
class Conversation : public ::testing::Test {
protected:
    // The variable is set before the bus and the libusb watcher exist, so the code under test
    // writes its files under this test's folder.
    void SetUp() override {
        cache_ = dir_.path() / "Kestrad" / "ZQ";
        setenv("ZQ_CACHE_FOLDER", cache_.c_str(), 1);
        bus_ = std::make_unique<zqsim::EmulatedUsbBus>(dir_.path().string());
        // A failed ASSERT ends SetUp early, and TearDown still runs; that is why TearDown checks
        // for an empty interface list and a null device.
        ASSERT_TRUE(zqsim::EmulatedUsbBus::PreloadActive()) << "run under umockdev-wrapper";
        ASSERT_GE(bus_->Plug(&printer_), 0);
        watcher_ = usb::CreateLibusbWatcher();
        auto devices = watcher_->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ);
        ASSERT_EQ(devices.size(), 1u);
        device_ = devices[0];
        ASSERT_EQ(device_->Open(), usb::kSuccess);
        usb::Result listed = usb::kError;
        interfaces_ = device_->Interfaces(&listed);
        ASSERT_EQ(listed, usb::kSuccess);
        ASSERT_EQ(interfaces_.size(), 1u);
        ASSERT_EQ(Intf()->Open(), usb::kSuccess);
    }
    // Releases in reverse order of acquisition: interface claim, device, watcher, bus, then the
    // environment variable.
    void TearDown() override {
        if (!interfaces_.empty()) Intf()->Close();
        interfaces_.clear();
        if (device_) device_->Close();
        device_.reset();
        watcher_.reset();
        bus_.reset();
        unsetenv("ZQ_CACHE_FOLDER");
    }

    // Valid only once SetUp has found exactly one interface.
    usb::Interface* Intf() { return interfaces_[0].get(); }
    // The serial is given in its escaped form, such as ZQ%20000123, as it appears in the file
    // name.
    std::string Info(const std::string& serial) const { return testsupport::ReadFile(cache_ / ("ZQ_" + serial + ".log")); }

    testsupport::TempDir dir_;
    fs::path cache_;
    zqsim::SimulatedPrinter printer_;
    std::unique_ptr<zqsim::EmulatedUsbBus> bus_;
    std::unique_ptr<usb::Watcher> watcher_;
    std::shared_ptr<usb::Device> device_;
    std::vector<std::unique_ptr<usb::Interface>> interfaces_;
};

TEST_F(Conversation, EveryQueryReadsThePrintersValue) {
    zqsim::PrinterState state;
    state.serial = "ZQ 000123";
    state.status = 1000;
    state.media = "PC310";
    state.mediaInitial = "MQTY0700";
    state.mediaRemain = "MQTY0650";
    state.mediaRemainHalf = "RQTY0001";
    state.mediaClass = "RFID0002";
    state.totalCount = "CL00001234";
    state.firmware = "1.53";
    printer_.SetState(state);

    char out[kQueryBufferSize];
    EXPECT_EQ(GetStatus(Intf()), 1000);
    // The space in "ZQ 000123" comes back escaped as %20, so the returned length is 11, not 9.
    EXPECT_EQ(GetSerialNo(Intf(), out), 11);
    EXPECT_STREQ(out, "ZQ%20000123");
    // Each query returns the length of the text it wrote into out, checked against strlen of the
    // expected value.
    const struct {
        long (*query)(usb::Interface*, char*);
        const char* value;
    } strings[] = {
        {GetMediaSize, "PC310"},        {GetMediaInitial, "MQTY0700"},  {GetMediaRemain, "MQTY0650"},
        {GetMediaRemainHalf, "RQTY0001"}, {GetMediaClass, "RFID0002"},  {GetTotalCount, "CL00001234"},
        {GetFirmVersion, "1.53"},
    };
    for (const auto& s : strings) {
        EXPECT_EQ(s.query(Intf(), out), static_cast<long>(std::strlen(s.value)));
        EXPECT_STREQ(out, s.value);
    }
    // Each call above sends exactly one question, in call order, so the printer's log also shows
    // which command each query uses.
    EXPECT_EQ(printer_.Queries(),
              (std::vector<std::string>{"STATUS", "INFO SERIAL_NUMBER", "INFO MEDIA", "INFO MQTY_DEFAULT", "INFO MQTY",
                                        "INFO RQTY", "INFO MEDIA_CLASS_RFID", "MNT_RD COUNTER_LIFE", "INFO FVER"}));
}

TEST_F(Conversation, APassIdentifiesThePrinterAndWritesItsFileByteForByte) {
    zqsim::PrinterState state;
    state.serial = "ZQ 000123";
    state.deviceId = "MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;";
    printer_.SetState(state);
    fs::create_directories(cache_);
    // A waiting total-count request file; together with kRequestTotalCountUtil it makes the pass
    // add the COUNTER_INFORMATION section.
    std::ofstream(cache_ / "ZQ_ZQ%20000123_TC_UTIL").put('x');

    thdata record;
    record.queueReady = true;  // the queue is not this test's business
    record.requests = kRequestUtil | kRequestTotalCountUtil;
    dealWithInterface(Intf(), &record);
    EXPECT_TRUE(record.serialKnown);
    EXPECT_STREQ(record.serialNo, "ZQ%20000123");
    EXPECT_TRUE(record.modelKnown);
    EXPECT_STREQ(record.model, "ZQ");
    // Values lose their reply prefixes on the way into the file: "PC310" becomes MEDIA_SIZE "310",
    // "MQTY0700" becomes "0700", "CL00001234" becomes "00001234".
    EXPECT_EQ(Info("ZQ%20000123"),
              "#PRINTER_INFORMATION\n"
              "MODEL=\"ZQ\"\n"
              "PRINTER_STATUS=\"00000\"\n"
              "PRINTER_MESSAGE=\"00001\"\n"
              "PRINTER_VERSION=\"1.53\"\n"
              "PRINTER_SERIAL_NO=\"ZQ%20000123\"\n"
              "\n"
              "#MEDIA_INFORMATION\n"
              "MEDIA_SIZE=\"310\"\n"
              "MEDIA_INITIAL=\"0700\"\n"
              "MEDIA_REMAIN=\"0650\"\n"
              "\n"
              "#COUNTER_INFORMATION\n"
              "TOTAL_COUNT=\"00001234\"\n"
              "\n");

    // The printer goes away: the gone-away form replaces the file.
    ASSERT_TRUE(bus_->Unplug(0));
    // This overload takes only the serial and needs no interface, so it still works after the
    // printer is unplugged.
    WriteFile(record.serialNo);
    EXPECT_EQ(Info("ZQ%20000123"), GoneAwayText());
}

// Each case damages one firmware reply; the normal status query that follows shows the fault did
// not carry over.
TEST_F(Conversation, MisbehavingRepliesFailTheirQueryOnly) {
    struct Case {
        const char* name;
        zqsim::Faults faults;
        long firmware;  // result of GetFirmVersion
        const char* value;
    } cases[] = {
        {"malformed header", {.malformedHeader = true}, -1, ""},
        {"header announcing more than the capacity", {.bodyLengthDelta = 5000}, -1, ""},
        {"no carriage return: the zero fill ends the data", {.noCarriageReturn = true}, 4, "1.53"},
        {"short body", {.bodyLengthDelta = -2}, 3, "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        printer_.SetFaults(c.faults);
        // Starting from "stale" shows that out is overwritten even when the query fails.
        char out[kQueryBufferSize] = "stale";
        EXPECT_EQ(GetFirmVersion(Intf(), out), c.firmware);
        EXPECT_STREQ(out, c.value);
        // Faults are cleared before the status query so that only the firmware query meets the
        // damaged reply.
        printer_.SetFaults({});
        EXPECT_EQ(GetStatus(Intf()), 0) << "the next query is answered normally";
    }
    // An unreadable status reply yields kStatusUnreadable, not a number taken from the reply.
    printer_.SetFaults({.statusUnreadable = true});
    EXPECT_EQ(GetStatus(Intf()), kStatusUnreadable);
}

TEST_F(Conversation, APrinterThatDoesNotAnswerTimesOut) {
    // With no answer the read has to time out before the query can fail.
    printer_.SetFaults({.noAnswer = true});
    char out[kQueryBufferSize] = "stale";
    EXPECT_EQ(GetFirmVersion(Intf(), out), -1);  // after the 10-second read time-out, no hang
    EXPECT_STREQ(out, "");
    printer_.SetFaults({});
    EXPECT_EQ(GetStatus(Intf()), 0);
}

TEST_F(Conversation, UnpluggedInTheMiddleOfAReply) {
    printer_.SetFaults({.unplugDuringReply = true});
    char out[kQueryBufferSize] = "stale";
    // The simulator unplugs itself during the reply, which the bus check below confirms.
    EXPECT_EQ(GetFirmVersion(Intf(), out), -1);
    EXPECT_FALSE(bus_->IsPlugged(0));
    EXPECT_EQ(GetStatus(Intf()), kStatusUnreadable);  // every later question fails at once
    thdata record;
    std::snprintf(record.serialNo, sizeof record.serialNo, "ZQ1");
    std::snprintf(record.model, sizeof record.model, "ZQ");
    record.requests = kRequestUtil;
    // On an unplugged printer the interface form of WriteFile still writes a file, with status
    // 99999 and message 00006.
    WriteFile(Intf(), &record);
    EXPECT_NE(Info("ZQ1").find("PRINTER_STATUS=\"99999\"\nPRINTER_MESSAGE=\"00006\"\n"), std::string::npos);
}

// The serial would climb out of the cache folder, and the device ID carries a quote and a newline
// meant to forge a PRINTER_STATUS line.
TEST_F(Conversation, HostileSerialAndModelNeverReachFilesOrLines) {
    zqsim::PrinterState state;
    state.serial = "../../../tmp/x";
    state.deviceId = "MDL:ZQ\"\nPRINTER_STATUS=\"00000;";
    printer_.SetState(state);
    thdata record;
    record.queueReady = true;
    dealWithInterface(Intf(), &record);
    EXPECT_FALSE(record.serialKnown);  // a serial that could leave the folder is not taken
    // With no usable serial, the pass does not even create the cache folder.
    EXPECT_FALSE(fs::exists(cache_)) << "nothing written for an unidentified printer";

    state.serial = "ZQ2";
    printer_.SetState(state);
    record.requests = kRequestUtil;
    dealWithInterface(Intf(), &record);
    ASSERT_TRUE(record.serialKnown);
    const std::string text = Info("ZQ2");
    // Quote and newline are stripped from the model, so the forged text stays inside the MODEL
    // value.
    EXPECT_NE(text.find("MODEL=\"ZQPRINTER_STATUS=00000\"\nPRINTER_STATUS=\"00000\"\n"), std::string::npos) << text;
    // Fifteen newlines is the line count of the full file in the byte-for-byte test, so no extra
    // line was injected.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
}

// A printer without a usable serial number gets no queue and no file (an
// empty one would match every queue and share one file name with every
// other such printer), and the journal says why once, not on every pass.
TEST_F(Conversation, APrinterWithoutAUsableSerialIsNotUsedAndTheJournalSaysWhyOnce) {
    struct Case {
        const char* name;
        std::string serial;
        const char* why;
    } cases[] = {
        {"empty", "", "empty serial number"},
        {"too long once spaces are escaped", std::string(30, ' ') + "X", "too long"},
        {"characters that could leave the folder", "../x", "cannot name its files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zqsim::PrinterState state;
        state.serial = c.serial;
        printer_.SetState(state);
        thdata record;
        record.requests = kRequestUtil;
        testing::internal::CaptureStdout();
        dealWithInterface(Intf(), &record);
        // Two passes over the same record: the reason must be logged on the first only.
        dealWithInterface(Intf(), &record);
        const std::string journal = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(record.serialKnown);
        EXPECT_FALSE(record.queueReady);
        // ZQ_.log is the name an empty serial would produce.
        EXPECT_FALSE(fs::exists(cache_ / "ZQ_.log"));
        // find equal to rfind allows at most one occurrence; the next check makes sure there is
        // one.
        EXPECT_EQ(journal.find("cannot be used"), journal.rfind("cannot be used")) << journal;
        EXPECT_NE(journal.find(c.why), std::string::npos) << journal;
    }
}

// A one-shot request (the window's Update button) made while another
// process holds the printer (a print job) waits for a pass that can serve
// it, instead of being deleted unanswered.
TEST_F(Conversation, AOneShotRequestWaitsUntilAPassServesIt) {
    // A second watcher sees the same device, while the fixture's interface claim stands in for a
    // print job holding it.
    auto other = usb::CreateLibusbWatcher();
    auto devices = other->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ);
    ASSERT_EQ(devices.size(), 1u);
    thdata record;
    record.device = devices[0];
    record.queueReady = true;
    std::snprintf(record.serialNo, sizeof record.serialNo, "ZQ%%20000123");
    record.serialKnown = record.modelKnown = true;
    fs::create_directories(cache_);
    // UTIL is the status window's standing request; TC_UTIL is a one-shot request that a serving
    // pass deletes.
    std::ofstream(cache_ / "ZQ_ZQ%20000123_UTIL").put('x');
    std::ofstream(cache_ / "ZQ_ZQ%20000123_TC_UTIL").put('x');

    // The fixture's claim plays the print job's.
    record.requests = ScanRequests(record.serialNo);
    // This pass cannot claim the printer, so nothing is served and the one-shot file is kept.
    PassOverPrinter(&record);
    EXPECT_FALSE(record.served);
    EXPECT_TRUE(fs::exists(cache_ / "ZQ_ZQ%20000123_TC_UTIL"));

    // Closing the fixture's interface frees the claim so that the next pass can serve.
    Intf()->Close();
    record.requests = ScanRequests(record.serialNo);
    PassOverPrinter(&record);
    EXPECT_TRUE(record.served);
    EXPECT_FALSE(fs::exists(cache_ / "ZQ_ZQ%20000123_TC_UTIL"));
    EXPECT_TRUE(fs::exists(cache_ / "ZQ_ZQ%20000123_UTIL")) << "the window's own request stays";
    EXPECT_NE(Info("ZQ%20000123").find("TOTAL_COUNT=\"00001234\""), std::string::npos) << Info("ZQ%20000123");
    // The record's device is dropped here, before TearDown tears down the watcher and the bus it
    // came from.
    record.device.reset();
}

}  // namespace
