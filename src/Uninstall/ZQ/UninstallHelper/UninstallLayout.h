// The package's installed files as the uninstall helper removes them, in the
// order it removes them. Built from the one table of installed paths, so that
// what is installed is what is removed.
#pragma once

#include <string>
#include <vector>

namespace uninstall {

struct UninstallLayout {
    // Only looked at: any of them present means another model of the maker
    // still uses the backend.
    std::vector<std::string> otherModelPpds;
    std::string backend;
    std::string profile;
    // The PPD, the filter, the icon, the printer utility's folder, the cache folder.
    std::vector<std::string> modelFiles;
    // The systemd unit that is stopped and disabled before the daemon's files go.
    std::string daemonUnitName;
    // The daemon, its unit file, the helper's polkit action, the helper itself.
    std::vector<std::string> daemonAndHelperFiles;
    std::string finderMetadata;
    // Removed only when empty, inner folders first.
    std::vector<std::string> sharedFolders;
};

// The installed paths, each placed under `root`. The installed helper uses
// the paths as they are (an empty root); tests pass a staging folder laid out
// like an installation.
UninstallLayout InstalledLayout(const std::string& root = "");

}  // namespace uninstall
