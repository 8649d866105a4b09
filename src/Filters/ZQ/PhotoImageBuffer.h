// The filter's image stage: turns a page image into the printer's geometry
// (quarter turn, resolution, cover of the print area, white frame), runs it through the colour
// pipeline, keeps the result as three 8-bit planes per picture slot, and
// writes a print's yellow, magenta and cyan planes as BMP plane packets.
#pragma once

#include <cstdint>
#include <string>

#include "KstImgLib.h"
#include "MediaInfo.h"

class DeviceEntry;

class PhotoImageBuffer {
public:
    static constexpr int kSlots = 3;
    static constexpr int kPlanes = 3;
    static constexpr int kBmpHeaderSize = 1088;  // file and info headers, palette, padding
    static constexpr int kFrameBandRows = 1000;

    PhotoImageBuffer();
    virtual ~PhotoImageBuffer();
    PhotoImageBuffer(const PhotoImageBuffer&) = delete;
    PhotoImageBuffer& operator=(const PhotoImageBuffer&) = delete;

    // Remembers the job's single-picture geometry. Always 0.
    int Alloc(DeviceMediaBufferInfo info);
    // Releases the planes of every slot. Always 0.
    int Clear();
    int Free();

    // Takes ownership of pageImage (bottom-up rows of 3-byte pixels, padded to
    // 4 bytes) and returns the finished picture as a new record, which the
    // caller releases with IL_FreeBitmap and delete.
    _tagBITMAPHANDLE* ColorProcess(void* pageImage, long width, long height, int slot);
    // Separates a finished picture into the three planes of a slot.
    void SetImageData(int slot, _tagBITMAPHANDLE* picture);
    // Writes the three plane packets of the print described by info.
    // 0 when the last write succeeded, 3 otherwise.
    int Send(DeviceEntry* entry, DeviceMediaBufferInfo* info);

    const _tagBITMAPHANDLE& Plane(int slot, int plane) const { return planes[slot][plane]; }

    DeviceMediaBufferInfo mediaInfo;
    _tagBITMAPHANDLE planes[kSlots][kPlanes];

    // Settings, copied from the job before every ColorProcess.
    int64_t yResolution = 300;
    int64_t resolutionMode = 0;  // 0: 300x300 raster, 1: "300x600dpi", 2: "600x600dpi"
    bool rotate = false;
    // Above 1: the page is the paper's own size and is enlarged by this much
    // (both ways), then trimmed to the print area, so that it covers the
    // print area as a page of the print area's size does.
    double coverScale = 1.0;
    bool border = true;
    bool icm = false;
    int32_t sharpness = 0;
    bool colorAdjustment = false;
    int32_t gamma[3] = {0, 0, 0};  // red, green, blue
    int32_t brightness[3] = {0, 0, 0};
    int32_t contrast[3] = {0, 0, 0};
    int32_t saturation = 0;
    std::string iccProfile;

    // Called after each step of ColorProcess with the step's name; lets a
    // benchmark see where the time goes. Null in the filter.
    void (*stepDone)(void* context, const char* step) = nullptr;
    void* stepContext = nullptr;

private:
    void Mark(const char* step) {
        if (stepDone != nullptr) stepDone(stepContext, step);
    }
    // The turned copy of pageImage (which it frees), or null with pageImage kept.
    uint8_t* QuarterTurn(uint8_t* pageImage, long& width, long& height);
    void CoverPrintArea(_tagBITMAPHANDLE* picture);
    void ShrinkIntoFrame(_tagBITMAPHANDLE* picture);
    void MatchColours(_tagBITMAPHANDLE* picture);
    // Takes the picture and returns it with the tone curves applied (an
    // empty record when it could not be processed).
    _tagBITMAPHANDLE ApplyToneCurves(_tagBITMAPHANDLE* picture);
};
