#include "SafeRemove.h"

#include <gtest/gtest.h>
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
    void ExpectVictimsUntouched() { EXPECT_EQ(testsupport::Snapshot(victims), victimsBefore); }

    testsupport::TempDir tmp;
    fs::path victims = tmp.path() / "victims";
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
             fs::create_hard_link(victims / "file.txt", p / "a" / "hard");
             ASSERT_EQ(::mkfifo((p / "a" / "pipe").c_str(), 0666), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(work);
        const fs::path target = work / "target";
        c.make(target);
        EXPECT_TRUE(uninstall::DeleteFiles(target.string()));
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        EXPECT_TRUE(fs::is_empty(work));
        ExpectVictimsUntouched();
        fs::remove_all(work);
    }
    EXPECT_TRUE(uninstall::DeleteFiles((work / "no-folder" / "target").string())) << "nothing there, not even its folder";
}

TEST_F(SafeRemove, ATreeDeeperThanTheLimitIsLeftAndReported) {
    fs::path deep = work / "deep";
    for (int level = 0; level < 300; ++level) deep /= "d";
    fs::create_directories(deep);
    fs::create_directory_symlink(victims / "folder", deep / "link");
    EXPECT_FALSE(uninstall::DeleteFiles((work / "deep").string()));
    EXPECT_TRUE(fs::exists(work / "deep"));
    ExpectVictimsUntouched();
}

TEST_F(SafeRemove, SharedFolderGoesOnlyWhenItIsAnEmptyFolder) {
    fs::create_directories(work / "empty");
    fs::create_directories(work / "full" / "inner");
    fs::create_directories(victims / "empty");
    fs::create_directory_symlink(victims / "empty", work / "link-to-empty");

    EXPECT_TRUE(uninstall::RemoveFolderIfEmpty((work / "empty").string()));
    EXPECT_FALSE(fs::exists(work / "empty"));
    EXPECT_FALSE(uninstall::RemoveFolderIfEmpty((work / "full").string()));
    EXPECT_TRUE(fs::exists(work / "full" / "inner"));
    EXPECT_FALSE(uninstall::RemoveFolderIfEmpty((work / "link-to-empty").string()));
    EXPECT_TRUE(fs::is_symlink(work / "link-to-empty"));
    EXPECT_TRUE(fs::is_directory(victims / "empty"));
    EXPECT_FALSE(uninstall::RemoveFolderIfEmpty((work / "missing").string()));
}

}  // namespace
