// StatusUtilityZQ [QUEUE]
//
// The printer utility of a ZQ queue: starts the status window StatusInfoZQ
// (installed beside this program) for the printer behind QUEUE, unless one
// is already open for it, and quits. QUEUE is the queue's name or its
// printer URI (ipp://localhost/printers/QUEUE). When QUEUE is no ZQ's queue
// it says why on standard error and exits with status 1; otherwise 0.
//
// Without QUEUE (from the applications menu) it opens the status window of
// the one ZQ queue, lets the user choose when there are several, and says
// so in a message when there is none; it exits with status 1 when no window
// was opened.
#include <cups/cups.h>
#include <spawn.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <filesystem>

#include "CacheFolder.h"
#include "PrinterList.h"
#include "QueueChooser.h"
#include "UtilityLauncher.h"

extern char** environ;

namespace {

class SystemServices : public launcher::Services {
public:
    std::optional<std::vector<printing::Printer>> LocalPrinters() override { return printing::LocalPrinters(); }

    bool RequestFileHeld(const std::string& name) override { return CacheFolder::RequestFileHeld(name); }

    void StartStatusWindow(const std::vector<std::string>& arguments) override {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return;
        const std::string program = (self.parent_path() / "StatusInfoZQ").string();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        // Not waited for: the window outlives the launcher.
        ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    }
};

struct Enumeration {
    std::string queueName;
    launcher::Services* services;
    bool handled = false;                        // the queue was a ZQ's
    std::optional<launcher::Destination> named;  // the queue of that name
};

int enum_cb(void* userData, unsigned /*flags*/, cups_dest_t* dest) {
    auto* enumeration = static_cast<Enumeration*>(userData);
    launcher::Destination destination{dest->name != nullptr ? dest->name : "", std::nullopt};
    if (const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options)) destination.deviceUri = uri;
    if (destination.name == enumeration->queueName && !enumeration->named) enumeration->named = destination;
    const int next = launcher::HandleDestination(enumeration->queueName, destination, *enumeration->services);
    enumeration->handled = next == 0;
    return next;
}

int collect_cb(void* userData, unsigned /*flags*/, cups_dest_t* dest) {
    launcher::Destination destination{dest->name != nullptr ? dest->name : "", std::nullopt};
    if (const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options)) destination.deviceUri = uri;
    static_cast<std::vector<launcher::Destination>*>(userData)->push_back(destination);
    return 1;
}

void Open(const std::string& queueName, const std::vector<launcher::Destination>& destinations,
          launcher::Services& services) {
    for (const auto& destination : destinations)
        if (launcher::HandleDestination(queueName, destination, services) == 0) return;
}

// From the applications menu: the ZQ queue to open is the only one, or the
// one the user chooses.
int OpenFromMenu(int argc, char** argv, launcher::Services& services) {
    std::vector<launcher::Destination> destinations;
    cupsEnumDests(0, 0, nullptr, 0, 0, collect_cb, &destinations);
    const auto queues = launcher::ZQQueues(destinations);
    if (queues.size() == 1) {
        Open(queues.front().name, destinations, services);
        return 0;
    }

    QApplication application(argc, argv);
    if (queues.empty()) {
        QMessageBox::information(nullptr, QObject::tr("ZQ Printer Status"),
                                 QObject::tr("No ZQ printer is set up on this computer.\n\nConnect the printer with "
                                             "its USB cable and switch it on: it is set up by itself, and its "
                                             "status can then be shown here."));
        return 1;
    }
    QueueChooser chooser(queues);
    chooser.exec();
    const auto chosen = chooser.Chosen();
    if (!chosen) return 1;
    Open(queues[*chosen].name, destinations, services);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        SystemServices services;
        return OpenFromMenu(argc, argv, services);
    }
    const auto queueName = launcher::QueueNameFromArguments(arguments);
    if (!queueName) return 0;
    SystemServices services;
    Enumeration enumeration{*queueName, &services, false, std::nullopt};
    // Its result says nothing about local queues (it can be 0 without
    // network discovery): whether the queue was found says it all.
    cupsEnumDests(0, 0, nullptr, 0, 0, enum_cb, &enumeration);
    if (!enumeration.handled) {
        std::fprintf(stderr, "StatusUtilityZQ: no status window: %s\n",
                     launcher::NoZQQueueReason(*queueName, enumeration.named).c_str());
        return 1;
    }
    return 0;
}
