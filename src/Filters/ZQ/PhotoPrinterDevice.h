// The filter's job object: the job's geometry and colour settings, the image
// buffer in which the pictures of one print are assembled, and every packet
// of the job, written in order to the filter's output. Each printer model
// derives from it and answers the model-specific questions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <cups/cups.h>

#include "DeviceCmd.h"
#include "JobOptions.h"
#include "MediaInfo.h"
#include "PhotoImageBuffer.h"

class DeviceEntry {
public:
    // output: where the command stream goes (the backend reads the filter's
    // standard output).
    explicit DeviceEntry(FILE* output = stdout);
    virtual ~DeviceEntry();
    DeviceEntry(const DeviceEntry&) = delete;
    DeviceEntry& operator=(const DeviceEntry&) = delete;

    // --- model questions ---
    virtual int GetHeadWidth() = 0;
    virtual bool SetMediaSize(int optionCount, cups_option_t* options, ppdfile_s* ppd) = 0;
    virtual int SetMediaInfo(DeviceMediaBufferInfo& info, long mediaCode, double firmwareVersion) = 0;
    virtual DeviceMediaBufferInfo GetMultiMediaInfo(DeviceMediaBufferInfo* info, int count) = 0;
    virtual int GetMultiLayoutNum(const char* jobId) = 0;
    virtual int SetOvercoatFinish(unsigned long finishCode, double firmwareVersion) = 0;
    virtual void SetPaperRotate(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    virtual const char* GetPrinterICCProfile(const char* jobId) = 0;
    virtual int GetRemainHalf(const char* jobId);
    virtual bool isSupportDecurl() = 0;
    virtual bool isSupportSysTime() = 0;

    // --- output ---
    int DeviceIO(DeviceCmd* cmd);
    bool SetCommand(char* data, unsigned long length);
    int Write(const void* data, int length);
    // The error (errno) of the first write to the output that failed, 0 while
    // every write went through. From then on nothing more is written: the
    // backend has gone away or the output is full, and the job cannot print.
    int OutputError() const { return outputError_; }

    // --- geometry and pictures ---
    int UpdateMediaInfo(DeviceMediaBufferInfo& info);
    int AllocMediaBuffer();
    int FreeMediaBuffer();
    _tagBITMAPHANDLE* MakeImageData(char* pageImage, long width, long height, int slot);
    void SetImageData(int slot, _tagBITMAPHANDLE* bitmap);
    int Send(DeviceMediaBufferInfo* info);
    int Clear();

    // --- packets of a print ---
    bool SendMediaSize(DeviceMediaBufferInfo* info);
    bool SendImageData(int count);
    bool PrintImageData(DeviceMediaBufferInfo* info);
    bool SendCutterMode(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    bool SendOvercoatFinish(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    bool SendPrintRetry(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    bool SendPrintSpeed(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    bool SendDecurl(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    bool SendSysTime();

    // --- job settings from options and PPD defaults ---
    bool SetResolution(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    void SetBorder(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    void SetICM(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    void SetSharpness(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    void SetGamma(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    void SetIntensity(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    void SetContrast(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    void SetSaturation(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    void SetColorAdjustment(int optionCount, cups_option_t* options, ppdfile_s* ppd);
    const char* GetICCProfile(int optionCount, cups_option_t* options, ppdfile_s* ppd, const char* jobId);
    void SetICCProfile(const char* path);

    PhotoImageBuffer imageBuffer;
    DeviceMediaBufferInfo mediaInfo;  // one single picture of the job's page size
    OverCoatInfo overcoatInfo;
    int64_t cutMode = 0;
    int64_t yResolution = 300;
    int64_t resolutionMode = 0;
    bool rotate = false;
    // Above 1 for pages of the paper's own size: how much they are enlarged
    // to cover the print area (set by the model with the page size).
    double coverScale = 1.0;
    bool border = false;
    bool icm = true;
    int32_t sharpness = 0;
    bool colorAdjustment = false;
    int32_t gamma[3] = {0, 0, 0};
    int32_t brightness[3] = {0, 0, 0};
    int32_t contrast[3] = {0, 0, 0};
    int32_t saturation = 0;
    std::string iccProfile;

protected:
    // Writes a packet carrying value as "%08d" (or nothing when it cannot be built).
    void SendNumberPacket(const char* name, const char* param, long value);

private:
    bool WriteOutput(const void* data, size_t length);

    FILE* output_;
    int outputError_ = 0;
};
