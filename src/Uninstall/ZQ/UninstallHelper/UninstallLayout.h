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
    // The PPD, the filter, the icon, the printer utility's folder, the cache
    // folder; and what only this system installs: the uninstaller's folder,
    // the desktop entries, the PPD's link among CUPS's models, the udev rule,
    // the AppStream description, the tmpfiles.d entry, the links on the PATH
    // and the manual pages.
    std::vector<std::string> modelFiles;
    // The systemd unit that is stopped and disabled before the daemon's files go.
    std::string daemonUnitName;
    // The daemon, its unit file, the helper's polkit action, the helper itself.
    std::vector<std::string> daemonAndHelperFiles;
    // Empty in a layout without the maker's cache folder.
    std::string finderMetadata;
    // Once every file is gone, dpkg is told to purge the packages (the
    // dependent one first), so that it no longer counts them as installed and
    // drops what only the Debian packages carry. A package dpkg does not know
    // is left to itself.
    std::vector<std::string> packageNames;
    // Removed only when empty, inner folders first.
    std::vector<std::string> sharedFolders;
};

// The installed paths, each placed under `root`. The installed helper uses
// the paths as they are (an empty root); tests pass a staging folder laid out
// like an installation.
UninstallLayout InstalledLayout(const std::string& root = "");

}  // namespace uninstall
