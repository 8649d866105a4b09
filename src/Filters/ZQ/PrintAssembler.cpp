#include "PrintAssembler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "KstImgLib.h"

namespace {

// A profile path comes from the job's options, which any user sets: only a
// plain file that can be read is used, and a FIFO named there must not hold
// the filter (and the queue behind it) in open() for ever.
bool IsReadablePlainFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return plain;
}

}  // namespace

void ApplyJobSettings(DeviceEntry& entry, int optionCount, cups_option_t* options, ppdfile_s* ppd,
                      const char* jobId) {
    entry.SendSysTime();
    entry.SetResolution(optionCount, options, ppd);
    entry.SetMediaSize(optionCount, options, ppd);  // writes the job's first packet
    entry.SetBorder(optionCount, options, ppd);
    entry.SetICM(optionCount, options, ppd);
    entry.SetSharpness(optionCount, options, ppd);
    entry.SetGamma(optionCount, options, ppd);
    entry.SetIntensity(optionCount, options, ppd);
    entry.SetContrast(optionCount, options, ppd);
    entry.SetSaturation(optionCount, options, ppd);
    entry.SetColorAdjustment(optionCount, options, ppd);

    const char* matching = cupsGetOption("AP_ColorMatchingMode", optionCount, options);
    if (matching != nullptr && std::string_view(matching) == "AP_ApplicationColorMatching") entry.icm = false;
    if (entry.icm) {
        const char* profile = entry.GetICCProfile(optionCount, options, ppd, jobId);
        if (profile != nullptr && IsReadablePlainFile(profile)) entry.SetICCProfile(profile);
    }

    entry.SetPaperRotate(optionCount, options, ppd);
}

PrintAssembler::PrintAssembler(DeviceEntry& entry, int optionCount, cups_option_t* options, ppdfile_s* ppd,
                               int layoutCount, bool oddRemainder, const volatile sig_atomic_t* stop)
    : entry_(entry),
      optionCount_(optionCount),
      options_(options),
      ppd_(ppd),
      layoutCount_(layoutCount),
      oddRemainder_(oddRemainder),
      stop_(stop) {}

void PrintAssembler::SendPrint(int count) {
    entry_.SendCutterMode(optionCount_, options_, ppd_);
    entry_.SendOvercoatFinish(optionCount_, options_, ppd_);
    entry_.SendPrintRetry(optionCount_, options_, ppd_);
    entry_.SendPrintSpeed(optionCount_, options_, ppd_);
    entry_.SendDecurl(optionCount_, options_, ppd_);
    entry_.SendImageData(count);
}

bool PrintAssembler::AddPage(uint8_t* pageImage, uint32_t width, uint32_t height, unsigned copies) {
    _tagBITMAPHANDLE* picture = entry_.MakeImageData(reinterpret_cast<char*>(pageImage), width, height, pending_);
    // A cancelled job stops between copies too, not only between pages.
    for (unsigned copy = 0; copy < copies && !Stopped() && entry_.OutputError() == 0; ++copy) {
        // A printer with half a sheet left gets the job's first picture alone.
        const int threshold = copy == 0 && pages_ == 0 && oddRemainder_ ? 1 : layoutCount_;
        entry_.SetImageData(pending_, picture);
        ++pending_;
        if (pending_ >= threshold) {
            SendPrint(threshold);
            pending_ = 0;
        }
    }
    if (picture != nullptr) {
        IL_FreeBitmap(picture);
        delete picture;
    }
    ++pages_;
    return entry_.OutputError() == 0;
}

void PrintAssembler::Finish() {
    // The pictures of the last, half-filled print; also those placed before
    // a refused page, so that every good page of the job is printed.
    if (pending_ > 0 && !Stopped() && entry_.OutputError() == 0) SendPrint(pending_);
    pending_ = 0;
}
