// The launcher's decisions, against a fake printing system and file system.
#include <gtest/gtest.h>

#include "UtilityLauncher.h"

namespace {

using launcher::Destination;
using printing::Printer;
using Printers = std::optional<std::vector<Printer>>;

// The well-formed ZQ device URI shared by the cases below; its serial 12345 is what makes the UTIL
// file name ZQ_12345_UTIL in the launch cases.
const std::string kUri = "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=12345";

TEST(Launcher, DeviceUriTestsAndSerialNumber) {
    struct Case {
        std::string uri;
        bool zq;
        std::optional<std::string> serial;
    };
    const Case cases[] = {
        {kUri, true, "12345"},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=A%20B%2012", true, "A%20B%2012"},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=1&serial=2", true, "1&serial=2"},
        {"serial=9 ZQ KESTRAD kgpbackend", true, "9 ZQ KESTRAD kgpbackend"},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=", true, std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ", true, std::nullopt},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZR-10W?serial=12345", false, "12345"},
        {"usb://KESTRAD%20SYSTEMS/ZQ?serial=12345", false, "12345"},
        {"kgpbackend://kestrad/zq?serial=12345", false, "12345"},
        {"", false, std::nullopt},
    };
    // The cases require the ZQ check to be case-sensitive, since "kestrad/zq" fails, but not tied
    // to the URI's layout, since a loose string holding the same words passes. The serial is
    // everything after "serial=", left percent-encoded and including any second "serial=". An
    // empty or absent serial gives nullopt, and a serial is read even from URIs that are not a
    // ZQ's.
    for (const Case& c : cases) {
        EXPECT_EQ(launcher::IsZQDeviceUri(c.uri), c.zq) << c.uri;
        EXPECT_EQ(launcher::SerialFromDeviceUri(c.uri), c.serial) << c.uri;
    }
}

TEST(Launcher, ZQQueuesForTheChooserAreThoseItCanOpen) {
    const std::vector<Destination> destinations{
        {"Photo", kUri},
        {"Office", "ipp://printer.local/ipp/print"},
        {"NoUri", std::nullopt},
        {"NoSerial", "kgpbackend://KESTRAD%20SYSTEMS/ZQ"},
        {"Spaced", "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20SYS001"},
        {"BadEncoding", "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=50%"},
        {"", kUri},
    };
    // Only named queues with a ZQ device URI and a serial reach the chooser, in their listed
    // order. Each serial is percent-decoded, so "ZQ%20SYS001" becomes "ZQ SYS001". A broken escape
    // such as "50%" keeps the queue and its serial as written.
    const auto queues = launcher::ZQQueues(destinations);
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& queue : queues) shown.emplace_back(queue.name, queue.serial);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"Photo", "12345"}, {"Spaced", "ZQ SYS001"}, {"BadEncoding", "50%"}}));
}

TEST(Launcher, PrinterNameIsTheLastListedWithTheSameUriAndFitsItsBuffer) {
    const std::string name254(254, 'n'), name255(255, 'n');
    // kUri is 46 characters, so 209 zeros pad it to a 255-character URI, which the case below
    // expects to give no name.
    const std::string longUri = kUri + std::string(255 - kUri.size(), '0');
    struct Case {
        const char* what;
        std::string uri;
        Printers printers;
        std::optional<std::string> name;
    };
    // The last printer whose URI matches wins. A 254-character name is accepted, but a
    // 255-character one is passed over, so the earlier match "First" stands.
    const Case cases[] = {
        {"no list", kUri, std::nullopt, std::nullopt},
        {"empty list", kUri, std::vector<Printer>{}, std::nullopt},
        {"no printer with that URI", kUri, std::vector<Printer>{{"A", "kgpbackend://x"}, {"B", std::nullopt}}, std::nullopt},
        {"one", kUri, std::vector<Printer>{{"A", "file:///dev/null"}, {"ZQ", kUri}}, "ZQ"},
        {"the later of two", kUri, std::vector<Printer>{{"First", kUri}, {"Other", "x"}, {"Second", kUri}}, "Second"},
        {"a longest name", kUri, std::vector<Printer>{{name254, kUri}}, name254},
        {"a name too long keeps the earlier", kUri, std::vector<Printer>{{"First", kUri}, {name255, kUri}}, "First"},
        {"a URI too long", longUri, std::vector<Printer>{{"Long", longUri}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher::PrinterNameForDeviceUri(c.uri, c.printers), c.name) << c.what;
}

// Stands in for the printing system and file system, recording every call. printerListReads counts
// list reads, checked keeps each UTIL name asked about, and started keeps each argument vector
// passed to the window. A file counts as held only when its name is in heldFiles.
class FakeServices : public launcher::Services {
public:
    Printers printers;
    std::vector<std::string> heldFiles;  // held by a live window
    int printerListReads = 0;
    std::vector<std::string> checked;
    std::vector<std::vector<std::string>> started;

    Printers LocalPrinters() override {
        ++printerListReads;
        return printers;
    }
    bool RequestFileHeld(const std::string& name) override {
        checked.push_back(name);
        return std::find(heldFiles.begin(), heldFiles.end(), name) != heldFiles.end();
    }
    void StartStatusWindow(const std::vector<std::string>& arguments) override { started.push_back(arguments); }
};

TEST(Launcher, OnlyTheNamedZQQueueWithASerialStartsTheWindowOnceAndOnlyWithoutAHeldUtilFile) {
    const Printers list = std::vector<Printer>{{"ZQ-1", kUri}};
    using Started = std::vector<std::vector<std::string>>;
    struct Case {
        const char* what;
        Destination destination;
        Printers printers;
        std::vector<std::string> held;
        int result;
        Started started;
    };
    // The command line asked for ZQ-1, so a destination named ZQ-2 is rejected even with a good
    // URI. With no printer list, the window starts with the serial alone.
    const Case cases[] = {
        {"another queue's name", {"ZQ-2", kUri}, list, {}, 1, {}},
        {"no device URI", {"ZQ-1", std::nullopt}, list, {}, 1, {}},
        {"another model", {"ZQ-1", "kgpbackend://KESTRAD%20SYSTEMS/ZR-10?serial=12345"}, list, {}, 1, {}},
        {"a URI ending in serial=", {"ZQ-1", "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial="}, list, {}, 1, {}},
        {"the queue", {"ZQ-1", kUri}, list, {}, 0, {{"12345", "ZQ-1"}}},
        {"the queue, its window open", {"ZQ-1", kUri}, list, {"ZQ_12345_UTIL"}, 0, {}},
        {"another printer's window open", {"ZQ-1", kUri}, list, {"ZQ_54321_UTIL"}, 0, {{"12345", "ZQ-1"}}},
        {"no printer list", {"ZQ-1", kUri}, std::nullopt, {}, 0, {{"12345"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServices services;
        services.printers = c.printers;
        services.heldFiles = c.held;
        EXPECT_EQ(launcher::HandleDestination("ZQ-1", c.destination, services), c.result);
        EXPECT_EQ(services.started, c.started);
        // A rejected queue must be turned away before any service is used. On every other path
        // exactly one file, ZQ_<serial>_UTIL, is checked: a held file for another serial does not
        // stop the window.
        if (c.result == 1) {
            EXPECT_EQ(services.printerListReads, 0);
            EXPECT_TRUE(services.checked.empty());
        } else {
            EXPECT_EQ(services.checked, std::vector<std::string>{"ZQ_12345_UTIL"});
        }
    }
}

TEST(Launcher, SaysWhyAQueueIsNoZQs) {
    struct Case {
        std::optional<Destination> named;
        const char* reason;
    };
    const Case cases[] = {
        {std::nullopt, "there is no printer queue \"Q\""},
        {Destination{"Q", std::nullopt}, "the queue \"Q\" has no device, so it is no ZQ's"},
        {Destination{"Q", "usb://KESTRAD%20SYSTEMS/ZQ?serial=1"},
         "the queue \"Q\" is not a ZQ's (its device is \"usb://KESTRAD%20SYSTEMS/ZQ?serial=1\")"},
        {Destination{"Q", "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial="},
         "the queue \"Q\" does not name its ZQ's serial number (its device is "
         "\"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=\")"},
    };
    // A missing destination reads as no such queue. The other reasons quote the queue's device
    // URI, so the user sees which device failed the test.
    for (const Case& c : cases) EXPECT_EQ(launcher::NoZQQueueReason("Q", c.named), c.reason);
}

TEST(Launcher, QueueFromTheCommandLine) {
    using Arguments = std::vector<std::string>;
    struct Case {
        Arguments arguments;
        std::optional<std::string> queue;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{""}, std::nullopt},
        {{"ZQ-1", "ZQ-2"}, std::nullopt},
        {{"ZQ-1"}, "ZQ-1"},
        {{"KESTRAD_SYSTEMS_ZQ_12345"}, "KESTRAD_SYSTEMS_ZQ_12345"},
        {{"ipp://localhost/printers/ZQ-1"}, "ZQ-1"},
        {{"ipp://localhost:631/printers/Photo%20ZQ"}, "Photo ZQ"},
        {{"ipps://host/printers/ZQ-1?waitjob=false"}, "ZQ-1"},
        {{"ipp://localhost/classes/ZQ-1"}, std::nullopt},
        {{"ipp://localhost/printers/"}, std::nullopt},
        {{"ipp://localhost/printers/a/b"}, std::nullopt},
        {{"ipp://localhost/printers/ZQ%2"}, std::nullopt},
        {{"ipp://localhost/printers/ZQ%zz"}, std::nullopt},
    };
    // Only a single non-empty argument names a queue. A plain name is taken as it stands. An ipp
    // or ipps URI under /printers/ gives its one percent-decoded segment, with any query dropped.
    // Class URIs, an empty or nested segment and a bad escape give nullopt.
    for (const Case& c : cases)
        EXPECT_EQ(launcher::QueueNameFromArguments(c.arguments), c.queue) << testing::PrintToString(c.arguments);
}

}  // namespace
