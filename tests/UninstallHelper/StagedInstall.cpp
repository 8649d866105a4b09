/*
 * Builds and inspects staging trees for the uninstall tests. Snapshot turns a tree into a sorted
 * map from relative path to a description, so two snapshots compare entry by entry. StagedInstall
 * takes a root and derives every package path from InstalledLayout of that root. MakeFolders,
 * InstallPackage and InstallOtherModel then write the package, other packages' files and another
 * model's files at those paths. UnremovableFile sets the file system's immutable flag through
 * ioctl and clears it again in its destructor.
 */
#include "StagedInstall.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "InstalledPaths.h"

namespace fs = std::filesystem;

namespace testsupport {

TreeSnapshot Snapshot(const fs::path& root) {
    TreeSnapshot tree;
    // The iterator does not enter linked folders, so a link is recorded and its target is never
    // walked; a missing root throws.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string relative = fs::relative(path, root).string();
        const auto status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            tree[relative] = "link -> " + fs::read_symlink(path).string();
        } else if (fs::is_directory(status)) {
            tree[relative] = "dir";
        } else {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            // lstat reads the mode without following links; 07777 keeps permission and special
            // bits and drops the file type, printed in decimal (0644 gives "420").
            struct stat info {};
            ::lstat(path.c_str(), &info);
            tree[relative] = "file " + std::to_string(info.st_mode & 07777) + " " + content.str();
        }
    }
    return tree;
}

StagedInstall::StagedInstall(const fs::path& root) : root_(root), layout_(uninstall::InstalledLayout(root.string())) {}

void StagedInstall::WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Throws so that a failed setup write stops the test instead of leaving a file missing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void StagedInstall::MakeFolders() const {
    // Only folders are created here; the package's own files come from InstallPackage.
    for (const std::string& path : PackagePaths()) fs::create_directories(fs::path(path).parent_path());
    for (const std::string& ppd : layout_.otherModelPpds) fs::create_directories(fs::path(ppd).parent_path());
    // The maker's cache folder is open to every user, as the daemon makes it.
    fs::permissions(fs::path(layout_.modelFiles[4]).parent_path(), fs::perms::all);
    // Files of other packages in the same folders.
    WriteFile(fs::path(layout_.backend).parent_path() / "usb", "another backend");
    WriteFile(fs::path(layout_.profile).parent_path() / "sRGB.icc", "another profile");
    WriteFile(fs::path(layout_.otherModelPpds[0]).parent_path() / "SomeoneElse.gz", "another PPD");
    WriteFile(fs::path(layout_.daemonAndHelperFiles[1]).parent_path() / "cups.service", "another unit");
    WriteFile(fs::path(layout_.daemonAndHelperFiles[2]).parent_path() / "org.example.policy", "another action");
}

void StagedInstall::InstallPackage() const {
    const auto& files = layout_.modelFiles;
    WriteFile(layout_.backend, "backend");
    WriteFile(layout_.profile, "profile");
    WriteFile(files[0], "PPD");
    WriteFile(files[1], "filter");
    WriteFile(files[2], "icon");
    // This entry of the layout is a folder, filled with two programs.
    WriteFile(fs::path(files[3]) / "StatusUtilityZQ", "launcher");
    WriteFile(fs::path(files[3]) / "StatusInfoZQ", "status window");
    // A cache folder in use: information file, a status window's request
    // file, a job's printer file and a folder someone made in it.
    const fs::path cache = files[4];
    fs::create_directories(cache);
    // Set to 0777 even if the folder existed already.
    fs::permissions(cache, fs::perms::all);
    WriteFile(cache / "ZQ_12345.log", "#PRINTER_INFORMATION\n");
    WriteFile(cache / "ZQ_12345_UTIL", "");
    WriteFile(cache / "Print_7.log", "MEDIA_SIZE=\"\"\n");
    WriteFile(cache / "left" / "behind" / "file", "x");
    // What only this system installs: the uninstaller's folder, the desktop
    // entries, the PPD's link among CUPS's models (a real link to the PPD),
    // the udev rule and the AppStream description.
    for (std::size_t i = 5; i < files.size(); ++i) {
        const fs::path path = files[i];
        // An entry ending in .app is a folder holding the uninstaller.
        if (path.extension() == ".app") {
            WriteFile(path / "Uninstall-ZQ", "uninstaller");
        } else if (path.filename() == "ZQ.ppd.gz") {
            fs::create_directories(path.parent_path());
            // create_symlink fails when something is already at the path, so anything there is
            // removed first.
            fs::remove(path);
            fs::create_symlink(files[0], path);
        } else {
            // The filename as content lets snapshots tell the files apart.
            WriteFile(path, path.filename().string());
        }
    }
    for (const std::string& path : layout_.daemonAndHelperFiles) WriteFile(path, fs::path(path).filename().string());
    // An empty path means the layout has no metadata file.
    if (!layout_.finderMetadata.empty()) WriteFile(layout_.finderMetadata, "metadata");
}

std::vector<std::string> StagedInstall::OtherModelPaths() const {
    // The second PPD of the other models, a filter beside ours and an information file in a folder
    // beside our cache folder.
    return {
        layout_.otherModelPpds[1],
        (fs::path(layout_.modelFiles[1]).parent_path() / "rastertozr10").string(),
        (fs::path(layout_.modelFiles[4]).parent_path() / "ZR-10W" / "ZR-10W_1.log").string(),
    };
}

void StagedInstall::InstallOtherModel() const {
    for (const std::string& path : OtherModelPaths()) WriteFile(path, fs::path(path).filename().string());
}

std::vector<std::string> StagedInstall::PackagePaths() const {
    // Backend, profile, model files, daemon and helper files, then the optional metadata file.
    std::vector<std::string> paths{layout_.backend, layout_.profile};
    paths.insert(paths.end(), layout_.modelFiles.begin(), layout_.modelFiles.end());
    paths.insert(paths.end(), layout_.daemonAndHelperFiles.begin(), layout_.daemonAndHelperFiles.end());
    if (!layout_.finderMetadata.empty()) paths.push_back(layout_.finderMetadata);
    return paths;
}

namespace {

bool SetImmutable(const std::filesystem::path& path, bool immutable) {
    // O_NOFOLLOW makes a link fail to open instead of flagging its target; O_NONBLOCK keeps a FIFO
    // from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    // Read, change, write back, so any other flags on the file are kept.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

UnremovableFile::UnremovableFile(const std::filesystem::path& path) : path_(path) {
    StagedInstall::WriteFile(path, "stays");
    ok_ = SetImmutable(path, true);
}

UnremovableFile::~UnremovableFile() {
    // Cleared only when it was set, so the temporary folder can be deleted afterwards.
    if (ok_) SetImmutable(path_, false);
}

}  // namespace testsupport
