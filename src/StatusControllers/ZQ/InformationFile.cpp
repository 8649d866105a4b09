/*
 * Turns request files in the cache folder into request flags, and queries the printer to write its
 * information file. ScanRequests ORs a flag for each file whose name begins with a request kind's
 * name. DeleteServedRequests then removes only the one-shot kinds a pass served. The flags are
 * stored in the record's requests field, and WriteFile reads them to decide whether the total
 * count is queried and written. The gone-away form replaces a printer's file with empty values,
 * status 99999 and message 6.
 */
#include "InformationFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CacheFolder.h"
#include "TextValues.h"
#include "PrinterQueries.h"

namespace {

constexpr int kStatusCooling = 900;
// Status written when the printer's status could not be read; GetMessage maps 99999 to message 6.
constexpr int kStatusUnreadableInFile = 99999;

std::string ValueLine(const char* key, const std::string& value) {
    return std::string(key) + "=\"" + FileValue(value) + "\"\n";
}

// Pads to five digits, so status 500 is written as PRINTER_STATUS="00500".
std::string NumberLine(const char* key, int value) {
    char line[64];
    std::snprintf(line, sizeof line, "%s=\"%05d\"\n", key, value);
    return line;
}

// The reply without its first `prefix` characters; empty when the query
// failed or the reply is not longer than the prefix.
std::string Without(long result, const char* data, size_t prefix) {
    // With prefix 2, "ABCDEF" gives "CDEF", while "AB" and any failed query (negative result) give
    // an empty string.
    if (result < 0 || std::strlen(data) <= prefix) return {};
    return data + prefix;
}

// The folder is created if needed; when it cannot be opened, nothing is written and no error is
// reported.
void WriteInformation(const std::string& serial, const std::string& text) {
    CacheFolder::CheckAndMake_CacheFolder();
    const int folder = CacheFolder::OpenFolder();
    if (folder < 0) return;
    CacheFolder::WriteFileAt(folder, CacheFolder::InformationFileName(serial), text);
    ::close(folder);
}

}  // namespace

namespace {

// name is the prefix a request file must begin with; oneShot kinds are deleted once a pass has
// served them.
struct RequestKind {
    std::string name;
    int32_t flag;
    bool oneShot;
};

std::vector<RequestKind> RequestKinds(const char* serial) {
    using CacheFolder::Request;
    return {
        {CacheFolder::RequestFileName(Request::Pde, serial), kRequestPde, false},
        {CacheFolder::RequestFileName(Request::TotalCountPde, serial), kRequestTotalCountPde, true},
        {CacheFolder::RequestFileName(Request::Util, serial), kRequestUtil, false},
        {CacheFolder::RequestFileName(Request::TotalCountUtil, serial), kRequestTotalCountUtil, true},
        {CacheFolder::RequestFileName(Request::StartUtil, serial), kRequestStartUtil, true},
    };
}

}  // namespace

int ScanRequests(const char* serial) {
    if (serial == nullptr) return 0;
    const int folder = CacheFolder::OpenFolder();
    if (folder < 0) return 0;
    // Close-on-exec: another printer's thread may start lpadmin meanwhile.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    // fdopendir takes ownership of the duplicate, and closedir later closes it. This leaves folder
    // open for RequestFileHeldAt and for the final close.
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0) ::close(listing);
        ::close(folder);
        return 0;
    }
    const auto kinds = RequestKinds(serial);
    int flags = 0;
    while (const dirent* entry = ::readdir(dir)) {
        for (const auto& kind : kinds) {
            // Matching is by prefix, so a name with extra characters after the kind's name still
            // sets the flag.
            if (std::strncmp(entry->d_name, kind.name.c_str(), kind.name.size()) != 0) continue;
            // A status window holds its request locked for as long as it
            // runs; one that no one holds was left by a window that was
            // killed or crashed, and asks for nothing.
            if (kind.flag == kRequestUtil && !CacheFolder::RequestFileHeldAt(folder, entry->d_name)) continue;
            flags |= kind.flag;
        }
    }
    ::closedir(dir);
    ::close(folder);
    return flags;
}

void DeleteServedRequests(const char* serial, int served) {
    if (serial == nullptr) return;
    const int folder = CacheFolder::OpenFolder();
    if (folder < 0) return;
    for (const auto& kind : RequestKinds(serial))
        if (kind.oneShot && (served & kind.flag)) CacheFolder::DeleteFileAt(folder, kind.name);
    ::close(folder);
}

int pdeFileCheck(const char* serial) {
    const int flags = ScanRequests(serial);
    // Every one-shot file found is deleted at once, whether or not a pass serves it.
    DeleteServedRequests(serial, flags);
    return flags;
}

std::string InformationText(const PrinterInformation& info) {
    std::string text = "#PRINTER_INFORMATION\n";
    text += ValueLine("MODEL", info.model);
    text += NumberLine("PRINTER_STATUS", info.status);
    const int message = GetMessage(info.status);
    // A status with no row in GetMessage's table leaves the message empty rather than writing -1.
    text += message == -1 ? ValueLine("PRINTER_MESSAGE", "") : NumberLine("PRINTER_MESSAGE", message);
    text += ValueLine("PRINTER_VERSION", info.firmware);
    text += ValueLine("PRINTER_SERIAL_NO", info.serial);
    text += "\n#MEDIA_INFORMATION\n";
    text += ValueLine("MEDIA_SIZE", info.mediaSize);
    text += ValueLine("MEDIA_INITIAL", info.mediaInitial);
    text += ValueLine("MEDIA_REMAIN", info.mediaRemain);
    text += "\n#COUNTER_INFORMATION\n";
    text += ValueLine("TOTAL_COUNT", info.totalCount);
    text += "\n";
    return text;
}

std::string GoneAwayText() {
    std::string text = "#PRINTER_INFORMATION\n";
    text += ValueLine("MODEL", "");
    text += NumberLine("PRINTER_STATUS", kStatusUnreadableInFile);
    text += NumberLine("PRINTER_MESSAGE", 6);
    text += ValueLine("PRINTER_VERSION", "");
    text += ValueLine("PRINTER_SERIAL_NO", "");
    text += "\n#MEDIA_INFORMATION\n";
    text += ValueLine("MEDIA_SIZE", "");
    text += ValueLine("MEDIA_INITIAL", "");
    text += ValueLine("MEDIA_REMAIN", "");
    // Carries a MEDIA_REMAIN_HALF line that the connected form does not write.
    text += ValueLine("MEDIA_REMAIN_HALF", "");
    text += "\n#COUNTER_INFORMATION\n";
    text += ValueLine("TOTAL_COUNT", "");
    text += "\n";
    return text;
}

void WriteFile(usb::Interface* intf, thdata* record) {
    if (intf == nullptr || record == nullptr) return;
    PrinterInformation info;
    info.model = record->model;
    info.serial = record->serialNo;

    char count[kQueryBufferSize] = {};
    long countResult = -1;
    // Asked first, before the status, whenever either total-count request is present; countResult
    // stays -1 when it is not asked.
    if (record->requests & (kRequestTotalCountPde | kRequestTotalCountUtil)) countResult = GetTotalCount(intf, count);

    info.status = GetStatus(intf);
    // Turns the unreadable-status value into 99999, so the file shows that number and GetMessage
    // finds message 6 for it.
    if (info.status == kStatusUnreadable) info.status = kStatusUnreadableInFile;
    // A status window's start asks for the count too, but not while the
    // printer reports 900.
    if (countResult < 0 && info.status != kStatusCooling && (record->requests & kRequestStartUtil)) {
        countResult = GetTotalCount(intf, count);
    }

    // The queries share one buffer, so each answer is copied into info before the next query
    // overwrites it.
    char value[kQueryBufferSize] = {};
    const long firmware = GetFirmVersion(intf, value);
    info.firmware = firmware >= 0 ? value : "";
    const long size = GetMediaSize(intf, value);
    info.mediaSize = Without(size, value, 2);
    const long initial = GetMediaInitial(intf, value);
    info.mediaInitial = Without(initial, value, 4);
    const long remain = GetMediaRemain(intf, value);
    info.mediaRemain = Without(remain, value, 4);
    // TOTAL_COUNT stays empty on a pass with no requests, and also when the count was not asked or
    // the query failed.
    if (record->requests != 0) info.totalCount = Without(countResult, count, 2);

    WriteInformation(record->serialNo, InformationText(info));
}

void WriteFile(const char* serial) {
    if (serial == nullptr) return;
    WriteInformation(serial, GoneAwayText());
}
