// The uninstall helper's request handling over a staging tree, for tests
// only (the installed helper has no way to be pointed elsewhere):
//
//   zq-uninstall-helper-staged ROOT COMMAND_LOG
//
// Reads the request on standard input and answers on standard output like
// UninstallHelperZQ, with every installed path placed under ROOT. The
// commands that would stop the daemon are appended to COMMAND_LOG, one line
// each, instead of being run.
#include <fstream>
#include <string>
#include <vector>

#include "UninstallLayout.h"
#include "UninstallRequest.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]).empty()) return 2;
    const std::string log = argv[2];
    const auto record = [&log](const std::vector<std::string>& command) {
        std::ofstream out(log, std::ios::app);
        for (std::size_t i = 0; i < command.size(); ++i) out << (i ? " " : "") << command[i];
        out << '\n';
    };
    return uninstall::ServeOneRequest(0, 1, uninstall::InstalledLayout(argv[1]), record);
}
