#include "CacheFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "InstalledPaths.h"

namespace CacheFolder {

namespace {

constexpr mode_t kFolderMode = InstalledPaths::kCacheFolderMode;
constexpr mode_t kFileMode = 0666;

// Sets the folder's mode on the folder itself (never through a link in its
// place), and only on a folder the caller owns.
void SetFolderMode(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()) ::fchmod(fd, kFolderMode);
    ::close(fd);
}

// `repair`: an existing folder of ours whose mode is not the folder mode is
// set right (a folder someone else owns, or anything but a folder, is left).
void MakeFolder(const std::string& path, bool repair) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) {
        if (repair && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) != kFolderMode)
            SetFolderMode(path);
        return;
    }
    if (::mkdir(path.c_str(), kFolderMode) != 0) return;
    // mkdir's mode passes through the file-creation mask; the folder must be
    // open to every user, so its mode is set on the folder itself.
    SetFolderMode(path);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens our own regular file under `name` for writing, creating it when
// absent. Anything else under the name (a symbolic link, a hard link to
// another file, a pipe, a folder) is removed first, so the write can only
// ever reach a file of ours inside the folder.
int OpenOwnFile(int folder, const std::string& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
        if (fd >= 0) {
            struct stat info;
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) return fd;
            ::close(fd);
        } else if (errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EWOULDBLOCK) {
            return -1;
        }
        // Not ours to write through: take the name back.
        if (::unlinkat(folder, name.c_str(), 0) != 0 && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return -1;
    }
    return -1;
}

}  // namespace

std::string Path() {
    const char* overridden = std::getenv("ZQ_CACHE_FOLDER");
    if (overridden != nullptr && *overridden != '\0') return overridden;
    return InstalledPaths::kCacheFolder;
}

std::string RootPath() {
    std::string path = Path();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string PerJobFileName(const std::string& jobId) {
    if (jobId.empty() || jobId.find('/') != std::string::npos) return {};
    return "Print_" + jobId + ".log";
}

std::string InformationFileName(const std::string& serial) {
    return std::string(InstalledPaths::kModel) + "_" + serial + ".log";
}

std::string RequestFileName(Request request, const std::string& serial) {
    static constexpr const char* kSuffixes[] = {"_PDE_", "_TC_PDE", "_UTIL", "_TC_UTIL", "_START_UTIL"};
    return std::string(InstalledPaths::kModel) + "_" + serial + kSuffixes[static_cast<int>(request)];
}

void CheckAndMake_CacheFolder() {
    const std::string root = RootPath();
    struct stat info;
    if (::lstat(root.c_str(), &info) != 0) {
        MakeFolder(root, false);
        if (::lstat(root.c_str(), &info) != 0) return;  // the model's folder needs its parent
    }
    CheckAndMake_CacheSubFolder();
}

void CheckAndMake_CacheSubFolder() {
    // Only the installed folder is repaired: one named by ZQ_CACHE_FOLDER
    // belongs to whoever named it.
    const std::string path = Path();
    MakeFolder(path, InstalledPaths::kCacheFolderModeRepaired && path == InstalledPaths::kCacheFolder);
}

int OpenFolder() { return ::open(Path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

bool WriteFileAt(int folder, const std::string& name, const std::string& text) {
    const int fd = OpenOwnFile(folder, name);
    if (fd < 0) return false;
    // Rewritten in place: readers may briefly see it empty, never a mix.
    bool ok = ::ftruncate(fd, 0) == 0 && WriteAll(fd, text);
    ::fchmod(fd, kFileMode);
    ok = ::close(fd) == 0 && ok;
    return ok;
}

bool CreateFileAt(int folder, const std::string& name) {
    const int fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd < 0) return false;
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Never change the mode of a file that is also known under another name.
    if (regular && info.st_nlink == 1) ::fchmod(fd, kFileMode);
    ::close(fd);
    return regular;
}

bool DeleteFileAt(int folder, const std::string& name) { return ::unlinkat(folder, name.c_str(), 0) == 0; }

}  // namespace CacheFolder
