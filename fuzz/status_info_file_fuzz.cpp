// The status window's reading of the printer information file
// "ZQ_<serial>.log", which the daemon writes into the world-writable cache
// folder: the input is the file's content. The controller reads it from a
// private cache folder through its real file hooks (only the pause before a
// retry is taken out) and runs two polls, so that values kept from one file
// to the next are exercised too.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "AppDelegate.h"
#include "CacheFolder.h"
#include "FuzzSupport.h"
#include "StatusView.h"

namespace {

constexpr const char* kSerial = "FUZZ01";

class NullView : public statusinfo::StatusView {
public:
    void SetWindowTitle(const std::string&) override {}
    void SetIconImage() override {}
    void SetLevelRange(double, double) override {}
    void SetStaticTexts(const statusinfo::StaticTexts&) override {}
    void ClearFields() override {}
    void StartPollTimer() override {}
    void ActivateApplication() override {}
    void Terminate() override {}
    void UpdateUI(const statusinfo::WindowContents&) override {}
};

std::string gFileName;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string cache = fuzzsupport::TempFolder() + "/cache";
    ::mkdir(cache.c_str(), 0700);
    ::setenv("ZQ_CACHE_FOLDER", cache.c_str(), 1);
    gFileName = "cache/" + CacheFolder::InformationFileName(kSerial);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::WriteTempFile(gFileName, data, size);

    statusinfo::AppDelegate::Hooks hooks = statusinfo::AppDelegate::DefaultHooks();
    hooks.pauseBeforeRetry = [] {};
    statusinfo::AppDelegate delegate({"StatusInfoZQ", kSerial, "ZQ"}, hooks);
    NullView view;
    delegate.applicationWillFinishLaunching(view);
    delegate.repeateMethod(std::nullopt);
    delegate.repeateMethod(std::nullopt);
    return 0;
}
