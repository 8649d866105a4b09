// The print queue of a printer: finding the one that already serves it, and
// choosing the name of a new one. Queues are tied to one printer by the
// serial number in their device URI.
#pragma once

#include <string>
#include <vector>

#include <cups/cups.h>

#include "PrinterList.h"

// Whether a queue's device URI names this printer: our backend, the model,
// and exactly this serial number after the first "serial=".
bool IsQueueOfPrinter(const char* deviceUri, const char* serial);

// The CUPS destination callback: sets the record's queueReady when dest is
// its printer's queue. Always 1 (go on).
int enum_cb(void* record, unsigned flags, cups_dest_t* dest);

struct QueueChoice {
    int number = 0;  // 0: the base queue; k: the numbered queue k
    std::string Name() const;
    std::string Description() const;
};

// The queue a new printer gets, from the queues that exist.
QueueChoice ChooseQueue(const std::vector<printing::Printer>& printers, const std::string& serial);

// The device URI of a printer's queue.
std::string QueueDeviceUri(const std::string& serial);

// lpadmin's arguments (argv[0] included) for creating the queue.
std::vector<std::string> LpadminArguments(const QueueChoice& choice, const std::string& serial,
                                          const std::string& ppdPath);
