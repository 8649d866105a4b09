#include "PhotoPrinterDeviceZQ.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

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
    bool turned;   // named short side first: the same media, turned (see SetPaperRotate)
    bool nominal;  // the page is the paper's own size, not the print area
};

// Page size names of the PPD to media rows.
constexpr PageSizeRow kPageSizes[] = {
    // The standard sizes, as large as the paper: CUPS maps the standard media
    // names to them.
    {"3.5x5", 1, false, true, true},
    {"4x6", 3, false, true, true},
    {"5x5", 10, false, false, true},
    {"5x7", 2, false, false, true},
    {"6x6", 11, false, false, true},
    {"6x8", 4, false, false, true},
    {"Two3.5x5On5x7", 1, true, true, true},
    {"Two4x6On6x8", 3, true, true, true},
    // The print-area sizes.
    {"127x89mm", 1, false, false, false},
    {"89x127mm", 1, false, true, false},
    {"127x89mmx2", 1, true, false, false},
    {"89x127mmx2", 1, true, true, false},
    {"127x127mm", 10, false, false, false},
    {"127x178mm", 2, false, false, false},
    {"153x102mm", 3, false, false, false},
    {"102x153mm", 3, false, true, false},
    {"153x102mmx2", 3, true, false, false},
    {"102x153mmx2", 3, true, true, false},
    {"153x153mm", 11, false, false, false},
    {"153x204mm", 4, false, false, false},
};
constexpr int kDefaultMediaCode = 3;  // 6 x 4 in

const MediaInfo* MediaRow(int code) {
    for (const MediaInfo* row = gMediaInfo_ZQ; row->mediaCode != -1; ++row)
        if (row->mediaCode == code) return row;
    return nullptr;
}

// The page of a standard size, in hundredths of millimetres as CUPS measures
// media, short side first for the turned ones.
pwg_media_t NominalPage(const PageSizeRow& size) {
    pwg_media_t page{};
    if (const MediaInfo* row = MediaRow(size.mediaCode)) {
        const int across = static_cast<int>(row->widthInch * 2540 + 0.5);
        const int along = static_cast<int>(row->lengthInch * 2540 + 0.5);
        page.width = size.turned ? along : across;
        page.length = size.turned ? across : along;
    }
    return page;
}

// The row of a PageSize choice, compared without case as CUPS compares them.
const PageSizeRow* FindPageSize(const char* value) {
    if (value == nullptr) return nullptr;
    for (const auto& row : kPageSizes)
        if (strcasecmp(value, row.name) == 0) return &row;
    return nullptr;
}

// The row a media name selects: a PageSize choice by name, or for any other
// media name CUPS knows (PWG "na_index-4x6_4x6in", legacy, "WIDTHxLENGTHunits")
// the standard size of its dimensions, with the tolerance CUPS allows, 5
// points (176 hundredths of a millimetre). That is the size the raster was
// rendered for when no scheduler turned the name into a PageSize (cupsfilter).
const PageSizeRow* FindMedia(const char* value) {
    if (const PageSizeRow* row = FindPageSize(value)) return row;
    if (value == nullptr || *value == '\0') return nullptr;
    const pwg_media_t* media = pwgMediaForPWG(value);
    if (media == nullptr) media = pwgMediaForLegacy(value);
    if (media == nullptr) media = pwgMediaForPPD(value);
    if (media == nullptr) return nullptr;
    for (const auto& row : kPageSizes) {
        if (!row.nominal || row.twoUp) continue;
        const pwg_media_t page = NominalPage(row);
        if (std::abs(page.width - media->width) < 176 && std::abs(page.length - media->length) < 176) return &row;
    }
    return nullptr;
}

// The job's page size: its PageSize, else the first part of its "media" value
// (size, type and source, comma-separated) that names a size, else the PPD's
// default. Null when none of them is one of ours.
const PageSizeRow* JobPageSize(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    if (const char* pageSize = cupsGetOption("PageSize", optionCount, options)) return FindPageSize(pageSize);
    if (const char* media = cupsGetOption("media", optionCount, options)) {
        std::string value(media);
        for (size_t start = 0; start <= value.size();) {
            const size_t end = std::min(value.find(',', start), value.size());
            if (const PageSizeRow* row = FindMedia(value.substr(start, end - start).c_str())) return row;
            start = end + 1;
        }
        return nullptr;
    }
    return FindPageSize(wrappedPpdFindDefChoice(ppd, "PageSize"));
}

// How much a page of the paper's own size is enlarged to cover the print
// area, which reaches past the paper on every side.
double CoverScale(const MediaInfo& row) {
    if (row.widthInch <= 0 || row.lengthInch <= 0 || row.baseDpi <= 0) return 1.0;
    const double across = row.widthDots / (row.widthInch * row.baseDpi);
    const double along = row.lengthDots / (row.lengthInch * row.baseDpi);
    return std::max(across, along);
}

}  // namespace

int DeviceEntry_ZQ::GetHeadWidth() { return kHeadWidth; }

bool DeviceEntry_ZQ::SetMediaSize(int optionCount, cups_option_t* options, ppdfile_s* ppd) {
    twoUp = false;
    double firmware = 0;
    if (_GetFirmwVersion(0, &firmware) != 0) return false;

    int code = kDefaultMediaCode;
    bool nominal = false;
    if (const PageSizeRow* size = JobPageSize(optionCount, options, ppd)) {
        code = size->mediaCode;
        twoUp = size->twoUp;
        nominal = size->nominal;
    } else {
        // The raster CUPS made for such a job has the PPD's default size too.
        const char* asked = cupsGetOption("PageSize", optionCount, options);
        if (asked == nullptr) asked = cupsGetOption("media", optionCount, options);
        std::fprintf(stderr, "WARNING: No ZQ print has the size \"%s\"; printing 6 x 4 in.\n",
                     asked != nullptr ? asked : "(none)");
    }
    if (SetMediaInfo(mediaInfo, code, firmware) != 0) return false;
    coverScale = nominal ? CoverScale(mediaInfo) : 1.0;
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
    const PageSizeRow* size = JobPageSize(optionCount, options, ppd);
    rotate = size != nullptr && size->turned;
}

const char* DeviceEntry_ZQ::GetPrinterICCProfile(const char* /*jobId*/) { return InstalledPaths::kIccProfile; }

int DeviceEntry_ZQ::GetRemainHalf(const char* /*jobId*/) { return 0; }

bool DeviceEntry_ZQ::isSupportDecurl() { return false; }

bool DeviceEntry_ZQ::isSupportSysTime() { return false; }
