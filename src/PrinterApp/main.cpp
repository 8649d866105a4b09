// zq-printer-app: each connected ZQ as an IPP Everywhere printer, so that
// phones, tablets and computers print to it with no driver of their own.
// PAPPL gives the IPP server, the web pages and the command line
// (server, add, autoadd, devices, drivers, status, submit, ...); the ZQ's
// own pieces are the device scheme over our USB layer, the driver that
// prints through the CUPS filter's job object, and the PDF documents.
#include <grp.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pappl/pappl.h>

#include "AppSettings.h"
#include "ImageDocuments.h"
#include "InstalledPaths.h"
#include "PdfDocuments.h"
#include "PrinterArrivals.h"
#include "PrinterStatus.h"
#include "UsbScheme.h"
#include "ZqDriver.h"

namespace {

constexpr const char* kVersion = "1.0.0";
constexpr const char* kFooter =
    "KESTRAD SYSTEMS ZQ printer application. Prints photographs on the ZQ for any IPP Everywhere client.";
// The port of the web pages and of IPP: the same whoever starts it, so that
// the address in the manual is the address.
constexpr int kDefaultPort = InstalledPaths::kPrinterAppPort;
constexpr const char* kDefaultAdminGroup = "lpadmin";

pappl_pr_driver_t kDrivers[] = {
    {printerapp::kDriverName, printerapp::kDriverDescription, "MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;", nullptr},
};

std::string StateFile;

pappl_loglevel_t LogLevel(const char* value) {
    if (value == nullptr) return PAPPL_LOGLEVEL_WARN;
    if (std::strcmp(value, "fatal") == 0) return PAPPL_LOGLEVEL_FATAL;
    if (std::strcmp(value, "error") == 0) return PAPPL_LOGLEVEL_ERROR;
    if (std::strcmp(value, "info") == 0) return PAPPL_LOGLEVEL_INFO;
    if (std::strcmp(value, "debug") == 0) return PAPPL_LOGLEVEL_DEBUG;
    return PAPPL_LOGLEVEL_WARN;
}

pappl_soptions_t ServerOptions(const char* value) {
    pappl_soptions_t options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_TLS |
                               PAPPL_SOPTIONS_WEB_SECURITY;
    for (const char* item = value; item != nullptr && *item != '\0';) {
        const char* end = std::strchr(item, ',');
        const std::string word(item, end != nullptr ? static_cast<size_t>(end - item) : std::strlen(item));
        if (word == "none") options = PAPPL_SOPTIONS_NONE;
        else if (word == "no-multi-queue") options &= ~PAPPL_SOPTIONS_MULTI_QUEUE;
        else if (word == "no-web-interface") options &= ~PAPPL_SOPTIONS_WEB_INTERFACE;
        else if (word == "web-log") options |= PAPPL_SOPTIONS_WEB_LOG;
        else if (word == "web-network") options |= PAPPL_SOPTIONS_WEB_NETWORK;
        else if (word == "web-remote") options |= PAPPL_SOPTIONS_WEB_REMOTE;
        else if (word == "web-security") options |= PAPPL_SOPTIONS_WEB_SECURITY;
        else if (word == "no-tls") options = (options | PAPPL_SOPTIONS_NO_TLS) & ~PAPPL_SOPTIONS_WEB_TLS;
        item = end != nullptr ? end + 1 : nullptr;
    }
    return options;
}

// The system: PAPPL's usual server options, but listening on this machine
// only unless told otherwise ("-o listen-hostname=*" shares the printers on
// the network), and, run as root (the system's service), its state and
// spool in the system's folders for them.
pappl_system_t* SystemCallback(int optionCount, cups_option_t* options, void*) {
    const char* value = nullptr;
    int port = kDefaultPort;
    if ((value = cupsGetOption("server-port", optionCount, options)) != nullptr) {
        char* end = nullptr;
        const long asked = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || asked < 0 || asked > 65535) {
            std::fprintf(stderr, "zq-printer-app: Bad 'server-port' value \"%s\".\n", value);
            return nullptr;
        }
        port = static_cast<int>(asked);
    }
    if ((value = cupsGetOption("zq-profile", optionCount, options)) != nullptr) printerapp::Settings().profile = value;

    std::string spool;
    if ((value = cupsGetOption("spool-directory", optionCount, options)) != nullptr) {
        spool = value;
    } else if (::getuid() == 0) {
        spool = InstalledPaths::kPrinterAppSpoolFolder;
        StateFile = std::string(InstalledPaths::kPrinterAppStateFolder) + "/zq-printer-app.state";
        ::mkdir(InstalledPaths::kPrinterAppStateFolder, 0700);
    } else {
        const char* home = std::getenv("HOME");
        spool = std::string(home != nullptr ? home : "/tmp") + "/.config/zq-printer-app.d";
    }
    ::mkdir(spool.c_str(), 0700);

    // Who may change the printers' settings on the web pages: PAPPL lets
    // this machine alone by default, and its Security page sets the
    // password they then ask for. A PAM service ("-o auth-service=login",
    // with the group of "-o admin-group") lets others in with a system
    // account, but PAPPL 1.3 then asks every IPP client for a password
    // before it takes a job too, which phones do not give.
    const char* auth = cupsGetOption("auth-service", optionCount, options);
    if (auth != nullptr && (std::strcmp(auth, "none") == 0 || *auth == '\0')) auth = nullptr;

    pappl_system_t* system = papplSystemCreate(
        ServerOptions(cupsGetOption("server-options", optionCount, options)), "zq-printer-app", port,
        "_print,_universal", spool.c_str(), cupsGetOption("log-file", optionCount, options),
        LogLevel(cupsGetOption("log-level", optionCount, options)),
        auth, false);
    if (system == nullptr) return nullptr;

    const char* adminGroup = cupsGetOption("admin-group", optionCount, options);
    if (adminGroup == nullptr) adminGroup = ::getgrnam(kDefaultAdminGroup) != nullptr ? kDefaultAdminGroup : "root";
    papplSystemSetAdminGroup(system, adminGroup);
    const char* listen = cupsGetOption("listen-hostname", optionCount, options);
    if (listen == nullptr) listen = "localhost";
    const bool everywhere = std::strcmp(listen, "*") == 0;
    const char* hostname = cupsGetOption("server-hostname", optionCount, options);
    if (hostname == nullptr && !everywhere) hostname = listen;
    if (hostname != nullptr) papplSystemSetHostName(system, hostname);
    if (cupsGetOption("private-server", optionCount, options) == nullptr)
        papplSystemAddListeners(system, everywhere ? nullptr : listen);

    papplSystemSetFooterHTML(system, kFooter);
    papplSystemSetPrinterDrivers(system, static_cast<int>(sizeof kDrivers / sizeof kDrivers[0]), kDrivers,
                                 printerapp::AutoAddCallback, nullptr, printerapp::DriverCallback, nullptr);
    printerapp::RegisterPdfFilter(system);
    printerapp::RegisterImageFilters(system, printerapp::kRawFormat);
    printerapp::WatchForNewPrinters(system);
    StartStatusWatch(system);

    if (::access(printerapp::Settings().profile.c_str(), R_OK) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_WARN, "No printer profile at \"%s\": colours are printed unmatched.",
                 printerapp::Settings().profile.c_str());
    }
    if (!StateFile.empty()) {
        papplSystemLoadState(system, StateFile.c_str());
        papplSystemSetSaveCallback(system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                                   const_cast<char*>(StateFile.c_str()));
    }
    return system;
}

// The one command of our own: gives every connected ZQ back to the kernel's
// printer driver, for the service's stop (the app keeps it off while it
// serves the printers, as the CUPS driver's daemon does).
int SubCommand(const char*, int, cups_option_t*, int, char**, void*) {
    return ReturnPrintersToKernel();
}

void Usage(void*) {
    std::puts("Usage: zq-printer-app SUB-COMMAND [OPTIONS] [FILES]");
    std::puts("The KESTRAD SYSTEMS ZQ as an IPP Everywhere printer (see zq-printer-app(1)).");
    std::puts("  return-printers   give the ZQs' USB interfaces back to the kernel's printer driver");
    std::puts("Server options: -o server-port=PORT (8632), -o listen-hostname=HOST|* (localhost),");
    std::puts("  -o log-file=FILE|-|syslog, -o log-level=LEVEL, -o zq-profile=ICC-FILE,");
    std::puts("  -o auth-service=PAM-SERVICE (none), -o admin-group=GROUP (lpadmin)");
}

}  // namespace

int main(int argc, char* argv[]) {
    // Each job runs on a thread of its own, and glibc would keep the freed
    // page images of earlier jobs in those threads' arenas: a server that
    // printed a dozen 6 x 8 in photos at 600 dpi held twice the memory of
    // one. Blocks of a megabyte and more go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    RegisterZqScheme();
    return papplMainloop(argc, argv, kVersion, kFooter, static_cast<int>(sizeof kDrivers / sizeof kDrivers[0]),
                         kDrivers, printerapp::AutoAddCallback, printerapp::DriverCallback, "return-printers",
                         SubCommand, SystemCallback, Usage, nullptr);
}
