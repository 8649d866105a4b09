// The job's option values and the queue's PPD defaults through the filter's
// lookups, without running the filter: the input is the options argument
// CUPS gives the filter (argv[5]), and after its first NUL byte, if there is
// one, the text of the queue's PPD (without a NUL, the queue has no PPD, as
// when $PPD is unset). A job object takes every setting the filter reads
// from them, in the filter's order, and writes its option packets to a null
// sink; the pictures and planes that job_options_fuzz also runs are left
// out, which makes this thousands of times faster.
//
// Beyond the sanitizers, the target checks the settings the rest of the
// job relies on: a known resolution, a media row of the model's table, a
// sharpen amount of the table, gamma factors that are never negative, and a
// two-picture layout only on media that holds two pictures.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cups/cups.h>

#include "FuzzSupport.h"
#include "JobOptions.h"
#include "PhotoPrinterDeviceZQ.h"

namespace {

constexpr const char* kJobId = "7";

bool KnownMediaCode(int32_t code) {
    for (const MediaInfo* row = gMediaInfo_ZQ; row->mediaCode != -1; ++row)
        if (row->mediaCode == code) return true;
    return false;
}

bool KnownSharpness(int32_t amount) {
    static constexpr int32_t kAmounts[] = {-1000, -500, 0, 650, 700, 750, 800, 850, 900, 950, 1000};
    for (const int32_t known : kAmounts)
        if (amount == known) return true;
    return false;
}

void CheckSettings(DeviceEntry_ZQ& entry) {
    const bool resolutionKnown = (entry.resolutionMode == 0 && entry.yResolution == 300) ||
                                 (entry.resolutionMode == 1 && entry.yResolution == 600) ||
                                 (entry.resolutionMode == 2 && entry.yResolution == 600);
    if (!resolutionKnown) fuzzsupport::Fail("resolution");
    const DeviceMediaBufferInfo& media = entry.mediaInfo;
    if (!KnownMediaCode(media.mediaCode)) fuzzsupport::Fail("media row outside the table");
    if (media.yDpi != entry.yResolution || media.printWidth <= 0 || media.printLength <= 0 ||
        media.pictureWidth <= 0 || media.pictureLength <= 0)
        fuzzsupport::Fail("media geometry");
    if (!KnownSharpness(entry.sharpness)) fuzzsupport::Fail("sharpen amount outside the table");
    for (const int32_t factor : entry.gamma)
        if (factor < 0) fuzzsupport::Fail("negative gamma factor");

    // The page loop fills a print with layoutCount pictures; the print's
    // media must have a place for each.
    const int layoutCount = entry.GetMultiLayoutNum(kJobId);
    if (layoutCount != 1 && layoutCount != 2) fuzzsupport::Fail("layout count");
    if (layoutCount == 2) {
        const DeviceMediaBufferInfo multi = entry.GetMultiMediaInfo(&entry.mediaInfo, 2);
        if (multi.pictureCount != 2 || multi.layoutCount != 2) fuzzsupport::Fail("two-up layout on one-up media");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The backend's per-job printer file, which tells the filter the loaded
    // paper, so that two-picture layouts are chosen.
    const std::string cache = fuzzsupport::TempFolder() + "/cache";
    ::mkdir(cache.c_str(), 0700);
    ::setenv("ZQ_CACHE_FOLDER", cache.c_str(), 1);
    const std::string jobFile = "[PRINTER_INFO]\nMEDIA_SIZE=\"PC_6x8\"\n";
    fuzzsupport::WriteTempFile(std::string("cache/Print_") + kJobId + ".log",
                               reinterpret_cast<const uint8_t*>(jobFile.data()), jobFile.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The options are a C string, as on the filter's command line.
    const size_t optionsLength = ::strnlen(reinterpret_cast<const char*>(data), size);
    const std::string optionsText(reinterpret_cast<const char*>(data), optionsLength);

    ppdfile_s* ppd = nullptr;
    if (optionsLength < size) {
        static fuzzsupport::MemoryFile ppdFile("ppd");
        ppdFile.Set(data + optionsLength + 1, size - optionsLength - 1);
        ppd = wrappedPpdOpenFile(ppdFile.Path().c_str());
    }

    cups_option_t* options = nullptr;
    const int optionCount = cupsParseOptions(optionsText.c_str(), 0, &options);
    {
        DeviceEntry_ZQ entry(fuzzsupport::NullSink());
        // The filter's order (RunFilter), then the packets of a print.
        entry.SendSysTime();
        entry.SetResolution(optionCount, options, ppd);
        if (!entry.SetMediaSize(optionCount, options, ppd)) fuzzsupport::Fail("no media for the job");
        entry.SetBorder(optionCount, options, ppd);
        entry.SetICM(optionCount, options, ppd);
        entry.SetSharpness(optionCount, options, ppd);
        entry.SetGamma(optionCount, options, ppd);
        entry.SetIntensity(optionCount, options, ppd);
        entry.SetContrast(optionCount, options, ppd);
        entry.SetSaturation(optionCount, options, ppd);
        entry.SetColorAdjustment(optionCount, options, ppd);
        // The profile path is only looked up: opening a path the options
        // name is the filter's business, not this lookup's.
        const char* profile = entry.GetICCProfile(optionCount, options, ppd, kJobId);
        if (profile == nullptr) fuzzsupport::Fail("no colour profile");
        entry.SetICCProfile(profile);
        entry.SetPaperRotate(optionCount, options, ppd);
        CheckSettings(entry);

        entry.SendCutterMode(optionCount, options, ppd);
        entry.SendOvercoatFinish(optionCount, options, ppd);
        entry.SendPrintRetry(optionCount, options, ppd);
        entry.SendPrintSpeed(optionCount, options, ppd);
        entry.SendDecurl(optionCount, options, ppd);
    }
    cupsFreeOptions(optionCount, options);
    wrappedPpdClose(ppd);
    return 0;
}
