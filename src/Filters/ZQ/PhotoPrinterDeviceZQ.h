// The ZQ's profile: its media and overcoat tables, page-size mapping,
// two-picture layouts, paper rotation and colour profile. Everything
// model-specific of the filter lives here.
#pragma once

#include "PhotoPrinterDevice.h"

// Media rows, ending with a row whose mediaCode is -1.
extern const MediaInfo gMediaInfo_ZQ[];
// Overcoat rows, ending with a row whose finishCode is -1.
extern const OverCoatInfo gOverCoatInfo_ZQ[];

class DeviceEntry_ZQ : public DeviceEntry {
public:
    static constexpr int kHeadWidth = 1920;

    using DeviceEntry::DeviceEntry;

    int GetHeadWidth() override;
    bool SetMediaSize(int optionCount, cups_option_t* options, ppdfile_s* ppd) override;
    int SetMediaInfo(DeviceMediaBufferInfo& info, long mediaCode, double firmwareVersion) override;
    DeviceMediaBufferInfo GetMultiMediaInfo(DeviceMediaBufferInfo* info, int count) override;
    int GetMultiLayoutNum(const char* jobId) override;
    int SetOvercoatFinish(unsigned long finishCode, double firmwareVersion) override;
    void SetPaperRotate(int optionCount, cups_option_t* options, ppdfile_s* ppd) override;
    const char* GetPrinterICCProfile(const char* jobId) override;
    int GetRemainHalf(const char* jobId) override;
    bool isSupportDecurl() override;
    bool isSupportSysTime() override;

    bool twoUp = false;  // the page size is one of the two-picture ("x2") sizes
};
