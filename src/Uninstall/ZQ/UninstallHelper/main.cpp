// UninstallHelperZQ: started as root by pkexec (under the polkit action
// that ships with it), with one request from the uninstaller on standard
// input. Removes the package's files and answers on standard output.
//
// The paths come from the build's installed-paths table alone: nothing on
// the command line or in the environment can point the helper elsewhere.
#include <csignal>

#include "InstalledPaths.h"
#include "UninstallLayout.h"
#include "UninstallRequest.h"

int main() {
    // An uninstaller that has gone away must not stop the helper halfway
    // through its answer: the removal is finished by then anyway.
    std::signal(SIGPIPE, SIG_IGN);
    return uninstall::ServeOneRequest(0, 1, uninstall::InstalledLayout(),
                                      uninstall::SystemCommandRunner(InstalledPaths::kInstallRoot));
}
