/*
 * Tests uninstall::DeleteFiles and uninstall::RemoveFolderIfEmpty in a temporary folder, where
 * each test works under `work` and every link, hard link or planted tree there points into
 * `victims`. SetUp fills `victims` and records its snapshot, and each case compares `victims` with
 * that snapshot again. A removal that followed a link, or changed a linked file's content or mode,
 * therefore shows up as a difference. The cases cover what may sit at the target, trees too deep
 * or too wide for path-based walking, a file that cannot be removed, and folder removal that must
 * refuse links and non-empty folders.
 */
#include "SafeRemove.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "StagedInstall.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using testsupport::StagedInstall;

namespace {

class SafeRemove : public ::testing::Test {
protected:
    void SetUp() override {
        // What the links in the tests point at: it must come through unchanged.
        StagedInstall::WriteFile(victims / "folder" / "a.txt", "a");
        StagedInstall::WriteFile(victims / "folder" / "sub" / "b.txt", "b");
        StagedInstall::WriteFile(victims / "file.txt", "victim");
        victimsBefore = testsupport::Snapshot(victims);
    }
    // The snapshot records content and mode, so a change made through the hard link in the first
    // test, which shares the victim's inode, shows here too.
    void ExpectVictimsUntouched() { EXPECT_EQ(testsupport::Snapshot(victims), victimsBefore); }

    testsupport::TempDir tmp;
    fs::path victims = tmp.path() / "victims";
    // Neither folder is made here; each test creates `work` as it needs it.
    fs::path work = tmp.path() / "work";
    testsupport::TreeSnapshot victimsBefore;
};

TEST_F(SafeRemove, RemovesWhatIsThereAndNeverFollowsALink) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}},
        {"a file", [](const fs::path& p) { StagedInstall::WriteFile(p, "x"); }},
        {"a link to a folder", [this](const fs::path& p) { fs::create_directory_symlink(victims / "folder", p); }},
        {"a link to a file", [this](const fs::path& p) { fs::create_symlink(victims / "file.txt", p); }},
        {"a dangling link", [this](const fs::path& p) { fs::create_symlink(victims / "none", p); }},
        {"a named pipe (never opened)", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
        {"a tree with links, a hard link and a pipe inside",
         [this](const fs::path& p) {
             StagedInstall::WriteFile(p / "f", "x");
             StagedInstall::WriteFile(p / "a" / "b" / "c", "x");
             fs::create_directory_symlink(victims / "folder", p / "to-folder");
             fs::create_directory_symlink(victims / "folder", p / "a" / "b" / "to-folder");
             fs::create_symlink(victims / "file.txt", p / "a" / "to-file");
             // Removing a hard link only drops one name; victims/file.txt must keep its content
             // and mode.
             fs::create_hard_link(victims / "file.txt", p / "a" / "hard");
             ASSERT_EQ(::mkfifo((p / "a" / "pipe").c_str(), 0666), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made again on each pass because the end of the loop removes `work` entirely.
        fs::create_directories(work);
        const fs::path target = work / "target";
        c.make(target);
        EXPECT_TRUE(uninstall::DeleteFiles(target.string()));
        // symlink_status, so a link left behind still counts as existing even when it dangles.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        // Nothing may be left beside the target either.
        EXPECT_TRUE(fs::is_empty(work));
        ExpectVictimsUntouched();
        fs::remove_all(work);
    }
    // A missing target counts as removed even when its parent folder is missing too.
    EXPECT_TRUE(uninstall::DeleteFiles((work / "no-folder" / "target").string())) << "nothing there, not even its folder";
}

// Makes `depth` nested folders below `top` by descriptor (the path of the
// deepest is far longer than any path the system takes), each holding a
// file and a link to the victims.
void MakeDeepTree(const fs::path& top, int depth, const fs::path& victims) {
    fs::create_directories(top);
    // Each level is opened relative to the one above and the one above is then closed, so no path
    // ever grows and at most two descriptors are open at any depth.
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(::symlinkat(victims.c_str(), folder, "link"), 0);
        const int file = ::openat(folder, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
    }
    ::close(folder);
}

// Anyone can plant a tree of any depth or size in a world-writable folder;
// it must not make the removal fail (which would leave a half-removed
// package on every attempt).
TEST_F(SafeRemove, TreesOfAnyDepthAndSizeGo) {
    struct Case {
        const char* what;
        int depth;
        int wide;  // files beside the deep chain
    } cases[] = {
        {"deeper than a path can be long", 5000, 0},
        {"many entries in one folder", 2, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = work / "planted";
        // At depth 5000 each level holds "link", "f" and "d", so there are 15000 entries; the wide
        // case adds files w0 to w19999 at the top.
        MakeDeepTree(target, c.depth, victims / "folder");
        for (int i = 0; i < c.wide; ++i) StagedInstall::WriteFile(target / ("w" + std::to_string(i)), "");
        EXPECT_TRUE(uninstall::DeleteFiles(target.string()));
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        ExpectVictimsUntouched();
    }
}

// What cannot go keeps its folders, and the removal says so; what could go
// beside it is gone.
TEST_F(SafeRemove, WhatCannotGoFailsTheRemoval) {
    const fs::path target = work / "target";
    StagedInstall::WriteFile(target / "a" / "gone", "x");
    // The file stays immutable until `stays` is destroyed at the end of the test, before the
    // fixture's TempDir.
    testsupport::UnremovableFile stays(target / "b" / "c" / "stays");
    // Setting the attribute also fails without the privilege to set it.
    if (!stays.ok()) GTEST_SKIP() << "no immutable files on this file system";
    EXPECT_FALSE(uninstall::DeleteFiles(target.string()));
    EXPECT_TRUE(fs::exists(target / "b" / "c" / "stays"));
    ExpectVictimsUntouched();
}

TEST_F(SafeRemove, SharedFolderGoesOnlyWhenItIsAnEmptyFolder) {
    fs::create_directories(work / "empty");
    fs::create_directories(work / "full" / "inner");
    fs::create_directories(victims / "empty");
    fs::create_directory_symlink(victims / "empty", work / "link-to-empty");

    // An empty folder goes and the call returns true.
    EXPECT_TRUE(uninstall::RemoveFolderIfEmpty((work / "empty").string()));
    EXPECT_FALSE(fs::exists(work / "empty"));
    EXPECT_FALSE(uninstall::RemoveFolderIfEmpty((work / "full").string()));
    EXPECT_TRUE(fs::exists(work / "full" / "inner"));
    // A link is refused even when it points at an empty folder; both the link and its target stay.
    EXPECT_FALSE(uninstall::RemoveFolderIfEmpty((work / "link-to-empty").string()));
    EXPECT_TRUE(fs::is_symlink(work / "link-to-empty"));
    EXPECT_TRUE(fs::is_directory(victims / "empty"));
    // A missing folder gives false.
    EXPECT_FALSE(uninstall::RemoveFolderIfEmpty((work / "missing").string()));
}

}  // namespace
