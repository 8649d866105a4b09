#include "UninstallLayout.h"

#include "InstalledPaths.h"

namespace uninstall {

UninstallLayout InstalledLayout(const std::string& root) {
    std::string prefix = root;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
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
    layout.modelFiles.push_back(under(InstalledPaths::kPpdModelLink));
    layout.modelFiles.push_back(under(InstalledPaths::kUdevRule));
    layout.modelFiles.push_back(under(InstalledPaths::kMetainfo));
    const std::string unit = InstalledPaths::kDaemonUnit;
    layout.daemonUnitName = unit.substr(unit.rfind('/') + 1);
    layout.daemonAndHelperFiles = {
        under(InstalledPaths::kDaemon),
        under(InstalledPaths::kDaemonUnit),
        under(InstalledPaths::kUninstallHelperPolicy),
        under(InstalledPaths::kUninstallHelper),
    };
    layout.finderMetadata = under(InstalledPaths::kFinderMetadata);
    layout.packageName = InstalledPaths::kPackageName;
    for (const char* folder : InstalledPaths::kSharedFolders) layout.sharedFolders.push_back(under(folder));
    return layout;
}

}  // namespace uninstall
