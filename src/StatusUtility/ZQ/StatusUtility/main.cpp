// StatusUtilityZQ QUEUE
//
// The printer utility of a ZQ queue: starts the status window StatusInfoZQ
// (installed beside this program) for the printer behind QUEUE, unless one
// is already open for it, and quits. QUEUE is the queue's name or its
// printer URI (ipp://localhost/printers/QUEUE). Always exits with status 0;
// nothing is reported.
#include <cups/cups.h>
#include <spawn.h>
#include <sys/stat.h>

#include <filesystem>

#include "PrinterList.h"
#include "UtilityLauncher.h"

extern char** environ;

namespace {

class SystemServices : public launcher::Services {
public:
    std::optional<std::vector<printing::Printer>> LocalPrinters() override { return printing::LocalPrinters(); }

    bool FileExists(const std::string& path) override {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0;
    }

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
};

int enum_cb(void* userData, unsigned /*flags*/, cups_dest_t* dest) {
    auto* enumeration = static_cast<Enumeration*>(userData);
    launcher::Destination destination{dest->name != nullptr ? dest->name : "", std::nullopt};
    if (const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options)) destination.deviceUri = uri;
    return launcher::HandleDestination(enumeration->queueName, destination, *enumeration->services);
}

}  // namespace

int main(int argc, char** argv) {
    const auto queueName = launcher::QueueNameFromArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!queueName) return 0;
    SystemServices services;
    Enumeration enumeration{*queueName, &services};
    // Its result says nothing about local queues (it can be 0 without
    // network discovery), and either way there is nothing left to do.
    cupsEnumDests(0, 0, nullptr, 0, 0, enum_cb, &enumeration);
    return 0;
}
