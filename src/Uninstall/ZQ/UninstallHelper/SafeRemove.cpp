#include "SafeRemove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace uninstall {

namespace {

// Deeper trees are left in place (the removal reports failure): a tree of
// any depth can be made in a world-writable folder, and the walk holds one
// descriptor and one stack frame per level.
constexpr int kMaxDepth = 256;
// Another user may change an entry between our look at it and our removal
// of it; a few fresh looks settle it.
constexpr int kAttempts = 3;
// Looks at entries per removal, however the tree is made or changed while it
// is walked: beyond this the removal gives up (and reports failure).
constexpr long kMaxLooks = 4'000'000;

struct Walk {
    dev_t device;  // the file system the walk stays on
    long looksLeft = kMaxLooks;
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool RemoveEntry(int parent, const char* name, Walk& walk, int depth);

// The names in an open folder, without "." and "..". False when it cannot
// be listed.
bool ListFolder(int folder, std::vector<std::string>& names) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
        errno = 0;
    }
    if (errno != 0) ok = false;
    ::closedir(dir);
    return ok;
}

bool EmptyFolder(int folder, Walk& walk, int depth) {
    std::vector<std::string> names;
    if (!ListFolder(folder, names)) return false;
    bool ok = true;
    for (const std::string& name : names) ok = RemoveEntry(folder, name.c_str(), walk, depth) && ok;
    return ok;
}

bool RemoveEntry(int parent, const char* name, Walk& walk, int depth) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (--walk.looksLeft < 0) return false;
        struct stat info;
        if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISDIR(info.st_mode)) {
            // Links, files, pipes, sockets, devices: the name goes, nothing
            // it refers to is touched.
            if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
            if (errno == EISDIR) continue;  // became a folder meanwhile
            return false;
        }
        if (info.st_dev != walk.device || depth >= kMaxDepth) return false;
        Fd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) {
            if (errno == ENOENT) return true;
            if (errno == ELOOP || errno == ENOTDIR) continue;  // replaced by a link or a file meanwhile
            return false;
        }
        // Whatever is open now is what we empty: a folder moved here after
        // the look above is still checked for its device.
        struct stat opened;
        if (::fstat(folder.get(), &opened) != 0 || opened.st_dev != walk.device) return false;
        // Something inside that cannot go keeps the folder; looking again
        // would only repeat the whole walk below it.
        if (!EmptyFolder(folder.get(), walk, depth + 1)) return false;
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
        if (errno == ENOTEMPTY || errno == EEXIST) continue;  // refilled meanwhile
        if (errno == ENOTDIR) continue;  // replaced meanwhile
        return false;
    }
    return false;
}

// The folder that holds `path` and the last name in it; false for a path
// without a name ("/", "", "dir/..").
bool Split(const std::string& path, std::string& folder, std::string& name) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    return true;
}

}  // namespace

bool DeleteFiles(const std::string& path) {
    std::string folderPath, name;
    if (!Split(path, folderPath, name)) return false;
    Fd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return errno == ENOENT || errno == ENOTDIR;  // no folder, so nothing in it
    struct stat info;
    if (::fstat(folder.get(), &info) != 0) return false;
    Walk walk{info.st_dev};
    return RemoveEntry(folder.get(), name.c_str(), walk, 0);
}

bool RemoveFolderIfEmpty(const std::string& path) {
    std::string folderPath, name;
    if (!Split(path, folderPath, name)) return false;
    Fd parent(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return false;
    Fd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return false;
    std::vector<std::string> names;
    if (!ListFolder(folder.get(), names) || !names.empty()) return false;
    // Removal of a folder succeeds only while it is empty, so an entry added
    // since the listing keeps it.
    return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace uninstall
