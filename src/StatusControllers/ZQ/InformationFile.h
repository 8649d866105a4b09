// The files through which the daemon and the other programs talk: request
// files that ask the daemon for fresh information, and the printer
// information file the daemon writes for each printer.
#pragma once

#include <cstdint>
#include <string>

#include "DeviceRecord.h"
#include "UsbDevice.h"

// Request flags, one per kind of request file.
enum RequestFlag : int32_t {
    kRequestPde = 1,             // a print dialog shows the printer
    kRequestTotalCountPde = 2,   // one-shot: read the total count
    kRequestUtil = 4,            // a status window is open
    kRequestTotalCountUtil = 8,  // one-shot: read the total count
    kRequestStartUtil = 16,      // one-shot: read the total count after the status
};

// The flags of the request files present for a printer; a status window's
// request counts only while a live window holds it. Nothing is deleted: a one-shot request stays until a pass has served it, so that one
// made while the printer cannot be reached (a print job holds it) is not lost.
int ScanRequests(const char* serial);
// Deletes the one-shot request files among the flags `served` (under their
// exact names only, so "..._TC_UTIL_extra" stays and keeps asking).
void DeleteServedRequests(const char* serial, int served);
// The two at once: the flags, and the one-shot files found deleted.
int pdeFileCheck(const char* serial);

// The values of a connected printer's information file, as read.
struct PrinterInformation {
    std::string model;
    int status = 0;  // INT_MIN style failures already turned into 99999
    std::string firmware;
    std::string serial;
    std::string mediaSize;     // without its 2-character prefix
    std::string mediaInitial;  // without its 4-character prefix
    std::string mediaRemain;   // without its 4-character prefix
    std::string totalCount;    // without its 2-character prefix; empty when not read
};

// The file's text for a connected printer, and for one that has gone away.
std::string InformationText(const PrinterInformation& info);
std::string GoneAwayText();

// Queries the printer through its opened interface, in the order the file
// lists the values, and writes its information file.
void WriteFile(usb::Interface* intf, thdata* record);
// Writes the gone-away form for a serial number.
void WriteFile(const char* serial);
