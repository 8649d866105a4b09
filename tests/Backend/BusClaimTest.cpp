// The backend holds its printer by claiming the interface, and the status
// daemon relies on that claim failing for everyone else: on the emulated
// bus as with the kernel's usbfs, a claim belongs to one open device, and
// any other open (here a second libusb context, as another process would
// have) is refused as busy until the holder releases or closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "EmulatedUsbBus.h"
#include "LibusbDevice.h"
#include "SimulatedPrinter.h"
#include "TempDir.h"
#include "UsbIds.h"

namespace {

struct Opened {
    std::unique_ptr<usb::Watcher> context;
    std::shared_ptr<usb::Device> device;
    std::unique_ptr<usb::Interface> interface;
};

Opened OpenThroughOwnContext() {
    Opened o;
    o.context = usb::CreateLibusbWatcher();
    auto devices = o.context->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ);
    if (devices.size() != 1) return o;
    o.device = devices[0];
    if (o.device->Open() != usb::kSuccess) return o;
    usb::Result listed = usb::kError;
    auto interfaces = o.device->Interfaces(&listed);
    if (listed == usb::kSuccess && !interfaces.empty()) o.interface = std::move(interfaces[0]);
    return o;
}

TEST(EmulatedBusClaim, OneHolderAtATime) {
    testsupport::TempDir dir;
    zqsim::EmulatedUsbBus bus(dir.path().string());
    ASSERT_TRUE(zqsim::EmulatedUsbBus::PreloadActive()) << "run under umockdev-wrapper";
    zqsim::SimulatedPrinter printer;
    ASSERT_GE(bus.Plug(&printer), 0);

    Opened job = OpenThroughOwnContext();
    Opened daemon = OpenThroughOwnContext();
    ASSERT_TRUE(job.interface && daemon.interface);

    ASSERT_EQ(job.interface->Open(), usb::kSuccess);
    EXPECT_EQ(job.interface->Open(), usb::kSuccess) << "the holder may claim again";
    EXPECT_EQ(daemon.interface->Open(), usb::kBusy);
    // Released: the other may claim, and now the first is refused.
    EXPECT_EQ(job.interface->Close(), usb::kSuccess);
    EXPECT_EQ(daemon.interface->Open(), usb::kSuccess);
    EXPECT_EQ(job.interface->Open(), usb::kBusy);
    // Closing the device gives the claim up too, as a process that ends
    // does. The emulation learns of the close a moment later.
    EXPECT_EQ(daemon.device->Close(), usb::kSuccess);
    usb::Result claimed = usb::kBusy;
    for (int attempt = 0; attempt < 100 && claimed == usb::kBusy; ++attempt) {
        claimed = job.interface->Open();
        if (claimed == usb::kBusy) usleep(10000);
    }
    EXPECT_EQ(claimed, usb::kSuccess);
}

}  // namespace
