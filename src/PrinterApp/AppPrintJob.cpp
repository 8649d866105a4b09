/*
 * Runs an app job through the filter's ZQ device entry and print assembler. The constructor turns
 * the plan's options into a CUPS option array, applies them to an AppDeviceEntry, and builds the
 * assembler over that entry and array. Each page goes through StartPage, then WriteLine once per
 * line, then EndPage. WriteLine and EndPage act only after a StartPage that returned "", and
 * Finish emits the last sheet.
 */
#include "AppPrintJob.h"

#include <cstdlib>
#include <utility>

#include "PhotoPrinterDeviceZQ.h"
#include "PrintAssembler.h"

namespace printerapp {

namespace {

// The filter's ZQ, told by the app what the CUPS driver learns from the
// per-job printer file: how many pictures share a sheet. Its colour profile
// is the app's own copy.
class AppDeviceEntry : public DeviceEntry_ZQ {
public:
    AppDeviceEntry(FILE* output, int layoutCount, std::string profile)
        : DeviceEntry_ZQ(output), layoutCount_(layoutCount), profile_(std::move(profile)) {}

    // Gives layoutCount_ pictures per sheet only while twoUp is set; otherwise one.
    int GetMultiLayoutNum(const char*) override { return twoUp ? layoutCount_ : 1; }
    const char* GetPrinterICCProfile(const char*) override { return profile_.c_str(); }

private:
    int layoutCount_;
    std::string profile_;
};

// Job IDs name per-job files only in the CUPS driver; none is read here.
constexpr const char* kNoJobFile = "";

}  // namespace

AppPrintJob::AppPrintJob(const JobPlan& plan, FILE* output, std::string profile, const volatile sig_atomic_t* stop)
    : plan_(plan), output_(output) {
    for (const auto& [name, value] : plan_.options)
        optionCount_ = cupsAddOption(name.c_str(), value.c_str(), optionCount_, &options_);
    auto entry = std::make_unique<AppDeviceEntry>(output, plan_.layoutCount, std::move(profile));
    ApplyJobSettings(*entry, optionCount_, options_, nullptr, kNoJobFile);
    // Read after ApplyJobSettings, so it reflects whatever those settings changed in the entry.
    const int layoutCount = entry->GetMultiLayoutNum(kNoJobFile);
    entry_ = std::move(entry);
    prints_ = std::make_unique<PrintAssembler>(*entry_, optionCount_, options_, nullptr, layoutCount, false, stop);
}

// Tears down in the reverse of construction: the assembler, built over the entry and the option
// array, goes before either, and the array is freed last.
AppPrintJob::~AppPrintJob() {
    page_.reset();
    prints_.reset();
    entry_.reset();
    cupsFreeOptions(optionCount_, options_);
}

std::string AppPrintJob::StartPage(const cups_page_header2_t& client, PageScaling scaling) {
    // Dropped first, so a refused page leaves no normalizer: WriteLine then ignores lines and
    // EndPage returns false.
    page_.reset();
    std::string refusal = PageNormalizer::Refusal(client);
    if (!refusal.empty()) return refusal;
    PageTarget target;
    target.width = plan_.pageWidth;
    target.height = plan_.pageHeight;
    target.scaling = scaling;
    target.xDpi = plan_.xDpi;
    target.yDpi = plan_.yDpi;
    page_ = std::make_unique<PageNormalizer>(client, target);
    return {};
}

void AppPrintJob::WriteLine(uint32_t y, const uint8_t* line) {
    if (page_ != nullptr) page_->AddLine(y, line);
}

bool AppPrintJob::EndPage() {
    if (page_ == nullptr) return false;
    uint8_t* image = page_->TakeImage();
    page_.reset();
    if (image == nullptr) return false;
    return prints_->AddPage(image, plan_.pageWidth, plan_.pageHeight, 1);
}

void AppPrintJob::Finish() {
    prints_->Finish();
    // Pushes stdio's buffer out before the caller looks at the output.
    if (output_ != nullptr) std::fflush(output_);
}

int AppPrintJob::Pages() const { return prints_->PagesAdded(); }

int AppPrintJob::OutputError() const { return entry_->OutputError(); }

}  // namespace printerapp
