// zqdump: lists a ZQ command stream packet by packet and, on request, writes
// the plane bitmaps of every print as PNG pictures, so that what the filter
// sent can be read and looked at without a printer.
#include <array>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "CommandStream.h"

namespace {

// Printed after every usage error as well as for --help.
constexpr const char* kUsage =
    "Usage: zqdump [--png DIR] [--prefix NAME] STREAMFILE\n"
    "Lists the packets of a ZQ command stream, one line each: offset, command,\n"
    "parameter, length field and a summary of the payload.\n"
    "\n"
    "  --png DIR      for every print (the planes sent before each CNTRL START,\n"
    "                 numbered from 1) write DIR/NAMEprintN-yellow.png,\n"
    "                 -magenta.png, -cyan.png and the print as seen, DIR/NAMEprintN.png\n"
    "  --prefix NAME  start the PNG file names with NAME (default: nothing)\n"
    "  STREAMFILE     the command stream; - reads standard input\n"
    "\n"
    "Exit status: 0 when the whole stream parsed and every plane decoded,\n"
    "1 otherwise, 2 for bad usage.\n";

// pngDir stays empty unless --png is given, and only then are pictures written.
struct Options {
    std::optional<std::string> pngDir;
    std::string prefix;
    std::string streamFile;
};

// Parses the command line; on bad usage says why and returns nothing.
std::optional<Options> ParseArguments(int argc, char** argv, bool* helpOnly) {
    // Arguments are read left to right; options may come before or after the stream file, until a
    // "--" makes every later argument a file name.
    Options options;
    bool haveFile = false;
    bool optionsDone = false;
    auto bad = [](const std::string& why) -> std::optional<Options> {
        std::cerr << "zqdump: " << why << "\n" << kUsage;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --help takes effect at once, even when later arguments are bad, and main then prints the
        // usage to standard output with status 0.
        if (!optionsDone && (arg == "--help" || arg == "-h")) {
            *helpOnly = true;
            return options;
        }
        // Both options take the next argument as their value, even one that begins with a dash.
        if (!optionsDone && (arg == "--png" || arg == "--prefix")) {
            if (i + 1 >= argc) return bad(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--png") {
                if (value.empty()) return bad("--png needs a folder name");
                options.pngDir = value;
            } else {
                if (value.find('/') != std::string::npos)
                    return bad("--prefix is part of a file name and cannot hold '/'");
                options.prefix = value;
            }
        } else if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            return bad("unknown option " + arg);
        } else {
            // A lone "-" also arrives here as the stream file, meaning standard input; a second
            // file name is refused.
            if (haveFile) return bad("only one STREAMFILE can be given");
            options.streamFile = arg;
            haveFile = true;
        }
    }
    if (!haveFile) return bad("no STREAMFILE given");
    return options;
}

void ReportError(const std::string& message) {
    std::cout.flush();  // keep the listing and the error in order on a terminal
    std::cerr << "zqdump: " << message << "\n";
}

// kColours doubles as the count that sizes the per-print arrays and kColourNames.
enum Colour { kYellow, kMagenta, kCyan, kColours };
constexpr std::array<const char*, kColours> kColourNames = {"yellow", "magenta", "cyan"};

std::optional<Colour> PlaneColour(const zqstream::Packet& packet) {
    if (packet.name != "IMAGE") return std::nullopt;
    if (packet.param == "YPLANE") return kYellow;
    if (packet.param == "MPLANE") return kMagenta;
    if (packet.param == "CPLANE") return kCyan;
    return std::nullopt;
}

// The planes that a START sends to paper: the latest good plane of each
// colour since the previous START.
struct Print {
    // Counted from 1 in the order of the START packets; it goes into the PNG file names.
    int number = 0;
    size_t startOffset = 0;
    // Null where no plane of that colour arrived or the latest one failed to decode; the pointers
    // lead into main's planes vector.
    std::array<const zqstream::Plane*, kColours> planes{};
    // Tells the two null cases apart for the message in WritePrint.
    std::array<bool, kColours> undecodable{};
};

// Writes the PNGs of one print; false when a file could not be written.
bool WritePrint(const Print& print, const std::filesystem::path& dir, const std::string& prefix) {
    bool ok = true;
    // With prefix "a", print 2 gives aprint2-yellow.png, aprint2-magenta.png, aprint2-cyan.png and
    // aprint2.png.
    const std::string base = prefix + "print" + std::to_string(print.number);
    for (int c = 0; c < kColours; ++c) {
        if (print.planes[c] == nullptr) continue;
        const std::string path = (dir / (base + "-" + kColourNames[c] + ".png")).string();
        std::string error;
        if (zqstream::WriteGreyPng(path, *print.planes[c], &error)) {
            std::cout << "wrote " << path << "\n";
        } else {
            ReportError(error);
            ok = false;
        }
    }

    // The planes that exist have already been written as grey PNGs, even when the composite cannot
    // be made.
    std::string missing;
    for (int c = 0; c < kColours; ++c) {
        if (print.planes[c] != nullptr) continue;
        if (!missing.empty()) missing += ", ";
        missing += std::string(print.undecodable[c] ? "undecodable " : "no ") + kColourNames[c] + " plane";
    }
    if (!missing.empty()) {
        // A START without its three planes is worth pointing out, but only a
        // plane that failed to decode makes the stream faulty.
        std::cout << "print " << print.number << " (START at offset " << print.startOffset << "): " << missing
                  << ", no composite written\n";
        return ok;
    }
    const std::string path = (dir / (base + ".png")).string();
    std::string error;
    if (zqstream::WritePrintPng(path, *print.planes[kYellow], *print.planes[kMagenta], *print.planes[kCyan],
                                &error)) {
        std::cout << "wrote " << path << "\n";
    } else {
        ReportError("print " + std::to_string(print.number) + ": " + error);
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // ParseArguments sets this only for --help and then returns options without a stream file, so
    // it is checked before options.
    bool helpOnly = false;
    const auto options = ParseArguments(argc, argv, &helpOnly);
    if (helpOnly) {
        std::cout << kUsage;
        return 0;
    }
    if (!options) return 2;

    // A parse fault still yields the packets read before it; they are listed and their prints
    // written, and the error is reported only at the end.
    const zqstream::Stream stream = zqstream::ParseFile(options->streamFile);
    bool ok = true;

    // Decoded planes live here for the PNG pass; indexed like the packets.
    std::vector<std::optional<zqstream::Plane>> planes(stream.packets.size());
    std::vector<Print> prints;
    // Collects planes until a CNTRL START copies it into prints; a later plane of a colour
    // replaces an earlier one.
    Print pending;
    // Counts plane packets since the last START, repeated colours included.
    int pendingPlanes = 0;

    for (size_t i = 0; i < stream.packets.size(); ++i) {
        const zqstream::Packet& packet = stream.packets[i];
        std::cout << zqstream::Describe(packet) << "\n";

        if (const auto colour = PlaneColour(packet)) {
            std::string error;
            planes[i] = zqstream::DecodePlane(packet.payload, &error);
            if (!planes[i]) {
                ReportError("offset " + std::to_string(packet.offset) + ": " + packet.name + " " + packet.param +
                            ": " + error);
                ok = false;
            }
            // A pointer into planes stays valid because that vector was sized once before the loop
            // and never grows.
            pending.planes[*colour] = planes[i] ? &*planes[i] : nullptr;
            pending.undecodable[*colour] = !planes[i];
            ++pendingPlanes;
        } else if (packet.name == "CNTRL" && packet.param == "START") {
            pending.number = int(prints.size()) + 1;
            pending.startOffset = packet.offset;
            prints.push_back(pending);
            pending = Print{};
            pendingPlanes = 0;
        }
    }
    if (pendingPlanes > 0)
        std::cout << pendingPlanes << " plane packet(s) after the last START belong to no print\n";

    if (options->pngDir) {
        const std::filesystem::path dir = *options->pngDir;
        std::error_code ec;
        // An existing folder is accepted; the error-code form reports a failure instead of
        // throwing.
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            ReportError("cannot create " + dir.string() + ": " + ec.message());
            ok = false;
        } else {
            // WritePrint is called before ok is tested, so every print is attempted even after one
            // fails.
            for (const Print& print : prints) ok = WritePrint(print, dir, options->prefix) && ok;
        }
    }

    // The summary counts every parsed packet and every START, including prints that lacked planes.
    std::cout << stream.packets.size() << (stream.packets.size() == 1 ? " packet, " : " packets, ") << prints.size()
              << (prints.size() == 1 ? " print" : " prints") << "\n";
    if (!stream.error.empty()) {
        ReportError(stream.error);
        ok = false;
    }
    std::cout.flush();
    return ok ? 0 : 1;
}
