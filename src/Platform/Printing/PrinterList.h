// The local printing system's list of printers: each queue's name and
// device URI. A thin layer over libcups destinations, used to find a
// printer's queue and to number a new one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace printing {

struct Printer {
    std::string name;                      // the queue name
    std::optional<std::string> deviceUri;  // as the queue holds it (still %-encoded)
};

// Every queue of the local server, in the order the server lists them; none
// when the server cannot be asked.
std::optional<std::vector<Printer>> LocalPrinters();

}  // namespace printing
