#include "CacheFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "InstalledPaths.h"
#include "TempDir.h"

namespace {

TEST(CacheFolder, EnvironmentReplacesTheInstalledFolder) {
    unsetenv("ZQ_CACHE_FOLDER");
    EXPECT_EQ(CacheFolder::Path(), InstalledPaths::kCacheFolder);
    setenv("ZQ_CACHE_FOLDER", "/tmp/zq-test-cache", 1);
    EXPECT_EQ(CacheFolder::Path(), "/tmp/zq-test-cache");
    setenv("ZQ_CACHE_FOLDER", "", 1);
    EXPECT_EQ(CacheFolder::Path(), InstalledPaths::kCacheFolder);
    unsetenv("ZQ_CACHE_FOLDER");
}

TEST(CacheFolder, PerJobFileNameNeverLeavesTheFolder) {
    EXPECT_EQ(CacheFolder::PerJobFileName("42"), "Print_42.log");
    EXPECT_EQ(CacheFolder::PerJobFileName(""), "");
    EXPECT_EQ(CacheFolder::PerJobFileName("../../etc/x"), "");
    EXPECT_EQ(CacheFolder::PerJobFileName("1/2"), "");
}

// ---- a status window's request, held for the window's life

namespace fs = std::filesystem;

constexpr const char* kUtil = "ZQ_12345_UTIL";

void Touch(const fs::path& path) { std::ofstream out(path); }

// A descriptor of a test's own on a file, as another process would hold it
// (flock locks belong to the open file, so this conflicts with the code's
// own opens just as another process's would).
class Holder {
public:
    Holder(const fs::path& path, int operation) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path;
        EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0) << path;
    }
    ~Holder() { Release(); }
    // What the kernel does when the holding process ends, however it ends.
    void Release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class HeldRequest : public ::testing::Test {
protected:
    HeldRequest() : folder_(::open(temp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~HeldRequest() override { ::close(folder_); }

    fs::path Util() const { return temp_.path() / kUtil; }
    // Whether the file is free to lock exclusively, as nobody holds it.
    bool Lockable(const fs::path& path) const {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) ::close(fd);
        return free;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp_.path())) names.push_back(entry.path().filename());
        return names;
    }

    testsupport::TempDir temp_;
    int folder_;
};

TEST_F(HeldRequest, OnlyARegularFileThatSomeoneHoldsIsALiveWindowsRequest) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& util, const fs::path& elsewhere)> make;
        int hold;  // lock taken on the file under the name (or the link's target): 0 for none
        bool held;
    } const cases[] = {
        {"absent", [](const fs::path&, const fs::path&) {}, 0, false},
        {"left by a window that is gone", [](const fs::path& u, const fs::path&) { Touch(u); }, 0, false},
        {"held shared, as a window holds it", [](const fs::path& u, const fs::path&) { Touch(u); }, LOCK_SH,
         true},
        {"held exclusively", [](const fs::path& u, const fs::path&) { Touch(u); }, LOCK_EX, true},
        {"a link to a held file", [](const fs::path& u, const fs::path& e) { fs::create_symlink(e, u); }, LOCK_SH,
         false},
        {"a pipe", [](const fs::path& u, const fs::path&) { ::mkfifo(u.c_str(), 0666); }, 0, false},
        {"a folder", [](const fs::path& u, const fs::path&) { fs::create_directory(u); }, 0, false},
    };
    const fs::path elsewhere = temp_.Write("elsewhere", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Util());
        c.make(Util(), elsewhere);
        std::optional<Holder> holder;
        if (c.hold != 0) holder.emplace(fs::is_symlink(Util()) ? elsewhere : Util(), c.hold);
        EXPECT_EQ(CacheFolder::RequestFileHeldAt(folder_, kUtil), c.held);
        // Looking takes nothing away: a file no one holds is still free,
        // and the holder keeps its lock.
        if (fs::is_regular_file(fs::symlink_status(Util()))) {
            EXPECT_EQ(Lockable(Util()), !c.held);
            EXPECT_EQ(CacheFolder::RequestFileHeldAt(folder_, kUtil), c.held);
        }
    }
}

TEST_F(HeldRequest, TheCacheFolderFormLooksInTheCacheFolder) {
    setenv("ZQ_CACHE_FOLDER", temp_.path().c_str(), 1);
    Touch(Util());
    EXPECT_FALSE(CacheFolder::RequestFileHeld(kUtil));
    Holder window(Util(), LOCK_SH);
    EXPECT_TRUE(CacheFolder::RequestFileHeld(kUtil));
    setenv("ZQ_CACHE_FOLDER", (temp_.path() / "missing").c_str(), 1);
    EXPECT_FALSE(CacheFolder::RequestFileHeld(kUtil));
    unsetenv("ZQ_CACHE_FOLDER");
}

TEST_F(HeldRequest, ANewRequestIsHeldFromTheStartAndLetGoWithItsDescriptor) {
    const int fd = CacheFolder::HoldRequestFileAt(folder_, kUtil);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::lstat(Util().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(Names(), std::vector<std::string>{kUtil});  // nothing left of how it was made
    EXPECT_TRUE(CacheFolder::RequestFileHeldAt(folder_, kUtil));
    EXPECT_TRUE(CacheFolder::IsFileUnderNameAt(folder_, kUtil, fd));
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // not handed on to programs it starts

    ::close(fd);  // the window ends, by a kill as well as by quitting
    EXPECT_TRUE(fs::exists(Util()));
    EXPECT_FALSE(CacheFolder::RequestFileHeldAt(folder_, kUtil));
}

TEST_F(HeldRequest, WhatIsUnderTheNameIsTakenOrReplaced) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& util)> make;
        bool holdFirst;  // another live window holds it already
        bool sameFile;   // the file found is the one held afterwards
    } const cases[] = {
        {"left by a window that is gone", [](const fs::path& u) { Touch(u); }, false, true},
        {"held by another live window", [](const fs::path& u) { Touch(u); }, true, true},
        {"a link", [](const fs::path& u) { fs::create_symlink(u.parent_path() / "elsewhere", u); }, false, false},
        {"a folder", [](const fs::path& u) { fs::create_directory(u); }, false, false},
        {"a pipe", [](const fs::path& u) { ::mkfifo(u.c_str(), 0666); }, false, false},
    };
    const std::string elsewhere = temp_.Write("elsewhere", "keep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Util());
        c.make(Util());
        struct stat before {};
        ::lstat(Util().c_str(), &before);
        std::optional<Holder> other;
        if (c.holdFirst) other.emplace(Util(), LOCK_SH);

        const int fd = CacheFolder::HoldRequestFileAt(folder_, kUtil);
        ASSERT_GE(fd, 0);
        struct stat after {};
        ASSERT_EQ(::lstat(Util().c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        // (A replaced one's number may be reused by its replacement.)
        if (c.sameFile) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_TRUE(CacheFolder::IsFileUnderNameAt(folder_, kUtil, fd));
        // Held by this one alone once the other has gone.
        other.reset();
        EXPECT_TRUE(CacheFolder::RequestFileHeldAt(folder_, kUtil));
        ::close(fd);
        EXPECT_FALSE(CacheFolder::RequestFileHeldAt(folder_, kUtil));
    }
    EXPECT_EQ(testsupport::ReadFile(elsewhere), "keep");
}

TEST_F(HeldRequest, NoRequestInAFolderThatIsGone) {
    fs::remove(temp_.path());  // the descriptor stays, the folder is gone
    EXPECT_EQ(CacheFolder::HoldRequestFileAt(folder_, kUtil), -1);
    fs::create_directory(temp_.path());  // for the clean-up
}

TEST_F(HeldRequest, AFileRemovedOrReplacedIsNoLongerTheOneHeld) {
    const int fd = CacheFolder::HoldRequestFileAt(folder_, kUtil);
    ASSERT_GE(fd, 0);
    fs::remove(Util());
    EXPECT_FALSE(CacheFolder::IsFileUnderNameAt(folder_, kUtil, fd));
    Touch(Util());
    EXPECT_FALSE(CacheFolder::IsFileUnderNameAt(folder_, kUtil, fd));
    ::close(fd);
}

}  // namespace

