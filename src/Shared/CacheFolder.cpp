#include "CacheFolder.h"

#include <fcntl.h>
#include <sys/file.h>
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

bool LockWithoutWaiting(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Puts a new empty file under `name` that is locked before it gets there:
// made and locked under a private name, then linked in place. -1 with errno
// EEXIST when something came under the name meanwhile.
int PublishHeldFile(int folder, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A dot name begins like no request name, so no one takes it for one.
        const std::string temporary = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        const int fd =
            ::openat(folder, temporary.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0 && errno == EEXIST) continue;  // left by an earlier process of the same ID
        if (fd < 0) return -1;
        const bool published = LockWithoutWaiting(fd, LOCK_SH) && ::fchmod(fd, kFileMode) == 0 &&
                               ::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0;
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        if (published) return fd;
        ::close(fd);
        errno = error;
        return -1;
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

bool RequestFileHeldAt(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (LockWithoutWaiting(fd, LOCK_EX)) {
            ::flock(fd, LOCK_UN);  // no one holds it; closing would let go as well
        } else {
            held = errno == EWOULDBLOCK;
        }
    }
    ::close(fd);
    return held;
}

bool RequestFileHeld(const std::string& name) {
    const int folder = OpenFolder();
    if (folder < 0) return false;
    const bool held = RequestFileHeldAt(folder, name);
    ::close(folder);
    return held;
}

int HoldRequestFileAt(int folder, const std::string& name) {
    // A few rounds: each ends early only when another process changed the
    // name under us (a window starting, the daemon removing a dead request)
    // or was looking at the file just then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            const int made = PublishHeldFile(folder, name);
            if (made >= 0 || errno != EEXIST) return made;
            continue;
        }
        if (fd >= 0) {
            struct stat info;
            const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
            if (regular && LockWithoutWaiting(fd, LOCK_SH) && IsFileUnderNameAt(folder, name, fd)) return fd;
            ::close(fd);
            if (regular) continue;
        } else if (errno != ELOOP && errno != ENXIO && errno != EACCES) {
            return -1;  // says nothing about what is under the name
        }
        // Not a file to hold (a link, a folder, a pipe, a file that cannot be
        // read): take the name back.
        if (::unlinkat(folder, name.c_str(), 0) != 0 && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 &&
            errno != ENOENT) {
            return -1;
        }
    }
    return -1;
}

bool IsFileUnderNameAt(int folder, const std::string& name, int held) {
    struct stat named, open;
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(held, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace CacheFolder
