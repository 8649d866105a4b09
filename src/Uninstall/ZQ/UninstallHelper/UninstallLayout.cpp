/*
 * Builds the removal layout by placing every entry of the installed-paths table under `root`,
 * group by group, in the order the helper removes them. Optional entries, stored as empty strings
 * in the table, are skipped so that they never turn into `root` itself.
 */
#include "UninstallLayout.h"

#include "InstalledPaths.h"

namespace uninstall {

UninstallLayout InstalledLayout(const std::string& root) {
    // Trailing slashes are dropped so that joining does not double them: "/stage/" becomes
    // "/stage". An empty root stays empty, which leaves every path unchanged.
    std::string prefix = root;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // Plain concatenation with no separator added, so each table path must carry its own leading
    // slash.
    const auto under = [&prefix](const std::string& path) { return prefix + path; };

    UninstallLayout layout;
    for (const char* name : InstalledPaths::kOtherModelsPpdNames)
        layout.otherModelPpds.push_back(under(std::string(InstalledPaths::kOtherModelsPpdFolder) + "/" + name));
    layout.backend = under(InstalledPaths::kBackend);
    layout.profile = under(InstalledPaths::kIccProfile);
    layout.modelFiles = {
        under(InstalledPaths::kPpd),         under(InstalledPaths::kFilter),       under(InstalledPaths::kIcon),
        under(InstalledPaths::kUtilityApp), under(InstalledPaths::kCacheFolder),
        under(InstalledPaths::kUninstallerApp),
    };
    for (const char* entry : InstalledPaths::kDesktopEntries) layout.modelFiles.push_back(under(entry));
    // No link in a layout whose PPD lies among CUPS's models itself: an empty path, never the root.
    if (*InstalledPaths::kPpdModelLink != '\0') layout.modelFiles.push_back(under(InstalledPaths::kPpdModelLink));
    layout.modelFiles.push_back(under(InstalledPaths::kUdevRule));
    layout.modelFiles.push_back(under(InstalledPaths::kMetainfo));
    if (*InstalledPaths::kTmpfilesEntry != '\0') layout.modelFiles.push_back(under(InstalledPaths::kTmpfilesEntry));
    // This table ends at a null pointer, unlike the arrays walked with range-for around it.
    for (const char* const* link = InstalledPaths::kCommandLinks; *link != nullptr; ++link)
        layout.modelFiles.push_back(under(*link));
    for (const char* page : InstalledPaths::kManualPages) layout.modelFiles.push_back(under(page));
    const std::string unit = InstalledPaths::kDaemonUnit;
    // The unit name is whatever follows the last '/': "a/b.service" gives "b.service". With no
    // '/', rfind's npos plus one wraps to 0, so the whole string is used.
    layout.daemonUnitName = unit.substr(unit.rfind('/') + 1);
    layout.daemonAndHelperFiles = {
        under(InstalledPaths::kDaemon),
        under(InstalledPaths::kDaemonUnit),
        under(InstalledPaths::kUninstallHelperPolicy),
        under(InstalledPaths::kUninstallHelper),
    };
    // No metadata file in a layout without one: an empty path, never the root.
    if (*InstalledPaths::kFinderMetadata != '\0') layout.finderMetadata = under(InstalledPaths::kFinderMetadata);
    for (const char* name : InstalledPaths::kPackageNames) layout.packageNames.push_back(name);
    for (const char* folder : InstalledPaths::kSharedFolders) layout.sharedFolders.push_back(under(folder));
    return layout;
}

}  // namespace uninstall
