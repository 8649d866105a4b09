// The helper's removal run against a staging tree laid out like an
// installation (never against the real one).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "StagedInstall.h"
#include "TempDir.h"
#include "UninstallRequest.h"

namespace fs = std::filesystem;
using testsupport::Snapshot;
using testsupport::StagedInstall;
using testsupport::TreeSnapshot;

namespace {

using Commands = std::vector<std::vector<std::string>>;

// What is left of a snapshot once `paths` (and all below them) are gone.
TreeSnapshot Without(TreeSnapshot tree, const fs::path& root, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const std::string relative = fs::relative(path, root).string();
        std::erase_if(tree, [&](const auto& entry) {
            return entry.first == relative || entry.first.starts_with(relative + "/");
        });
    }
    return tree;
}

// The arguments of each command, without the program's folder.
std::vector<std::string> Words(const std::vector<std::string>& command) {
    std::vector<std::string> words{fs::path(command.at(0)).filename().string()};
    words.insert(words.end(), command.begin() + 1, command.end());
    return words;
}

const std::vector<std::vector<std::string>> kDaemonStop = {{"systemctl", "stop", "infozq.service"},
                                                           {"systemctl", "disable", "infozq.service"}};
// After a complete removal, dpkg is told that the package is gone.
const std::vector<std::vector<std::string>> kDaemonStopThenPurge = {{"systemctl", "stop", "infozq.service"},
                                                                    {"systemctl", "disable", "infozq.service"},
                                                                    {"dpkg", "--purge", "kestrad-zq-desktop", "kestrad-zq"}};

class UninstallHandler : public ::testing::Test {
protected:
    void SetUp() override { staged.MakeFolders(); }

    bool Run() {
        return uninstall::HandleUninstallRequest(staged.layout(), [this](const auto& command) { commands.push_back(command); });
    }
    std::vector<std::vector<std::string>> CommandWords() const {
        std::vector<std::vector<std::string>> words;
        for (const auto& command : commands) words.push_back(Words(command));
        return words;
    }
    const fs::path& root() const { return staged.root(); }

    testsupport::TempDir tmp;
    StagedInstall staged{tmp.path() / "root"};
    Commands commands;
};

TEST_F(UninstallHandler, RemovesThePackageAndItsEmptyFoldersAndNothingElseThenAgainFindsNothingToDo) {
    // Before the package: the installed folders and other packages' files.
    // Shared folders that hold no file of anyone else (only folders) go
    // with the package.
    std::vector<std::string> emptyShared;
    for (const std::string& folder : staged.layout().sharedFolders) {
        bool holdsFiles = false;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            holdsFiles = holdsFiles || !entry.is_directory();
        if (!holdsFiles) emptyShared.push_back(folder);
    }
    const TreeSnapshot before = Without(Snapshot(root()), root(), emptyShared);
    staged.InstallPackage();

    EXPECT_TRUE(Run());
    EXPECT_EQ(Snapshot(root()), before);
    EXPECT_EQ(CommandWords(), kDaemonStopThenPurge);

    // The helper's own files are gone too; run again, every removal finds
    // nothing and succeeds.
    commands.clear();
    EXPECT_TRUE(Run());
    EXPECT_EQ(Snapshot(root()), before);
    EXPECT_EQ(CommandWords(), kDaemonStopThenPurge);
}

TEST_F(UninstallHandler, AnotherModelKeepsTheBackendAndTheFoldersItStillUses) {
    staged.InstallOtherModel();
    staged.InstallPackage();
    std::vector<std::string> gone = staged.PackagePaths();
    std::erase(gone, staged.layout().backend);
    // The shared folders that hold nothing of the other model go; those
    // that hold its files (the cache root, the filters, the maker's folders)
    // stay.
    for (const std::string& folder : staged.layout().sharedFolders) {
        bool used = false;
        for (const std::string& path : staged.OtherModelPaths()) used = used || path.starts_with(folder + "/");
        if (!used) gone.push_back(folder);
    }
    const TreeSnapshot expected = Without(Snapshot(root()), root(), gone);

    EXPECT_TRUE(Run());
    EXPECT_EQ(Snapshot(root()), expected);
    EXPECT_TRUE(fs::exists(staged.layout().backend));
}

TEST_F(UninstallHandler, AMissingBackendIsNothingToRemove) {
    staged.InstallPackage();
    fs::remove(staged.layout().backend);
    EXPECT_TRUE(Run());
    for (const std::string& path : staged.PackagePaths()) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
}

// Runs the removal in a child process that cannot write into a folder made
// read-only (as user nobody when the tests run as root, whom permissions do
// not stop). Returns the answer and the commands the child would have run.
std::pair<bool, Commands> RunWithoutPrivileges(const uninstall::UninstallLayout& layout) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const bool ok = uninstall::HandleUninstallRequest(layout, [&](const std::vector<std::string>& command) {
            std::string line;
            for (const auto& word : Words(command)) line += word + " ";
            line += "\n";
            if (::write(channel[1], line.data(), line.size()) < 0) ::_exit(4);
        });
        ::_exit(ok ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("child failed: " + std::to_string(status));
    Commands commands;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> words;
        std::string line = text.substr(start, end - start), word;
        for (char ch : line) {
            if (ch == ' ') {
                words.push_back(word);
                word.clear();
            } else {
                word += ch;
            }
        }
        commands.push_back(words);
    }
    return {WEXITSTATUS(status) == 0, commands};
}

TEST_F(UninstallHandler, AFileThatCannotBeRemovedStopsEveryLaterRemovalButNotTheDaemonStop) {
    const auto& layout = staged.layout();
    struct Case {
        const char* what;
        std::string locked;  // a file whose folder cannot be written
        std::size_t removedBefore;  // how many of PackagePaths() go before it
    };
    const Case cases[] = {
        {"the backend (the profile is not tried)", layout.backend, 0},
        {"a model file: the filter", layout.modelFiles[1], 3},
        {"the helper itself", layout.daemonAndHelperFiles[3], 2 + layout.modelFiles.size() + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        staged.InstallPackage();
        // Open to user nobody everywhere but in the locked file's folder.
        fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
        for (const auto& entry : fs::recursive_directory_iterator(root()))
            if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), fs::perms::all);
        fs::permissions(root(), fs::perms::all);
        const fs::path lockedFolder = fs::path(c.locked).parent_path();
        fs::permissions(lockedFolder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

        const auto [ok, childCommands] = RunWithoutPrivileges(layout);
        fs::permissions(lockedFolder, fs::perms::all);

        EXPECT_FALSE(ok);
        EXPECT_EQ(childCommands, kDaemonStop);
        const auto paths = staged.PackagePaths();
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(fs::exists(fs::symlink_status(paths[i])), i >= c.removedBefore) << paths[i];
        // No shared folder is touched, even one that was left empty.
        for (const std::string& folder : layout.sharedFolders) EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
}

TEST_F(UninstallHandler, LinksPlantedInTheWorldWritableCacheAreRemovedAsLinks) {
    const fs::path victims = tmp.path() / "victims";
    StagedInstall::WriteFile(victims / "folder" / "a.txt", "a");
    StagedInstall::WriteFile(victims / "folder" / "sub" / "b.txt", "b");
    StagedInstall::WriteFile(victims / "file.txt", "victim");
    const TreeSnapshot victimsBefore = Snapshot(victims);
    const fs::path cache = staged.layout().modelFiles[4];
    const fs::path app = staged.layout().modelFiles[3];

    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"links inside the cache folder",
         [&] {
             fs::create_directory_symlink(victims / "folder", cache / "ZQ_1_UTIL");
             fs::create_symlink(victims / "file.txt", cache / "ZQ_1.log");
             fs::create_directory_symlink(victims / "folder", cache / "left" / "to-folder");
             fs::create_hard_link(victims / "file.txt", cache / "left" / "hard");
         }},
        {"the cache folder itself a link",
         [&] {
             fs::remove_all(cache);
             fs::create_directory_symlink(victims / "folder", cache);
         }},
        {"the metadata file and the utility's folder links",
         [&] {
             if (!staged.layout().finderMetadata.empty()) {
                 fs::remove(staged.layout().finderMetadata);
                 fs::create_symlink(victims / "file.txt", staged.layout().finderMetadata);
             }
             fs::remove_all(app);
             fs::create_directory_symlink(victims / "folder", app);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        staged.InstallPackage();
        c.plant();
        EXPECT_TRUE(Run());
        for (const std::string& path : staged.PackagePaths()) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        EXPECT_EQ(Snapshot(victims), victimsBefore);
    }
}

}  // namespace

namespace {

// A helper built for a staging tree must not stop the system's daemon or
// purge the system's packages: it only says what it would have run.
TEST(SystemCommands, AStagedBuildRunsNothingOnTheSystem) {
    testsupport::TempDir tmp;
    const fs::path marker = tmp.path() / "ran";
    const std::vector<std::string> touch{"/usr/bin/touch", marker.string()};
    struct Case {
        const char* name;
        const char* installRoot;
        bool runs;
    } cases[] = {
        {"installed into the system", "", true},
        {"staged", "/tmp/stage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        uninstall::SystemCommandRunner(c.installRoot, report[1])(touch);
        ::close(report[1]);
        char said[256] = {};
        const ssize_t n = ::read(report[0], said, sizeof said - 1);
        ::close(report[0]);
        EXPECT_EQ(fs::exists(marker), c.runs);
        if (!c.runs) {
            EXPECT_EQ(std::string(said, n > 0 ? size_t(n) : 0), "staged build: not run: /usr/bin/touch " + marker.string() + "\n");
        }
    }
}

}  // namespace
