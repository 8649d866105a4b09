/*
 * Checks how the queue set-up recognises an existing queue of a printer from its device URI,
 * chooses a queue name and description from the printers already present, and builds the lpadmin
 * argument vector. A serial number matches only as the whole value of a serial parameter. Queue
 * names are compared without case.
 */
#include <gtest/gtest.h>

#include "QueueSetup.h"

namespace {

using printing::Printer;

// A match needs the kgpbackend scheme, the maker with the same escaping and case, and a serial
// parameter equal to the whole serial. A serial one character longer, an empty serial or a null
// URI never matches.
TEST(QueueChoice, ExistingQueueOfThisPrinter) {
    const char* serial = "ZQ%20000123";
    struct Case {
        const char* uri;
        bool ours;
    } cases[] = {
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123", true},
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%200001234", false},  // one character more
        {"kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=", false},
        {"usb://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123", false},
        {"kgpbackend://kestrad%20systems/ZQ?serial=ZQ%20000123", false},  // case matters
        {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsQueueOfPrinter(c.uri, serial), c.ours) << (c.uri ? c.uri : "(none)");
}

TEST(QueueChoice, NumberingFollowsTheQueuesThatExist) {
    const std::string serial = "S1";
    // Builds a printer named name whose device URI is a kgpbackend URI carrying serialOf.
    auto zq = [](const char* name, const char* serialOf) {
        return Printer{name, std::string("kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=") + serialOf};
    };
    struct Case {
        const char* name;
        std::vector<Printer> printers;
        const char* queue;
        const char* description;
    } cases[] = {
        {"no printers", {}, "KESTRAD_SYSTEMS_ZQ", "KESTRAD SYSTEMS ZQ"},
        {"only unrelated printers", {{"Office", "ipp://office/"}, {"PDF", std::nullopt}}, "KESTRAD_SYSTEMS_ZQ",
         "KESTRAD SYSTEMS ZQ"},
        {"base exists", {zq("KESTRAD_SYSTEMS_ZQ", "A")}, "KESTRAD_SYSTEMS_ZQ_2", "KESTRAD SYSTEMS ZQ 2"},
        {"1 and 2 exist", {zq("KESTRAD_SYSTEMS_ZQ", "A"), zq("KESTRAD_SYSTEMS_ZQ_2", "B")}, "KESTRAD_SYSTEMS_ZQ_3",
         "KESTRAD SYSTEMS ZQ 3"},
        {"1 and 3 exist", {zq("KESTRAD_SYSTEMS_ZQ_3", "B"), zq("KESTRAD_SYSTEMS_ZQ", "A")}, "KESTRAD_SYSTEMS_ZQ_2",
         "KESTRAD SYSTEMS ZQ 2"},
        {"only 2 exists", {zq("KESTRAD_SYSTEMS_ZQ_2", "B")}, "KESTRAD_SYSTEMS_ZQ_1", "KESTRAD SYSTEMS ZQ 1"},
        {"names compared without case", {zq("kestrad_systems_zq", "A")}, "KESTRAD_SYSTEMS_ZQ_2",
         "KESTRAD SYSTEMS ZQ 2"},
        // Another queue already names this printer: the base queue, whatever else exists.
        {"another queue for this serial", {zq("KESTRAD_SYSTEMS_ZQ", "A"), {"Other", "usb://x?serial=S1"}},
         "KESTRAD_SYSTEMS_ZQ", "KESTRAD SYSTEMS ZQ"},
        {"another queue for this serial among other parameters",
         {zq("KESTRAD_SYSTEMS_ZQ", "A"), {"Other", "usb://x?interface=1&serial=S1&x=y"}}, "KESTRAD_SYSTEMS_ZQ",
         "KESTRAD SYSTEMS ZQ"},
        // Only the whole serial number names a printer: a queue whose serial
        // merely contains this one, or an address that holds its digits, is
        // another printer's and keeps its name.
        {"a longer serial containing this one", {zq("KESTRAD_SYSTEMS_ZQ", "XS1")}, "KESTRAD_SYSTEMS_ZQ_2",
         "KESTRAD SYSTEMS ZQ 2"},
        {"a serial beginning with this one", {zq("KESTRAD_SYSTEMS_ZQ", "S12")}, "KESTRAD_SYSTEMS_ZQ_2",
         "KESTRAD SYSTEMS ZQ 2"},
        {"an address holding the serial", {zq("KESTRAD_SYSTEMS_ZQ", "A"), {"Office", "ipp://S1.local/ipp"}},
         "KESTRAD_SYSTEMS_ZQ_2", "KESTRAD SYSTEMS ZQ 2"},
    };
    // When the base name is taken, the lowest free number from 2 is used: 1 and 3 existing give
    // _2. A lone _2 gives _1 even though the base name is free. Printers without a URI
    // (std::nullopt) take no part in the choice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If any queue's URI already carries this serial as a whole serial parameter, the choice
        // is the base name regardless of what else exists. That holds under another scheme and
        // among other parameters too. A serial that merely contains or begins with this one, or a
        // host name holding it, does not count.
        const QueueChoice choice = ChooseQueue(c.printers, serial);
        EXPECT_EQ(choice.Name(), c.queue);
        EXPECT_EQ(choice.Description(), c.description);
    }
}

TEST(QueueChoice, LpadminGetsTheSerialAsOneArgument) {
    const std::string hostile = "a\";touch /tmp/x;$(id)`id`&";
    // QueueChoice{2} gives the name ending in _2 and the description ending in 2.
    const auto args = LpadminArguments(QueueChoice{2}, hostile, "/ppd/ZQ.gz");
    // The serial goes unchanged into the -v device URI as part of one vector element, so its
    // quotes, semicolons and substitutions stay literal characters. -E enables the queue, and
    // sharing is switched off.
    EXPECT_EQ(args, (std::vector<std::string>{"lpadmin", "-p", "KESTRAD_SYSTEMS_ZQ_2", "-E", "-D",
                                              "KESTRAD SYSTEMS ZQ 2", "-P", "/ppd/ZQ.gz", "-v",
                                              "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=" + hostile, "-o",
                                              "printer-is-shared=false"}));
}

}  // namespace
