// A status window controller on a temporary cache folder, with a view that
// records what it is told. Texts come back as "[key]", so that tests see
// which key was chosen.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "TempDir.h"

namespace statusinfo::testing {

inline constexpr const char* kSerial = "AB%2012345";
inline constexpr const char* kQueue = "ZQ_AB_12345";

inline std::string Reading(const std::string& key) { return "[" + key + "]"; }

struct RecordingView : StatusView {
    std::vector<std::string> calls;  // in order
    std::string title;
    double levelMinimum = -1, levelMaximum = -1;
    StaticTexts texts;
    std::vector<WindowContents> shown;
    bool timerRunning = false;
    int terminations = 0;

    void SetWindowTitle(const std::string& t) override { calls.push_back("title"), title = t; }
    void SetIconImage() override { calls.push_back("icons"); }
    void SetLevelRange(double minimum, double maximum) override {
        calls.push_back("range"), levelMinimum = minimum, levelMaximum = maximum;
    }
    void SetStaticTexts(const StaticTexts& t) override { calls.push_back("texts"), texts = t; }
    void ClearFields() override { calls.push_back("clear"); }
    void StartPollTimer() override { calls.push_back("timer"), timerRunning = true; }
    void ActivateApplication() override { calls.push_back("activate"); }
    void Terminate() override { calls.push_back("terminate"), ++terminations; }
    void UpdateUI(const WindowContents& contents) override { calls.push_back("update"), shown.push_back(contents); }

    const WindowContents& last() const { return shown.back(); }
};

// A launched controller for kSerial and kQueue, reading from a cache folder
// of its own (ZQ_CACHE_FOLDER).
class DelegateTest : public ::testing::Test {
protected:
    DelegateTest() : cache_(temp_.path() / "Kestrad" / "ZQ") {
        setenv("ZQ_CACHE_FOLDER", cache_.c_str(), 1);
    }
    ~DelegateTest() override { unsetenv("ZQ_CACHE_FOLDER"); }

    AppDelegate::Hooks Hooks() {
        AppDelegate::Hooks hooks = AppDelegate::DefaultHooks();
        hooks.localizedString = Reading;
        hooks.pauseBeforeRetry = [this] {
            ++pauses_;
            if (onPause_) onPause_();
        };
        hooks.now = [this] { return now_ ? *now_ : Clock::now(); };
        return hooks;
    }
    AppDelegate& Launch() {
        delegate_.emplace(std::vector<std::string>{"StatusInfoZQ", kSerial, kQueue}, Hooks());
        delegate_->applicationWillFinishLaunching(view_);
        return *delegate_;
    }

    std::filesystem::path InformationFile() const { return cache_ / (std::string("ZQ_") + kSerial + ".log"); }
    // Writes the information file as the daemon would (bytes as given).
    void WriteInformation(const std::string& text) const {
        std::filesystem::create_directories(cache_);
        std::ofstream(InformationFile(), std::ios::binary | std::ios::trunc) << text;
    }
    // Dates the information file as if the daemon had last written it then.
    void SetInformationWritten(Clock::time_point when) const {
        const auto since = when.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {seconds.count(), static_cast<long>((since - seconds) / std::chrono::nanoseconds(1))}};
        ASSERT_EQ(::utimensat(AT_FDCWD, InformationFile().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    void WriteFixture(const std::string& name) const {
        std::ifstream in(std::string(ZQ_STATUSINFO_FIXTURES) + "/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        WriteInformation(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // One poll with the window's queue among the printers.
    const WindowContents& Poll() {
        delegate_->repeateMethod(std::vector<std::string>{"Office", kQueue});
        return view_.last();
    }

    testsupport::TempDir temp_;
    std::filesystem::path cache_;
    RecordingView view_;
    std::optional<AppDelegate> delegate_;
    int pauses_ = 0;
    std::function<void()> onPause_;
    std::optional<Clock::time_point> now_;  // the real time when none
};

}  // namespace statusinfo::testing
