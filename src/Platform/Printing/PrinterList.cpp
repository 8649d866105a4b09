#include "PrinterList.h"

#include <cups/cups.h>

namespace printing {

std::optional<std::vector<Printer>> LocalPrinters() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // No queues at all is an answer; a server that cannot be reached is not.
    const ipp_status_t status = cupsLastError();
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
        cupsFreeDests(count, dests);
        return std::nullopt;
    }
    std::vector<Printer> printers;
    for (int i = 0; i < count; ++i) {
        if (dests[i].instance != nullptr) continue;  // instances share their queue's URI
        Printer printer{dests[i].name, std::nullopt};
        if (const char* uri = cupsGetOption("device-uri", dests[i].num_options, dests[i].options)) printer.deviceUri = uri;
        printers.push_back(std::move(printer));
    }
    cupsFreeDests(count, dests);
    return printers;
}

}  // namespace printing
