// The printer utility of a ZQ queue: from the queue's name to the status
// window of the printer behind it. No window of its own and no state beyond
// one launch; the printing system, the file system and process start-up are
// reached through Services so that the decisions can be tested alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PrinterList.h"

namespace launcher {

// One printing-system destination as the enumeration delivers it.
struct Destination {
    std::string name;
    std::optional<std::string> deviceUri;  // its "device-uri" option, still %-encoded
};

class Services {
public:
    virtual ~Services() = default;
    // The printing system's list of this computer's printers; none when it
    // cannot be read.
    virtual std::optional<std::vector<printing::Printer>> LocalPrinters() = 0;
    // Whether a live status window holds this request file of the cache
    // folder (CacheFolder::RequestFileHeld); one left behind by a window
    // that was killed is not held.
    virtual bool RequestFileHeld(const std::string& name) = 0;
    // Starts the status window with these arguments, without waiting for it.
    virtual void StartStatusWindow(const std::vector<std::string>& arguments) = 0;
};

// Conversions of the printing system's texts go through buffers of this
// size, terminator included: a longer device URI or name is no match.
inline constexpr std::size_t kTextBufferSize = 255;

// A queue the daemon made for a ZQ: the URI holds "ZQ", "KESTRAD" and
// "kgpbackend", anywhere and in any order.
bool IsZQDeviceUri(std::string_view uri);
// Everything after the first "serial="; none when there is no "serial=" or
// nothing follows it.
std::optional<std::string> SerialFromDeviceUri(std::string_view uri);
// The name of the printer whose device URI equals `uri`; with several, the
// one listed last.
std::optional<std::string> PrinterNameForDeviceUri(const std::string& uri,
                                                   const std::optional<std::vector<printing::Printer>>& printers);
// The request file a running status window holds for its printer.
std::string UtilFileName(const std::string& serial);

// What the launcher does with one destination of the enumeration: 1 to go
// on with the next destination, 0 to stop. The first destination named
// `queueName` with a ZQ device URI and a serial number is the one: its
// status window is started with [serial, printer name] (the serial alone
// when the printer list does not name it) unless a live window holds that
// printer's UTIL file.
int HandleDestination(const std::string& queueName, const Destination& destination, Services& services);

// Why no status window can be opened for `queueName`, when no destination
// was the one: `named` is the destination of that name, none when there is
// no queue of that name.
std::string NoZQQueueReason(const std::string& queueName, const std::optional<Destination>& named);

// A queue the daemon made for a ZQ, as the chooser shows it.
struct ZQQueue {
    std::string name;
    std::string serial;  // %-decoded, as printed on the printer
};

// The ZQ queues among the destinations, in their order: those with a ZQ
// device URI and a serial number (what HandleDestination can open).
std::vector<ZQQueue> ZQQueues(const std::vector<Destination>& destinations);

// The queue named on the launcher's command line: a queue name as it is, or
// a printer URI of the local printing system ("ipp://localhost/printers/NAME",
// as a desktop launcher hands it over), %-decoded. None unless there is
// exactly one argument that names a queue (without any argument the program
// lets the user choose among the ZQ queues instead).
std::optional<std::string> QueueNameFromArguments(const std::vector<std::string>& arguments);

}  // namespace launcher
