#include "PhotoPrinterDeviceZQ.h"

#include <cstring>

#include "InstalledPaths.h"
#include "PrinterInfoFile.h"

// clang-format off
const MediaInfo gMediaInfo_ZQ[] = {
    // code multiCut  width length dpi widthDots lengthDots borderAcross borderAlong gap picW  picL  count 2inch firmware
    {  1,   1,        5.0,  3.5,  300, 1548,     1088,      60,          54,         0,  1548, 1088, 1,    0,    1.0},  // 5 x 3.5 in
    { 10,  29,        5.0,  5.0,  300, 1548,     1540,      60,          54,         0,  1548, 1540, 1,    0,    1.0},  // 5 x 5 in
    {  3,   2,        6.0,  4.0,  300, 1844,     1240,      60,          60,         0,  1844, 1240, 1,    1,    1.0},  // 6 x 4 in
    {  2,   3,        5.0,  7.0,  300, 1548,     2138,      60,          54,         0,  1548, 2138, 1,    0,    1.0},  // 5 x 7 in
    { 11,  27,        6.0,  6.0,  300, 1844,     1836,      60,          54,         0,  1844, 1836, 1,    0,    1.0},  // 6 x 6 in
    {  4,   4,        6.0,  8.0,  300, 1844,     2436,      60,          54,         0,  1844, 2436, 1,    1,    1.0},  // 6 x 8 in
    {  7,  22,        5.0,  3.5,  300, 1548,     2176,      60,          54,         0,  1548, 1088, 2,    0,    1.0},  // two 5 x 3.5 on 5 x 7
    {  6,  12,        6.0,  4.0,  300, 1844,     2498,      60,          60,        18,  1844, 1240, 2,    1,    1.0},  // two 6 x 4 on 6 x 8
    { -1,   0,        0.0,  0.0,    0,    0,        0,       0,           0,         0,     0,    0, 0,    0,    0.0},
};

const OverCoatInfo gOverCoatInfo_ZQ[] = {
    // finish command flag reserved firmware
    {   0,    0,     0,   0,       1.0},  // Glossy
    {   1,    1,     0,   0,       1.0},  // Matte
    {   2,    2,     0,   0,       1.0},
    {   3,    3,     0,   0,       1.0},
    {  21,   21,     0,   0,       1.2},  // FineMatte
    {  22,   22,     0,   0,       1.3},  // Luster
    { 101,  101,     1,   0,       1.2},
    { 121,  121,     1,   0,       1.2},
    { 122,  122,     1,   0,       1.3},
    {  -1,    0,     0,   0,       0.0},
};
// clang-format on

namespace {

struct PageSizeRow {
    const char* name;
    int mediaCode;
    bool twoUp;
};

// Page size names of the PPD to media rows. Sizes named short side first are
// the same media, turned (see SetPaperRotate).
constexpr PageSizeRow kPageSizes[] = {
    {"127x89mm", 1, false},    {"89x127mm", 1, false},    {"127x89mmx2", 1, true},  {"89x127mmx2", 1, true},
    {"127x127mm", 10, false},  {"127x178mm", 2, false},   {"153x102mm", 3, false},  {"102x153mm", 3, false},
    {"153x102mmx2", 3, true},  {"102x153mmx2", 3, true},  {"153x153mm", 11, false}, {"153x204mm", 4, false},
};
constexpr int kDefaultMediaCode = 3;  // 6 x 4 in

constexpr const char* kTurnedPageSizes[] = {"89x127mm", "89x127mmx2", "102x153mm", "102x153mmx2"};

}  // namespace

int DeviceEntry_ZQ::GetHeadWidth() { return kHeadWidth; }

bool DeviceEntry_ZQ::SetMediaSize(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    twoUp = false;
    double firmware = 0;
    if (_GetFirmwVersion(0, &firmware) != 0) return false;

    int code = kDefaultMediaCode;
    if (const char* size = _GetCupsValue("PageSize", optionCount, options, ppd)) {
        for (const auto& row : kPageSizes) {
            if (std::strcmp(size, row.name) == 0) {
                code = row.mediaCode;
                twoUp = row.twoUp;
                break;
            }
        }
    }
    if (SetMediaInfo(mediaInfo, code, firmware) != 0) return false;
    SendNumberPacket("IMAGE", "MULTICUT", mediaInfo.multiCut);
    return true;
}

int DeviceEntry_ZQ::SetMediaInfo(DeviceMediaBufferInfo& info, long mediaCode, double firmwareVersion) {
    const unsigned long code = static_cast<unsigned long>(mediaCode);
    if (!((code >= 1 && code <= 7) || (code >= 10 && code <= 13))) return 3;
    info.mediaCode = -1;
    for (const MediaInfo* row = gMediaInfo_ZQ; row->mediaCode != -1; ++row) {
        if (row->mediaCode != mediaCode) continue;
        if (firmwareVersion < row->minFirmware) return 3;
        static_cast<MediaInfo&>(info) = *row;
        return UpdateMediaInfo(info);
    }
    return 3;
}

DeviceMediaBufferInfo DeviceEntry_ZQ::GetMultiMediaInfo(DeviceMediaBufferInfo* info, int /*count*/) {
    double firmware = 0;
    (void)_GetFirmwVersion(0, &firmware);
    long code = info->mediaCode;
    if (twoUp) {
        if (code == 1) code = 7;
        else if (code == 3) code = 6;
    }
    DeviceMediaBufferInfo record{};
    (void)SetMediaInfo(record, code, firmware);
    return record;
}

int DeviceEntry_ZQ::GetMultiLayoutNum(const char* jobId) {
    char mediaSize[128] = {};
    _GetValuePrInfoFile("MEDIA_SIZE=", jobId, mediaSize, sizeof mediaSize);
    const bool reported = mediaSize[0] != '\0';
    return reported && twoUp && (mediaInfo.mediaCode == 1 || mediaInfo.mediaCode == 3) ? 2 : 1;
}

int DeviceEntry_ZQ::SetOvercoatFinish(unsigned long finishCode, double firmwareVersion) {
    overcoatInfo.finishCode = -1;
    for (const OverCoatInfo* row = gOverCoatInfo_ZQ; row->finishCode != -1; ++row) {
        if (static_cast<unsigned long>(row->finishCode) == finishCode && row->minFirmware <= firmwareVersion) {
            overcoatInfo = *row;
            return 0;
        }
    }
    return 3;
}

void DeviceEntry_ZQ::SetPaperRotate(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    rotate = false;
    double firmware = 0;
    if (_GetFirmwVersion(0, &firmware) != 0) return;
    const char* size = _GetCupsValue("PageSize", optionCount, options, ppd);
    if (size == nullptr) return;
    for (const char* turned : kTurnedPageSizes) {
        if (std::strcmp(size, turned) == 0) rotate = true;
    }
}

const char* DeviceEntry_ZQ::GetPrinterICCProfile(const char* /*jobId*/) { return InstalledPaths::kIccProfile; }

int DeviceEntry_ZQ::GetRemainHalf(const char* /*jobId*/) { return 0; }

bool DeviceEntry_ZQ::isSupportDecurl() { return false; }

bool DeviceEntry_ZQ::isSupportSysTime() { return false; }
