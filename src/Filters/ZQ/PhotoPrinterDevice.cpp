/*
 * Turns the job's options and PPD defaults into settings, copies them into the image buffer before
 * each page is processed, and writes every packet of the job to one output stream. All writes go
 * through WriteOutput, which remembers the first failure in outputError_ and writes nothing after
 * it. A print goes out as the MULTICUT packet, the three plane packets from the image buffer, and
 * a START packet only when every plane was written. The planes are cleared only after a print
 * succeeds. SetResolution rescales mediaInfo itself, so the vertical resolution and the geometry
 * stay in step.
 */
#include "PhotoPrinterDevice.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "PrinterInfoFile.h"

namespace {

// A missing keyword comes back as null, which never matches, so strcmp is never handed null.
bool Equals(const char* value, const char* expected) { return value != nullptr && std::strcmp(value, expected) == 0; }

// An option's number times factor, saturated to 32 bits: absurd values then
// stay absurd (and are refused by the image operations) instead of wrapping.
int32_t Scaled(int value, double factor) {
    // The negated comparisons also send NaN to INT32_MIN. Example: Scaled(-2000000000, 10) is
    // -2e10 and gives INT32_MIN, while Scaled(7, 2.5) gives 17 and -17.5 gives -17.
    const double scaled = static_cast<double>(value) * factor;
    if (!(scaled > INT32_MIN)) return INT32_MIN;
    if (!(scaled < INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(scaled);  // truncated toward zero
}

// Reads an all-channels keyword, else one keyword per channel. conv turns a
// value into the stored setting; channels without any value get fallback.
template <typename Convert>
void SetPerChannel(int32_t (&target)[3], const char* all, const char* const (&perChannel)[3], int32_t fallback,
                   int optionCount, cups_option_t* options, ppdfile_s* ppd, Convert conv) {
    // The all-channels keyword wins over the per-channel ones. Text that is not a number reads as
    // 0 through atoi and is still converted.
    if (const char* value = _GetCupsValue(all, optionCount, options, ppd)) {
        const int32_t converted = conv(std::atoi(value));
        for (auto& channel : target) channel = converted;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        const char* value = _GetCupsValue(perChannel[i], optionCount, options, ppd);
        // The fallback is stored as it is and is not passed through conv.
        target[i] = value != nullptr ? conv(std::atoi(value)) : fallback;
    }
}

}  // namespace

DeviceEntry::DeviceEntry(FILE* output) : output_(output) {}

DeviceEntry::~DeviceEntry() { FreeMediaBuffer(); }

// Default for models whose pages are never turned: rotate is false whatever the options say.
void DeviceEntry::SetPaperRotate(int, cups_option_t*, ppdfile_s*) { rotate = false; }

int DeviceEntry::GetRemainHalf(const char*) { return 0; }

// ---------------------------------------------------------------- output

bool DeviceEntry::WriteOutput(const void* data, size_t length) {
    // The error is sticky, so the stream never continues past a packet that was lost or cut short.
    if (outputError_ != 0) return false;
    // errno is cleared first, so a short write that sets no errno is recorded as EIO rather than
    // as a stale error.
    errno = 0;
    if (std::fwrite(data, 1, length, output_) == length) return true;
    outputError_ = errno != 0 ? errno : EIO;
    return false;
}

int DeviceEntry::DeviceIO(DeviceCmd* cmd) {
    // Always returns 0. A failed write shows only through OutputError. A command with no buffer or
    // a length of 0 or less writes nothing.
    if (cmd->buffer != nullptr && cmd->length > 0) WriteOutput(cmd->buffer, static_cast<size_t>(cmd->length));
    return 0;
}

bool DeviceEntry::SetCommand(char* data, unsigned long length) {
    if (data == nullptr || length == 0) return false;
    // A plane that did not reach the backend must not be followed by the
    // rest of the print, so a failed write is reported.
    return WriteOutput(data, length);
}

int DeviceEntry::Write(const void* data, int length) {
    if (data != nullptr && length > 0) WriteOutput(data, static_cast<size_t>(length));
    return 0;
}

void DeviceEntry::SendNumberPacket(const char* name, const char* param, long value) {
    char payload[32];
    // Example: a value of 120 gives "00000120" and n = 8. The packet length is whatever snprintf
    // produced, so longer numbers give longer payloads.
    const int n = std::snprintf(payload, sizeof payload, "%08ld", value);
    DeviceCmd cmd(name, param, n, payload);
    DeviceIO(&cmd);
    cmd.Free();
}

// ---------------------------------------------------------------- geometry and pictures

int DeviceEntry::UpdateMediaInfo(DeviceMediaBufferInfo& info) {
    // Any other resolution is refused with 3, and info is left untouched.
    if (yResolution != 300 && yResolution != 600) return 3;
    if (info.mediaCode == -1) return 0;
    // Guards the divisions below.
    if (info.baseDpi <= 0) return 3;  // not a table row: nothing to scale by
    const int32_t yDpi = static_cast<int32_t>(yResolution);
    info.xDpi = 300;
    info.yDpi = yDpi;
    // The across direction is always 300 dpi and the along direction follows yResolution. Example:
    // lengthDots 1240 at baseDpi 300 and yDpi 600 gives printLength 2480, while widthDots 1844
    // gives printWidth 1844. Integer division truncates.
    info.printWidth = info.widthDots * 300 / info.baseDpi;
    info.printLength = yDpi * info.lengthDots / info.baseDpi;
    info.headWidth = GetHeadWidth();
    info.pictureWidth = info.pictureWidthDots * 300 / info.baseDpi;
    info.pictureLength = yDpi * info.pictureLengthDots / info.baseDpi;
    info.gapLength = yDpi * info.gapDots / info.baseDpi;
    info.layoutCount = info.pictureCount;
    return 0;
}

int DeviceEntry::AllocMediaBuffer() { return imageBuffer.Alloc(mediaInfo); }

int DeviceEntry::FreeMediaBuffer() { return imageBuffer.Free(); }

_tagBITMAPHANDLE* DeviceEntry::MakeImageData(char* pageImage, long width, long height, int slot) {
    // A two-inch cut requested on media without one refuses the page. The Alloc call also
    // refreshes the buffer's copy of mediaInfo, which CoverPrintArea and ShrinkIntoFrame read.
    if ((cutMode == 120 && mediaInfo.twoInchCut == 0) || imageBuffer.Alloc(mediaInfo) != 0) {
        std::free(pageImage);  // the page image is ours from the call on
        return nullptr;
    }
    // These settings are copied on every page. The buffer's own defaults (border on, icm off)
    // differ from this class's (border off, icm on), so these copies are what decide.
    imageBuffer.yResolution = yResolution;
    imageBuffer.resolutionMode = resolutionMode;
    imageBuffer.rotate = rotate;
    imageBuffer.coverScale = coverScale;
    imageBuffer.border = border;
    imageBuffer.icm = icm;
    imageBuffer.sharpness = sharpness;
    imageBuffer.colorAdjustment = colorAdjustment;
    std::memcpy(imageBuffer.gamma, gamma, sizeof gamma);
    std::memcpy(imageBuffer.brightness, brightness, sizeof brightness);
    std::memcpy(imageBuffer.contrast, contrast, sizeof contrast);
    imageBuffer.saturation = saturation;
    imageBuffer.iccProfile = iccProfile;
    // The caller owns the returned record. Null comes only from the refusal above.
    return imageBuffer.ColorProcess(pageImage, width, height, slot);
}

void DeviceEntry::SetImageData(int slot, _tagBITMAPHANDLE* bitmap) { imageBuffer.SetImageData(slot, bitmap); }

int DeviceEntry::Send(DeviceMediaBufferInfo* info) { return imageBuffer.Send(this, info); }

int DeviceEntry::Clear() { return imageBuffer.Clear(); }

// ---------------------------------------------------------------- packets of a print

bool DeviceEntry::SendMediaSize(DeviceMediaBufferInfo* info) {
    SendNumberPacket("IMAGE", "MULTICUT", info->multiCut);
    return true;
}

bool DeviceEntry::SendImageData(int count) {
    // The copy keeps mediaInfo unchanged. Two or more pictures use the model's multi-layout
    // geometry.
    DeviceMediaBufferInfo info = count >= 2 ? GetMultiMediaInfo(&mediaInfo, count) : mediaInfo;
    const bool ok = PrintImageData(&info);
    // On failure the planes stay until SetImageData frees and replaces them.
    if (ok) imageBuffer.Clear();
    return ok;
}

bool DeviceEntry::PrintImageData(DeviceMediaBufferInfo* info) {
    SendMediaSize(info);
    // Send stops at the first failed plane write, so START follows only a complete set of planes.
    const int r = imageBuffer.Send(this, info);
    if (r == 0) {
        DeviceCmd start("CNTRL", "START", -1, nullptr);
        DeviceIO(&start);
        start.Free();
    }
    return r == 0;
}

bool DeviceEntry::SendCutterMode(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    // Both the option and the media must allow the cut. The value 120 matches the cutMode check in
    // MakeImageData.
    const bool cut = Equals(_GetCupsValue("Kgp2InchCut", optionCount, options, ppd), "Enable") && mediaInfo.twoInchCut != 0;
    SendNumberPacket("CNTRL", "CUTTER", cut ? 120 : 0);
    return true;
}

bool DeviceEntry::SendOvercoatFinish(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    double firmware = 0;
    // Without the firmware version no overcoat packet is sent. A missing or unknown finish gives
    // code 0. The packet carries the value the model stored in overcoatInfo.
    if (_GetFirmwVersion(0, &firmware) != 0) return false;
    const char* finish = _GetCupsValue("KgpOvercoatFinish", optionCount, options, ppd);
    unsigned long code = 0;
    if (Equals(finish, "Matte")) code = 1;
    else if (Equals(finish, "FineMatte")) code = 21;
    else if (Equals(finish, "Luster")) code = 22;
    if (SetOvercoatFinish(code, firmware) != 0) return false;
    SendNumberPacket("CNTRL", "OVERCOAT", overcoatInfo.commandValue);
    return true;
}

bool DeviceEntry::SendPrintRetry(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    // Retry stays on unless the option is exactly "Disable", including when the option is missing.
    const bool disabled = Equals(_GetCupsValue("KgpPrintRetry", optionCount, options, ppd), "Disable");
    SendNumberPacket("CNTRL", "BUFFCNTRL", disabled ? 0 : 1);
    return true;
}

bool DeviceEntry::SendPrintSpeed(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    // Compare the resolution before the next lookup, which may reuse its text.
    const bool fastCapable = Equals(_GetCupsValue("Resolution", optionCount, options, ppd), "300x600dpi");
    long speed = 0;
    // Only 300x600dpi has a speed choice: 30 when enabled, else 10. Every other resolution sends
    // 0.
    if (fastCapable) speed = Equals(_GetCupsValue("KgpPrintSpeed", optionCount, options, ppd), "Enable") ? 30 : 10;
    SendNumberPacket("CNTRL", "PRINTSPEED", speed);
    return true;
}

bool DeviceEntry::SendDecurl(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    if (!isSupportDecurl()) return false;
    const char* decurl = _GetCupsValue("KgpDecurl", optionCount, options, ppd);
    // Any value other than Enable or Disable, including a missing option, gives 2. For example, 2
    // produces the 12-character payload "020000000000".
    const int value = Equals(decurl, "Enable") ? 1 : Equals(decurl, "Disable") ? 0 : 2;
    char payload[32];
    const int n = std::snprintf(payload, sizeof payload, "%02d0000000000", value);
    DeviceCmd cmd("CNTRL", "DECURL", n, payload);
    DeviceIO(&cmd);
    cmd.Free();
    return true;
}

bool DeviceEntry::SendSysTime() {
    if (!isSupportSysTime()) return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char payload[32];
    // The 14 digits fill payload[0..13]. snprintf's terminator at index 14 is replaced by 0x0D,
    // and the length of 16 covers the 0x0D and the closing 0x00.
    std::snprintf(payload, sizeof payload, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    payload[14] = 0x0D;
    payload[15] = 0x00;
    DeviceCmd cmd("CNTRL", "SET_SYS_TIME", 16, payload);
    DeviceIO(&cmd);
    cmd.Free();
    return true;
}

// ---------------------------------------------------------------- job settings

bool DeviceEntry::SetResolution(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    const char* value = _GetCupsValue("Resolution", optionCount, options, ppd);
    // Any other value, including a missing one, falls back to 300x300.
    if (Equals(value, "300x600dpi")) {
        resolutionMode = 1;
        yResolution = 600;
    } else if (Equals(value, "600x600dpi")) {
        resolutionMode = 2;
        yResolution = 600;
    } else {
        resolutionMode = 0;
        yResolution = 300;
    }
    // Rescales mediaInfo to the new vertical resolution. This returns false when mediaInfo has no
    // baseDpi to scale by.
    return UpdateMediaInfo(mediaInfo) == 0;
}

void DeviceEntry::SetBorder(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    border = Equals(_GetCupsValue("KgpBorder", optionCount, options, ppd), "Enable");
}

void DeviceEntry::SetICM(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    // Colour matching stays on unless the option is exactly "None", so a missing option leaves it
    // on.
    icm = !Equals(_GetCupsValue("KgpICM", optionCount, options, ppd), "None");
}

void DeviceEntry::SetSharpness(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    // User steps -2..8 to the sharpen filter's amount.
    static constexpr int32_t kAmounts[] = {-1000, -500, 0, 650, 700, 750, 800, 850, 900, 950, 1000};
    sharpness = 0;
    if (const char* value = _GetCupsValue("KgpSharpness", optionCount, options, ppd)) {
        const int step = std::atoi(value);
        if (step >= -2 && step <= 8) sharpness = kAmounts[step + 2];
    }
}

void DeviceEntry::SetGamma(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    static constexpr const char* kChannels[3] = {"KgpGammaR", "KgpGammaG", "KgpGammaB"};
    SetPerChannel(gamma, "KgpGamma", kChannels, 100, optionCount, options, ppd,
                  [](int g) { return Scaled(1, std::pow(2.0, g / 100.0) * 100.0); });
}

void DeviceEntry::SetIntensity(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    static constexpr const char* kChannels[3] = {"KgpBrightnessR", "KgpBrightnessG", "KgpBrightnessB"};
    // Each step is doubled: 25 becomes 50.
    SetPerChannel(brightness, "KgpBrightness", kChannels, 0, optionCount, options, ppd,
                  [](int v) { return Scaled(v, 2); });
}

void DeviceEntry::SetContrast(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    static constexpr const char* kChannels[3] = {"KgpContrastR", "KgpContrastG", "KgpContrastB"};
    // Each step is multiplied by ten: 5 becomes 50.
    SetPerChannel(contrast, "KgpContrast", kChannels, 0, optionCount, options, ppd,
                  [](int v) { return Scaled(v, 10); });
}

void DeviceEntry::SetSaturation(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    const char* value = _GetCupsValue("KgpChroma", optionCount, options, ppd);
    // A missing option leaves saturation at 0.
    saturation = value != nullptr ? Scaled(std::atoi(value), 10) : 0;
}

void DeviceEntry::SetColorAdjustment(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    // When this is off, ColorProcess uses neutral curves and a saturation of 0, whatever the other
    // settings say.
    colorAdjustment = Equals(_GetCupsValue("KgpColorAdjustment", optionCount, options, ppd), "Enable");
}

const char* DeviceEntry::GetICCProfile(int optionCount, cups_option_t* options, ppdfile_s* ppd, const char* jobId) {
    // An explicit profile path in the options wins over the model's own.
    if (const char* path = _GetCupsValue("KgpICCProfile", optionCount, options, ppd)) return path;
    return GetPrinterICCProfile(jobId);
}

void DeviceEntry::SetICCProfile(const char* path) {
    // Null keeps the previous profile. An empty profile makes ColorProcess skip colour matching.
    if (path != nullptr) iccProfile = path;
}
