// The request files the status window makes and removes in the cache folder,
// and the arguments it refuses before it makes any.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "CacheFolder.h"
#include "DelegateHarness.h"
#include "InstalledPaths.h"
#include "RequestFiles.h"

namespace statusinfo::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(DelegateTest, LaunchedAsksForAFirstReadingAndComesToTheFront) {
    // The folders do not exist yet: the window makes them as the daemon would.
    ASSERT_FALSE(fs::exists(cache_.parent_path()));
    AppDelegate& delegate = Launch();
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(FilesIn(cache_), (std::vector<std::string>{"ZQ_AB%2012345_START_UTIL", "ZQ_AB%2012345_UTIL"}));
    EXPECT_EQ(ModeOf(cache_ / "ZQ_AB%2012345_START_UTIL"), 0666u);
    EXPECT_EQ(ModeOf(cache_ / "ZQ_AB%2012345_UTIL"), 0666u);
    EXPECT_TRUE(delegate.requestsInPlace());
    EXPECT_EQ(ModeOf(cache_), InstalledPaths::kCacheFolderMode);
    EXPECT_EQ(ModeOf(cache_.parent_path()), InstalledPaths::kCacheFolderMode);
    EXPECT_EQ(view_.calls.back(), "activate");
}

TEST_F(DelegateTest, UpdateAsksForTheTotalCountOnce) {
    AppDelegate& delegate = Launch();
    delegate.updateButtonPushed();
    delegate.updateButtonPushed();  // before the daemon saw the first
    EXPECT_EQ(FilesIn(cache_), (std::vector<std::string>{"ZQ_AB%2012345_TC_UTIL", "ZQ_AB%2012345_UTIL"}));
    EXPECT_EQ(ModeOf(cache_ / "ZQ_AB%2012345_TC_UTIL"), 0666u);
    EXPECT_EQ(fs::file_size(cache_ / "ZQ_AB%2012345_TC_UTIL"), 0u);
}

TEST_F(DelegateTest, QuittingRemovesOnlyTheWindowsOwnRequest) {
    CacheFolder::CheckAndMake_CacheFolder();
    ASSERT_TRUE(CreateRequestFile(CacheFolder::Request::Util, kSerial));  // as the program does first
    // Another printer's window is running too.
    ASSERT_TRUE(CreateRequestFile(CacheFolder::Request::Util, "CD%2067890"));
    AppDelegate& delegate = Launch();
    delegate.applicationDidFinishLaunching();
    delegate.updateButtonPushed();
    ASSERT_EQ(FilesIn(cache_).size(), 4u);

    delegate.applicationWillTerminate();
    // START_UTIL and TC_UTIL are the daemon's to remove once it has seen them.
    EXPECT_EQ(FilesIn(cache_), (std::vector<std::string>{"ZQ_AB%2012345_START_UTIL", "ZQ_AB%2012345_TC_UTIL",
                                                          "ZQ_CD%2067890_UTIL"}));
    delegate.applicationWillTerminate();  // nothing left to remove: no harm
}

TEST_F(DelegateTest, RefusesArgumentsThatCannotNameItsFiles) {
    // "<cache>/ZQ_<serial>_START_UTIL" may take 127 characters.
    const size_t room = kMaxRequestPathLength - (cache_.string() + "/ZQ__START_UTIL").size();
    struct Case {
        std::vector<std::string> arguments;
        bool usable;
    } const cases[] = {
        {{}, false},
        {{"StatusInfoZQ"}, false},
        {{"StatusInfoZQ", kSerial}, false},
        {{"StatusInfoZQ", kSerial, kQueue}, true},
        {{"StatusInfoZQ", kSerial, kQueue, "extra"}, true},
        {{"StatusInfoZQ", "", kQueue}, false},
        {{"StatusInfoZQ", "../../../tmp/x", kQueue}, false},
        {{"StatusInfoZQ", std::string(room, 'S'), kQueue}, true},
        {{"StatusInfoZQ", std::string(room + 1, 'S'), kQueue}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArgumentsUsable(c.arguments), c.usable)
            << c.arguments.size() << " arguments, serial of "
            << (c.arguments.size() > 1 ? c.arguments[1].size() : 0) << " characters";
    }
}

// ---- the UTIL request, held for the window's life

TEST_F(DelegateTest, TheWindowHoldsItsUtilRequestForItsWholeLife) {
    const std::string util = std::string("ZQ_") + kSerial + "_UTIL";
    struct Case {
        const char* what;
        bool leftBehind;  // a UTIL file of a window that was killed is there
        bool quits;       // false: the window is killed (its lock goes, its file stays)
    } const cases[] = {
        {"quits", false, true},
        {"killed", false, false},
        {"quits after one was killed", true, true},
        {"killed after one was killed", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cache_);
        if (c.leftBehind) {
            CacheFolder::CheckAndMake_CacheFolder();
            ASSERT_TRUE(CreateRequestFile(CacheFolder::Request::Util, kSerial));
            ASSERT_FALSE(CacheFolder::RequestFileHeld(util));
        }
        AppDelegate& delegate = Launch();
        EXPECT_TRUE(CacheFolder::RequestFileHeld(util));
        Poll();
        EXPECT_TRUE(CacheFolder::RequestFileHeld(util));
        if (c.quits) delegate.applicationWillTerminate();
        delegate_.reset();  // the process ends
        EXPECT_EQ(fs::exists(cache_ / util), !c.quits);
        EXPECT_FALSE(CacheFolder::RequestFileHeld(util));
    }
}

TEST_F(DelegateTest, AUtilRequestRemovedOrReplacedIsPutBackOnTheNextPoll) {
    const std::string util = std::string("ZQ_") + kSerial + "_UTIL";
    AppDelegate& delegate = Launch();
    // Someone took it for a dead window's, and removed it.
    fs::remove(cache_ / util);
    Poll();
    EXPECT_TRUE(CacheFolder::RequestFileHeld(util));
    // Or put another file in its place.
    fs::remove(cache_ / util);
    std::ofstream(cache_ / util).close();
    ASSERT_FALSE(CacheFolder::RequestFileHeld(util));
    Poll();
    EXPECT_TRUE(CacheFolder::RequestFileHeld(util));
    EXPECT_TRUE(delegate.requestsInPlace());

    // A window removes only its own request: not one that replaced it.
    fs::remove(cache_ / util);
    std::ofstream(cache_ / util).close();
    delegate.applicationWillTerminate();
    EXPECT_TRUE(fs::exists(cache_ / util));
}

}  // namespace
}  // namespace statusinfo::testing
