#include "SafeRemove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace uninstall {

namespace {

// Another user may change an entry between our look at it and our removal
// of it; a few fresh looks settle it.
constexpr int kAttempts = 3;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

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

// One folder of the walk: which it is, the names in it still to remove, and
// its own name in the folder above.
struct Level {
    dev_t device;
    ino_t inode;
    std::string name;
    std::vector<std::string> names;
    int listings = 1;
};

enum class Step { kRemoved, kDescend, kFailed };

// What happens to one entry of an open folder: a non-folder goes at once;
// a folder is opened (without following a link) for the walk to descend.
Step RemoveOrOpen(int parent, const std::string& name, dev_t device, Fd* opened, struct stat* info) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (::fstatat(parent, name.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Step::kRemoved : Step::kFailed;
        if (!S_ISDIR(info->st_mode)) {
            // Links, files, pipes, sockets, devices: the name goes, nothing
            // it refers to is touched.
            if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Step::kRemoved;
            if (errno == EISDIR) continue;  // became a folder meanwhile
            return Step::kFailed;
        }
        if (info->st_dev != device) return Step::kFailed;  // another file system: never crossed
        Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) {
            if (errno == ENOENT) return Step::kRemoved;
            if (errno == ELOOP || errno == ENOTDIR) continue;  // replaced by a link or a file meanwhile
            return Step::kFailed;
        }
        // Whatever is open now is what we empty: a folder moved here after
        // the look above is still checked for its device.
        if (::fstat(folder.get(), info) != 0 || info->st_dev != device) return Step::kFailed;
        *opened = std::move(folder);
        return Step::kDescend;
    }
    return Step::kFailed;
}

// Removes the folder `name` in `parent` and everything in it, however deep:
// the walk keeps its own stack (one level's names each) and holds a single
// descriptor, the folder it is in. It climbs back through "..", checked to
// be the very folder it came down from, so a folder moved elsewhere while
// the walk is inside it leads nowhere but to a failure. Something that
// cannot go keeps its folders and fails the removal; a folder refilled
// while it was emptied is listed again, a few times at most.
bool RemoveTree(int parent, const std::string& name, dev_t device) {
    Fd current;
    struct stat info;
    switch (RemoveOrOpen(parent, name, device, &current, &info)) {
        case Step::kRemoved:
            return true;
        case Step::kFailed:
            return false;
        case Step::kDescend:
            break;
    }
    std::vector<Level> stack;
    stack.push_back({info.st_dev, info.st_ino, name, {}});
    if (!ListFolder(current.get(), stack.back().names)) return false;
    for (;;) {
        Level& level = stack.back();
        if (!level.names.empty()) {
            const std::string entry = std::move(level.names.back());
            level.names.pop_back();
            Fd child;
            switch (RemoveOrOpen(current.get(), entry, device, &child, &info)) {
                case Step::kRemoved:
                    continue;
                case Step::kFailed:
                    return false;
                case Step::kDescend:
                    break;
            }
            std::vector<std::string> names;
            if (!ListFolder(child.get(), names)) return false;
            stack.push_back({info.st_dev, info.st_ino, entry, std::move(names)});
            current = std::move(child);
            continue;
        }
        // This folder is empty as far as its listing went: climb back to the
        // folder above and remove it there.
        const int above = stack.size() > 1 ? -1 : parent;
        Fd up;
        if (above < 0) {
            up = Fd(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const Level& upper = stack[stack.size() - 2];
            if (up.get() < 0 || ::fstat(up.get(), &info) != 0 || info.st_dev != upper.device ||
                info.st_ino != upper.inode) {
                return false;  // moved away while we were inside
            }
        }
        const int holder = above < 0 ? up.get() : above;
        if (::unlinkat(holder, level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            if ((errno != ENOTEMPTY && errno != EEXIST) || level.listings >= kAttempts) return false;
            // Refilled meanwhile: list it again and go on inside it.
            ++level.listings;
            if (!ListFolder(current.get(), level.names)) return false;
            continue;
        }
        stack.pop_back();
        if (stack.empty()) return true;
        current = std::move(up);
    }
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
    return RemoveTree(folder.get(), name, info.st_dev);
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
