// zqsim: runs a command with simulated ZQ printers plugged into an emulated
// USB bus. The command and everything it starts see the printers as real USB
// devices through libusb (umockdev's preload library redirects sysfs, /dev
// and the usbfs requests to this process, where the printers answer).
//
//   zqsim [options] -- COMMAND [ARG...]
//   zqsim --send [--control PATH] REQUEST...
//
// While the command runs, zqsim takes requests on a Unix socket whose path
// is in the command's environment as ZQSIM_CONTROL; `zqsim --send` is a
// client for it. Requests are single lines; each reply is zero or more data
// lines and then a line "ok" or "error: why". Printers are numbered from 1
// in the order of the --printer options.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedUsbBus.h"
#include "SimulatedPrinter.h"

// The process environment as POSIX provides it; ChildEnvironment copies from it rather than from
// getenv so that every entry can be filtered.
extern char** environ;

namespace {

// Printed to standard output for --help and to standard error, after the message, when the
// arguments are bad or no command is given.
const char* const kUsage =
    "usage: zqsim [options] -- COMMAND [ARG...]\n"
    "       zqsim --send [--control PATH] REQUEST...\n"
    "\n"
    "Runs COMMAND with simulated ZQ printers on an emulated USB bus and exits\n"
    "with its exit status.\n"
    "\n"
    "options:\n"
    "  --printer FIELD=VALUE,...  plug in a simulated ZQ (repeatable; one with the\n"
    "                             default state when none is given). Fields: serial,\n"
    "                             deviceid, status, media, initial, remain,\n"
    "                             remainhalf, class, total, firmware. A value may be\n"
    "                             put in double quotes, e.g. serial=\"ZQ 000123\".\n"
    "                             plugged=0: not plugged in until \"plug N\".\n"
    "                             How it is built: speed=high|full (512- or 64-byte\n"
    "                             packets), out=ADDR and in=ADDR (bulk endpoints,\n"
    "                             default 0x01 and 0x82), alt=1 (setting 0 OUT only,\n"
    "                             setting 1 bidirectional), interrupt=1 (an interrupt\n"
    "                             IN endpoint too). The bus is as strict as a kernel\n"
    "                             with real hardware unless told: usblp=0 (no kernel\n"
    "                             printer driver bound at plug-in), packets=0 (reads\n"
    "                             get any bytes, never overflow), zlp=0 (writes reach\n"
    "                             the printer without a short packet), stale=0\n"
    "                             (unread replies dropped by the next command);\n"
    "                             lenient=1 for all four.\n"
    "  --save-prints DIR          save every valid print as PNG in DIR (with several\n"
    "                             printers, in DIR/printer-N)\n"
    "  --control PATH             the control socket (default: in a new folder\n"
    "                             under $TMPDIR); given to COMMAND as ZQSIM_CONTROL\n"
    "  --quiet                    no messages of zqsim's own on standard error\n"
    "\n"
    "requests on the control socket (printers numbered from 1):\n"
    "  status N CODE       the printer reports status CODE from now on\n"
    "  set N FIELD VALUE   change one field of the printer's state (serial .. firmware)\n"
    "  fault N NAME VALUE  noanswer, malformedheader, nocr, statusunreadable,\n"
    "                      unplugduringreply (0 or 1), bodylengthdelta (a number)\n"
    "  unplug N            pull the printer's cable\n"
    "  plug N              plug it in again (as a new USB device)\n"
    "  prints N            one line per print the printer received\n"
    "  stall N ENDPOINT    halt the endpoint (e.g. 0x82) until the host clears it\n"
    "  replydelay N MS     replies readable only MS milliseconds after the command\n"
    "  replypackets N BYTES\n"
    "                      replies go out in pieces of at most BYTES, each a\n"
    "                      transfer of its own, 20 ms apart (0: whole)\n"
    "  driver N            the kernel printer driver: \"usblp bound|unbound\n"
    "                      detaches=D attaches=A probes=P\"\n";

// Strips spaces, tabs, CR and LF from both ends, so a request ending "\r\n" reads like one ending
// "\n"; e.g. "  prints 1\r" gives "prints 1".
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // An all-blank string returns here, because the substr arithmetic below would otherwise run on
    // npos.
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Strips one pair of quotes only when both ends are quotes; a lone quote (size 1) or "abc stays as
// it is. The "set" request uses it; --printer fields do their own quote handling.
std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

// The whole text must be a base-10 number: "12x" fails because end does not reach the terminator.
std::optional<int> ToInt(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtol only sets errno on overflow and never clears it, so it is reset first.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // long may be 64 bits, so the range is checked by hand; "3000000000" fails here even when
    // strtol read it fine.
    if (errno || *end || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return int(value);
}

// Sets one field of a printer's state by its option name; false for an
// unknown field or a bad number.
bool SetField(zqsim::PrinterState& state, const std::string& field, const std::string& value) {
    // status is the one numeric field; every other field below is stored as text without any
    // check.
    if (field == "status") {
        const auto number = ToInt(value);
        if (!number) return false;
        state.status = *number;
        return true;
    }
    // Chosen by name as a pointer to member; nullptr for a name that is not a state field, which
    // lets ParsePrinterFields try SetBusField next.
    std::string zqsim::PrinterState::*const text = field == "serial"       ? &zqsim::PrinterState::serial
                                                   : field == "deviceid"   ? &zqsim::PrinterState::deviceId
                                                   : field == "media"      ? &zqsim::PrinterState::media
                                                   : field == "initial"    ? &zqsim::PrinterState::mediaInitial
                                                   : field == "remain"     ? &zqsim::PrinterState::mediaRemain
                                                   : field == "remainhalf" ? &zqsim::PrinterState::mediaRemainHalf
                                                   : field == "class"      ? &zqsim::PrinterState::mediaClass
                                                   : field == "total"      ? &zqsim::PrinterState::totalCount
                                                   : field == "firmware"   ? &zqsim::PrinterState::firmware
                                                                           : nullptr;
    if (!text) return false;
    state.*text = value;
    return true;
}

// A number that is not negative: decimal, or in `base` (0: decimal, or
// hexadecimal after 0x, as endpoint addresses are written).
std::optional<unsigned long> ToUnsigned(const std::string& text, int base = 10) {
    // strtoul accepts a leading minus and wraps it, so "-1" would become ULONG_MAX; signs are
    // refused before the call.
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    // With base 0, strtoul reads "0x82" as 130, and also reads a leading 0 as octal, so "010"
    // gives 8.
    if (errno || *end) return std::nullopt;
    return value;
}

// Sets one field of how a printer is built or how strictly the bus treats
// its host; false for an unknown field or a bad value. The shape is checked
// as a whole once all fields are in.
bool SetBusField(zqsim::UsbIdentity& identity, const std::string& field, const std::string& value) {
    zqsim::UsbShape& shape = identity.shape;
    // Only the exact words "high" and "full"; highSpeed is false for full.
    if (field == "speed") {
        if (value != "high" && value != "full") return false;
        shape.highSpeed = value == "high";
        return true;
    }
    if (field == "out" || field == "in") {
        const auto address = ToUnsigned(value, 0);
        // Only the byte range is checked here, e.g. out=0x101 fails; whether the address fits its
        // direction is left to shape.Valid() after all fields.
        if (!address || *address > 0xFF) return false;
        (field == "out" ? shape.bulkOut : shape.bulkIn) = uint8_t(*address);
        return true;
    }
    // Every field past this point is a 0/1 switch, so any other value fails before the name is
    // looked at.
    if (value != "0" && value != "1") return false;
    const bool on = value == "1";
    if (field == "alt") {
        shape.bulkAltSetting = on ? 1 : 0;
    } else if (field == "interrupt") {
        shape.interruptIn = on;
    } else if (field == "lenient") {
        // lenient=0 puts back a default-constructed Strictness, undoing switches set earlier in
        // the same option: "usblp=0,lenient=0" leaves usblp on, while "lenient=0,usblp=0" turns it
        // off.
        identity.strictness = on ? zqsim::Strictness::Lenient() : zqsim::Strictness{};
    } else {
        bool zqsim::Strictness::*const flag = field == "usblp"     ? &zqsim::Strictness::kernelDriver
                                              : field == "packets" ? &zqsim::Strictness::packets
                                              : field == "zlp"     ? &zqsim::Strictness::zeroLengthPacket
                                              : field == "stale"   ? &zqsim::Strictness::staleReplies
                                                                   : nullptr;
        if (!flag) return false;
        // Only the one switch changes, so per-flag settings that follow lenient=1 still apply.
        identity.strictness.*flag = on;
    }
    return true;
}

// The value must be a whole number even for the switches; bodylengthdelta takes any int, negatives
// included. Only the passed Faults changes, so the caller decides when the model sees it.
bool SetFault(zqsim::Faults& faults, const std::string& name, const std::string& value) {
    const auto number = ToInt(value);
    if (!number) return false;
    if (name == "bodylengthdelta") {
        faults.bodyLengthDelta = *number;
        return true;
    }
    bool zqsim::Faults::*const flag = name == "noanswer"            ? &zqsim::Faults::noAnswer
                                      : name == "malformedheader"   ? &zqsim::Faults::malformedHeader
                                      : name == "nocr"              ? &zqsim::Faults::noCarriageReturn
                                      : name == "statusunreadable"  ? &zqsim::Faults::statusUnreadable
                                      : name == "unplugduringreply" ? &zqsim::Faults::unplugDuringReply
                                                                    : nullptr;
    // A switch accepts only 0 or 1, e.g. "fault 1 nocr 2" is refused.
    if (!flag || (*number != 0 && *number != 1)) return false;
    faults.*flag = *number == 1;
    return true;
}

// One --printer option: the printer's state, how it is built and how
// strictly the bus treats its host, and whether it is plugged in at start.
struct PrinterOption {
    // The starting state handed to SimulatedPrinter's constructor.
    zqsim::PrinterState state;
    // Passed to the bus at Plug time; it is not changed after that.
    zqsim::UsbIdentity identity;
    bool plugged = true;
};

// "serial=\"ZQ 000123\",status=0,speed=full": comma-separated fields; a
// value in double quotes may hold commas.
bool ParsePrinterFields(const std::string& fields, PrinterOption& printer, std::string& error) {
    // at is where the current field name starts; each round moves it past the next comma.
    size_t at = 0;
    while (at < fields.size()) {
        // An empty string never enters the loop and yields a printer with all defaults.
        const size_t equals = fields.find('=', at);
        if (equals == std::string::npos) {
            error = "field without a value in \"" + fields + "\"";
            return false;
        }
        // The name is trimmed but an unquoted value is not, so "status= 1" fails in ToInt.
        const std::string field = Trim(fields.substr(at, equals - at));
        size_t end;
        std::string value;
        // Worked case for serial="ZQ 1,2",status=0: equals is 6, the quote at 7 opens, close is
        // the next quote, the value is ZQ 1,2, and the comma search starts at the closing quote,
        // so the comma inside the quotes is skipped.
        if (equals + 1 < fields.size() && fields[equals + 1] == '"') {
            const size_t close = fields.find('"', equals + 2);
            if (close == std::string::npos) {
                error = "unclosed quote in \"" + fields + "\"";
                return false;
            }
            value = fields.substr(equals + 2, close - equals - 2);
            // Any text between the closing quote and the next comma is dropped: serial="A"x gives
            // serial A.
            end = fields.find(',', close);
        } else {
            end = fields.find(',', equals);
            // With no comma left, the value runs to the end of the string.
            value = fields.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
        }
        // "plugged=0" declares a printer that is plugged in later, with the
        // control request "plug N".
        bool known = false;
        if (field == "plugged") {
            known = value == "0" || value == "1";
            // Any value other than "0" counts as plugged, but known is false unless it was "0" or
            // "1", so "plugged=2" is still an error.
            printer.plugged = value != "0";
        } else {
            // State fields are tried first; the two name sets do not overlap, so the order only
            // saves work.
            known = SetField(printer.state, field, value) || SetBusField(printer.identity, field, value);
        }
        if (!known) {
            error = "bad field \"" + field + "=" + value + "\"";
            return false;
        }
        // A trailing comma sets at to the end and ends the loop without an empty field.
        at = end == std::string::npos ? fields.size() : end + 1;
    }
    // Checked after every field is in, so out= and in= may come in any order.
    if (!printer.identity.shape.Valid()) {
        error = "bad endpoints in \"" + fields + "\" (out 0x01 to 0x0f, in 0x81 to 0x8f)";
        return false;
    }
    return true;
}

// One line per print, in the same format for the "prints" reply, the live messages and the closing
// summary; saved= and problem= appear only when they are not empty.
std::string DescribePrint(const zqsim::ReceivedPrint& print) {
    std::ostringstream line;
    line << "print " << print.number << (print.valid ? " valid" : " invalid") << " multicut=" << print.multiCut
         << " size=" << print.width << "x" << print.height;
    if (!print.savedAs.empty()) line << " saved=" << print.savedAs;
    if (!print.problem.empty()) line << " problem=" << print.problem;
    return line.str();
}

// The printers, the bus they are plugged into, and the requests that
// change them. Printers are declared first so that they outlive the bus.
class Simulation {
public:
    // A unique_ptr keeps each model at a fixed address while the vector grows or moves, which
    // matters because the bus is handed model.get().
    struct Printer {
        std::unique_ptr<zqsim::SimulatedPrinter> model;
        zqsim::Faults faults;  // the model does not report them back
        // The bus slot from Plug; -1 until RunCommand plugs the printer in. Unplug and replug keep
        // the same slot.
        int slot = -1;
    };

    // Members are destroyed in reverse order, so bus goes before the models it points to.
    std::vector<Printer> printers;
    zqsim::EmulatedUsbBus bus;

    // Answers one control request: data lines, then "ok" or "error: ...".
    std::string Handle(const std::string& request) {
        // The lock covers the whole request, so a "set" that reads the state, changes one field
        // and writes it back cannot interleave with another request.
        std::lock_guard<std::mutex> lock(mutex_);
        std::istringstream words(request);
        std::string command, which;
        // Every request names a printer, so even "prints" without a number is refused, e.g.
        // "unplug 3" with two printers gives: no printer "3" (there are 2).
        words >> command >> which;
        if (command.empty()) return "error: empty request\n";
        const auto number = ToInt(which);
        if (!number || *number < 1 || size_t(*number) > printers.size())
            return "error: no printer \"" + which + "\" (there are " + std::to_string(printers.size()) + ")\n";
        Printer& printer = printers[size_t(*number - 1)];
        std::string rest;
        // Whatever follows the printer number, trimmed; each command parses its own arguments from
        // it.
        std::getline(words, rest);
        rest = Trim(rest);

        if (command == "status") {
            const auto code = ToInt(rest);
            if (!code) return "error: status needs a number\n";
            printer.model->SetStatus(*code);
        } else if (command == "set") {
            // The field runs to the first space and the value is the rest, trimmed and unquoted:
            // set 1 serial "ZQ 9" gives ZQ 9. A missing value becomes an empty string, which text
            // fields accept.
            const size_t space = rest.find(' ');
            const std::string field = rest.substr(0, space);
            const std::string value = space == std::string::npos ? "" : Unquote(Trim(rest.substr(space + 1)));
            zqsim::PrinterState state = printer.model->State();
            if (!SetField(state, field, value)) return "error: bad field \"" + field + "\"\n";
            printer.model->SetState(state);
        } else if (command == "fault") {
            // Only the first two words are read; further words are ignored.
            std::istringstream args(rest);
            std::string name, value;
            args >> name >> value;
            if (!SetFault(printer.faults, name, value)) return "error: bad fault \"" + rest + "\"\n";
            // The model always receives the whole fault set, since it keeps no state of its own
            // that could be updated one fault at a time.
            printer.model->SetFaults(printer.faults);
        } else if (command == "unplug") {
            if (!bus.Unplug(printer.slot)) return "error: printer " + which + " is not plugged in\n";
        } else if (command == "plug") {
            // Checked first so that an already plugged printer gets its own message instead of
            // Replug's.
            if (bus.IsPlugged(printer.slot)) return "error: printer " + which + " is plugged in already\n";
            if (!bus.Replug(printer.slot)) return "error: printer " + which + " could not be plugged in\n";
        } else if (command == "prints") {
            std::string lines;
            // With no prints yet the reply is just "ok".
            for (const auto& print : printer.model->Prints()) lines += DescribePrint(print) + "\n";
            return lines + "ok\n";
        } else if (command == "stall") {
            // Parsed with base 0, so "0x82" works; a missing endpoint and an unplugged printer
            // give the same error.
            const auto endpoint = ToUnsigned(rest, 0);
            if (!endpoint || *endpoint > 0xFF || !bus.Stall(printer.slot, uint8_t(*endpoint)))
                return "error: printer " + which + " has no endpoint \"" + rest +
                       "\" to stall (or is not plugged in)\n";
        } else if (command == "replydelay") {
            const auto ms = ToUnsigned(rest);
            // The bus takes a uint32_t, so larger counts are refused rather than truncated.
            if (!ms || *ms > UINT32_MAX) return "error: replydelay needs milliseconds\n";
            bus.SetReplyDelay(printer.slot, uint32_t(*ms));
        } else if (command == "replypackets") {
            const auto bytes = ToUnsigned(rest);
            if (!bytes) return "error: replypackets needs a number of bytes\n";
            // Not capped; 0 means whole replies, as the usage text says.
            bus.SetReplyPacketBytes(printer.slot, size_t(*bytes));
        } else if (command == "driver") {
            // Gives one data line, then "ok".
            const zqsim::KernelDriverEvents events = bus.DriverEvents(printer.slot);
            std::ostringstream line;
            line << "usblp " << (bus.KernelDriverBound(printer.slot) ? "bound" : "unbound")
                 << " detaches=" << events.detaches << " attaches=" << events.attaches << " probes=" << events.probes;
            return line.str() + "\nok\n";
        } else {
            return "error: unknown request \"" + command + "\"\n";
        }
        return "ok\n";
    }

private:
    std::mutex mutex_;
};

// The control socket: any number of clients, each sending request lines.
class ControlServer {
public:
    using Handler = std::function<std::string(const std::string&)>;

    // Destroyed before the Simulation in RunCommand, so the thread that calls into the Simulation
    // is joined before the Simulation goes.
    ~ControlServer() { Stop(); }

    // handler_ is stored before the thread starts, which is the only place it is read.
    bool Start(const std::string& path, Handler handler) {
        handler_ = std::move(handler);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path needs room for the terminating zero, hence >= rather than >.
        if (path.size() >= sizeof address.sun_path) {
            std::fprintf(stderr, "zqsim: control socket path too long: %s\n", path.c_str());
            return false;
        }
        std::strcpy(address.sun_path, path.c_str());
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct stat existing {};
        // A socket left at the path from an earlier run is removed so bind can take it; any other
        // kind of file is left alone, and bind then fails.
        if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) unlink(path.c_str());
        // The steps short-circuit; the pipe is made last and is what Stop uses to wake Loop.
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listen_, 8) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "zqsim: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        // Set only on success, so Stop unlinks a path only when this server bound it.
        path_ = path;
        thread_ = std::thread([this] { Loop(); });
        return true;
    }

    // Safe to call twice: the second call finds no joinable thread, -1 descriptors and an empty
    // path.
    void Stop() {
        if (thread_.joinable()) {
            const char byte = 0;
            (void)!write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
        listen_ = wake_[0] = wake_[1] = -1;
        if (!path_.empty()) unlink(path_.c_str());
        path_.clear();
    }

private:
    struct Client {
        int fd;
        std::string input;
    };

    // Runs on the server thread. The pollfd list is rebuilt each round: index 0 is the wake pipe,
    // 1 is the listener, and 2 onward match clients in order, so fds[i] belongs to clients[i - 2].
    void Loop() {
        std::vector<Client> clients;
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
            // No timeout. EINTR, e.g. from a forwarded signal, retries; any other poll error ends
            // the loop.
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Checked before new or existing clients, so Stop wins even when requests are waiting.
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                // A client accepted now has no entry in this round's fds; it is polled from the
                // next round, and the indices of older clients are unchanged.
                if (fd >= 0) clients.push_back({fd, {}});
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                // revents also covers POLLHUP and POLLERR; then Serve's read returns 0 or -1 and
                // the client is dropped.
                if (!fds[i].revents) continue;
                Client& client = clients[i - 2];
                if (!Serve(client)) {
                    close(client.fd);
                    // Marked rather than erased, so clients[i - 2] stays valid for the rest of
                    // this loop.
                    client.fd = -1;
                }
            }
            std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        }
        // Clients still connected when Stop wakes the loop are closed without an answer to any
        // partial line.
        for (const Client& c : clients) close(c.fd);
    }

    // Reads what the client sent and answers each complete line; false once
    // the client has gone.
    bool Serve(Client& client) {
        // One read per poll wakeup, so it does not block.
        char buffer[4096];
        const ssize_t n = read(client.fd, buffer, sizeof buffer);
        // 0 means the client closed; any error but EINTR drops the client, while EINTR keeps it
        // for the next round.
        if (n <= 0) return n < 0 && errno == EINTR;
        client.input.append(buffer, size_t(n));
        // Answers every complete line in the buffer and keeps the rest: "status 1 4\nprin" handles
        // the first line and waits with "prin".
        for (size_t end; (end = client.input.find('\n')) != std::string::npos;) {
            const std::string line = Trim(client.input.substr(0, end));
            client.input.erase(0, end + 1);
            if (line.empty()) continue;
            const std::string reply = handler_(line);
            // Loops until the whole reply is out; MSG_NOSIGNAL turns a gone client into EPIPE and
            // a dropped connection instead of a SIGPIPE that would end zqsim.
            for (size_t sent = 0; sent < reply.size();) {
                const ssize_t w = send(client.fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                sent += size_t(w);
            }
        }
        return true;
    }

    Handler handler_;
    std::string path_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// zqsim --send: one request, its data lines to standard output, an error
// to standard error. Exits 0 on "ok".
int SendRequest(const std::string& path, const std::string& request) {
    // Returns 2 when the server cannot be reached and 1 for an error reply, so a caller can tell
    // the two apart.
    if (path.empty()) {
        std::fprintf(stderr, "zqsim: no control socket (ZQSIM_CONTROL is not set)\n");
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return 2;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "zqsim: cannot reach %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    const std::string line = request + "\n";
    // A single send; a short count is treated as failure.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
        close(fd);
        return 2;
    }
    // Nothing more to say: the server answers and then closes.
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, size_t(n));
    }
    close(fd);
    std::istringstream lines(reply);
    // Starts as failure, so a reply cut off before "ok" exits 1; when both appear, the last "ok"
    // or "error" line decides.
    int status = 1;
    for (std::string text; std::getline(lines, text);) {
        if (text == "ok") {
            status = 0;
        } else if (text.rfind("error:", 0) == 0) {
            std::fprintf(stderr, "zqsim: %s\n", text.c_str());
            status = 1;
        } else {
            std::printf("%s\n", text.c_str());
        }
    }
    return status;
}

// Read by the signal handler, hence atomic; 0 whenever no child is running, and the handler then
// does nothing.
std::atomic<pid_t> gChild{0};

// Passes the signal on instead of dying, so zqsim keeps waiting and still exits with the child's
// status and cleans up the socket.
void ForwardSignal(int signal) {
    const pid_t child = gChild.load();
    if (child > 0) kill(child, signal);
}

// The child's environment: ours, with umockdev's preload library in front
// of LD_PRELOAD (as umockdev-wrapper does), and the control socket.
std::vector<std::string> ChildEnvironment(const std::string& rootDir, const std::string& control) {
    const std::string preload = "libumockdev-preload.so.0";
    std::string existing;
    std::vector<std::string> env;
    // LD_PRELOAD, UMOCKDEV_DIR and ZQSIM_CONTROL are held back and appended once below with new
    // values, so the child never sees two entries of one name.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            existing = entry.substr(11);
        } else if (entry.rfind("UMOCKDEV_DIR=", 0) != 0 && entry.rfind("ZQSIM_CONTROL=", 0) != 0) {
            env.push_back(entry);
        }
    }
    // The preload library goes first, e.g. "libfoo.so" gives "libumockdev-preload.so.0:libfoo.so".
    // If the existing list already names it, as after RunUnderPreload, that list is kept as it is.
    std::string libraries = preload;
    if (!existing.empty() && existing.find(preload) == std::string::npos) libraries += ":" + existing;
    else if (!existing.empty()) libraries = existing;
    env.push_back("LD_PRELOAD=" + libraries);
    // Takes the bus's folder, so the child's preload library works on the same tree as this
    // process.
    env.push_back("UMOCKDEV_DIR=" + rootDir);
    env.push_back("ZQSIM_CONTROL=" + control);
    return env;
}

struct Options {
    std::vector<PrinterOption> printers;
    std::string saveFolder;
    std::string control;
    bool quiet = false;
    bool send = false;
    std::vector<std::string> words;  // the command, or the request with --send
};

// Returns 0 when parsed, otherwise the exit status to end with.
int ParseOptions(int argc, char** argv, Options& options) {
    // i lives outside the loop so that whatever the options leave becomes the command or request
    // words.
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it; nullptr when none is left, which ends
        // option parsing.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--") {
            // Everything after "--" is the command, even words that look like options.
            ++i;
            break;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // -1 tells main to exit 0 after the help.
            return -1;
        } else if (arg == "--printer") {
            const char* fields = value();
            if (!fields) break;
            PrinterOption printer;
            std::string error;
            if (!ParsePrinterFields(fields, printer, error)) {
                std::fprintf(stderr, "zqsim: --printer: %s\n", error.c_str());
                return 2;
            }
            options.printers.push_back(printer);
        } else if (arg == "--save-prints") {
            const char* dir = value();
            if (!dir) break;
            options.saveFolder = dir;
        } else if (arg == "--control") {
            const char* path = value();
            if (!path) break;
            options.control = path;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--send") {
            options.send = true;
        } else if (options.send) {
            break;  // the request's words begin
        } else {
            std::fprintf(stderr, "zqsim: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    for (; i < argc; ++i) options.words.push_back(argv[i]);
    // No command or request at all is a usage error, exit 2.
    if (options.words.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return 0;
}

int RunCommand(const Options& options) {
    // Declared before the server, so it outlives the server whose handler holds a reference to it.
    Simulation sim;
    const std::vector<PrinterOption> declared =
        options.printers.empty() ? std::vector<PrinterOption>(1) : options.printers;
    const size_t count = declared.size();
    for (size_t n = 0; n < count; ++n) {
        Simulation::Printer printer;
        printer.model = std::make_unique<zqsim::SimulatedPrinter>(declared[n].state);
        if (!options.saveFolder.empty()) {
            std::filesystem::path folder = options.saveFolder;
            // Subfolders only with several printers: with two, --save-prints out gives
            // out/printer-1 and out/printer-2.
            if (count > 1) folder /= "printer-" + std::to_string(n + 1);
            std::error_code ignored;
            // Errors are ignored here.
            std::filesystem::create_directories(folder, ignored);
            printer.model->SavePrintsTo(folder.string());
        }
        if (!options.quiet) {
            // n is captured by value, so each callback reports its own printer's number.
            printer.model->OnPrint([n](const zqsim::ReceivedPrint& print) {
                std::fprintf(stderr, "zqsim: printer %zu: %s\n", n + 1, DescribePrint(print).c_str());
            });
        }
        sim.printers.push_back(std::move(printer));
    }
    // Plugged in only once every printer is in place, since the control
    // socket may address any of them.
    for (size_t n = 0; n < sim.printers.size(); ++n) {
        auto& printer = sim.printers[n];
        // The bus gets a raw pointer; the model stays owned by sim.printers, whose members outlive
        // the bus. A negative slot counts as failure.
        printer.slot = sim.bus.Plug(printer.model.get(), declared[n].identity);
        if (printer.slot < 0) {
            std::fprintf(stderr, "zqsim: cannot plug a printer into the emulated bus\n");
            return 1;
        }
        // A printer declared for later gets its slot now and is pulled out
        // again before the command starts.
        if (!declared[n].plugged) sim.bus.Unplug(printer.slot);
    }

    std::string controlFolder;
    std::string control = options.control;
    if (control.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; mkdtemp fills in the Xs in place, which
        // std::string::data() allows.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zqsim.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "zqsim: cannot make a folder for the control socket: %s\n", std::strerror(errno));
            return 1;
        }
        controlFolder = pattern;
        control = controlFolder + "/control";
    }
    ControlServer server;
    // The server starts before the command, so the socket exists by the time the command reads
    // ZQSIM_CONTROL.
    if (!server.Start(control, [&sim](const std::string& request) { return sim.Handle(request); })) return 1;
    if (!options.quiet)
        std::fprintf(stderr, "zqsim: %zu simulated ZQ%s on an emulated USB bus; control socket %s\n", count,
                     count > 1 ? "s" : "", control.c_str());

    // Built after the bus exists, since RootDir comes from it; envp and argvp point into env and
    // options.words, which must live until the spawn.
    const std::vector<std::string> env = ChildEnvironment(sim.bus.RootDir(), control);
    std::vector<char*> envp, argvp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    for (const auto& w : options.words) argvp.push_back(const_cast<char*>(w.c_str()));
    argvp.push_back(nullptr);

    // sa_flags stays 0, so there is no SA_RESTART, and a forwarded signal can interrupt waitpid,
    // hence the retry loop below.
    struct sigaction forward {};
    forward.sa_handler = ForwardSignal;
    sigemptyset(&forward.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &forward, nullptr);

    pid_t child = 0;
    // 127 is what ends the run when the command cannot be started.
    int exitStatus = 127;
    // Searches PATH for the command; it returns an error number instead of setting errno, hence
    // strerror(spawned).
    const int spawned = posix_spawnp(&child, argvp[0], nullptr, nullptr, argvp.data(), envp.data());
    if (spawned != 0) {
        std::fprintf(stderr, "zqsim: cannot run %s: %s\n", argvp[0], std::strerror(spawned));
    } else {
        gChild = child;
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        gChild = 0;
        // As a shell reports it: a child killed by a signal exits 128 plus the signal, e.g.
        // SIGTERM (15) gives 143.
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Stopping first means no request changes a printer while the summary is printed, and the
    // socket is unlinked so rmdir finds the folder empty.
    server.Stop();
    if (!controlFolder.empty()) rmdir(controlFolder.c_str());
    if (!options.quiet) {
        for (size_t n = 0; n < sim.printers.size(); ++n) {
            const auto prints = sim.printers[n].model->Prints();
            std::fprintf(stderr, "zqsim: printer %zu (\"%s\"): %zu print%s received\n", n + 1,
                         sim.printers[n].model->State().serial.c_str(), prints.size(), prints.size() == 1 ? "" : "s");
            for (const auto& print : prints) std::fprintf(stderr, "zqsim:   %s\n", DescribePrint(print).c_str());
        }
    }
    return exitStatus;
}

// umockdev builds the kernel's "add" and "remove" events from the sysfs
// tree as this process sees it, so zqsim must see the bus's sysfs as its
// command does: it runs itself again under the preload library, as
// umockdev-wrapper would run it. Without that, the command would find the
// printers present at its start but never hear of a plug or an unplug.
void RunUnderPreload(char** argv) {
    // Already under the preload library, as on the second run after execv, so this returns and the
    // process does not exec again.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libumockdev-preload")) return;
    std::string libraries = "libumockdev-preload.so.0";
    if (preload && *preload) libraries += std::string(":") + preload;
    setenv("LD_PRELOAD", libraries.c_str(), 1);
    unsetenv("UMOCKDEV_DIR");  // set by the bus, once it exists
    // Runs the same program with the same arguments; on success this never returns.
    execv("/proc/self/exe", argv);
    // On failure the run goes on without the preload library.
    std::fprintf(stderr, "zqsim: cannot run under umockdev's preload library (%s); plugs and unplugs go unnoticed\n",
                 std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    // -1 means the help was printed.
    if (parsed < 0) return 0;
    if (parsed > 0) return parsed;
    if (options.send) {
        std::string request;
        // Words are joined with single spaces; the server splits on whitespace anyway.
        for (const auto& w : options.words) request += (request.empty() ? "" : " ") + w;
        const char* fromEnv = std::getenv("ZQSIM_CONTROL");
        // --control takes precedence over ZQSIM_CONTROL; with neither, SendRequest reports the
        // missing socket.
        return SendRequest(!options.control.empty() ? options.control : fromEnv ? fromEnv : "", request);
    }
    // Must come before anything with state, since execv replaces the process; the --send path
    // returns above and never re-runs itself.
    RunUnderPreload(argv);
    return RunCommand(options);
}
