#include "CacheFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "InstalledPaths.h"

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

}  // namespace
