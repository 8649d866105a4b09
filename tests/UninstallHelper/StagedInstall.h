// A staging tree laid out like an installed package, inside a test's
// temporary folder, for running the uninstall helper's removal against.
// Also used by the uninstaller's tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "UninstallLayout.h"

namespace testsupport {

// What is at each path under a folder, found without following links:
// "dir", "link -> <target>" or "file <mode> <content>".
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot Snapshot(const std::filesystem::path& root);

// A file that not even root can remove while this lives (the immutable
// attribute), to make a removal fail; removable again afterwards. ok() is
// false where the file system has no such attribute.
class UnremovableFile {
public:
    explicit UnremovableFile(const std::filesystem::path& path);
    ~UnremovableFile();
    UnremovableFile(const UnremovableFile&) = delete;
    UnremovableFile& operator=(const UnremovableFile&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    bool ok_ = false;
};

class StagedInstall {
public:
    explicit StagedInstall(const std::filesystem::path& root);

    const uninstall::UninstallLayout& layout() const { return layout_; }
    const std::filesystem::path& root() const { return root_; }

    // The folders the package's files are installed in, and beside them files
    // that belong to nobody's package (they must survive every removal).
    void MakeFolders() const;
    // Every file of the package: programs, PPD, profile, icon, the utility's
    // folder with both programs, a cache folder in use, the daemon's unit,
    // the helper and its polkit action, the folder metadata file.
    void InstallPackage() const;
    // Another model of the maker: its PPD (one of the names the helper looks
    // for), its filter beside ours and its cache folder beside ours.
    void InstallOtherModel() const;
    // The files InstallOtherModel writes: another model's PPD, filter and
    // information file, in the folders it shares with this model.
    std::vector<std::string> OtherModelPaths() const;

    // Paths of the package (absolute, under the root) in the order the helper
    // removes them.
    std::vector<std::string> PackagePaths() const;

    static void WriteFile(const std::filesystem::path& path, const std::string& content);

private:
    std::filesystem::path root_;
    uninstall::UninstallLayout layout_;
};

}  // namespace testsupport
