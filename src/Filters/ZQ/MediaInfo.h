// The geometry of one print: a row of the model's media table plus the sizes
// at the job's resolution.
#pragma once

#include <cstdint>

// One row of a model's media table. Dot counts are at baseDpi.
struct MediaInfo {
    int32_t mediaCode = -1;  // -1: no media chosen / end of table
    int32_t multiCut = 0;    // value of the IMAGE MULTICUT packet
    double widthInch = 0;
    double lengthInch = 0;
    int32_t baseDpi = 0;
    int32_t widthDots = 0;         // print width
    int32_t lengthDots = 0;        // print length: all pictures and gaps together
    int32_t borderAcrossDots = 0;  // white frame across the paper (border setting)
    int32_t borderAlongDots = 0;   // white frame along the paper
    int32_t gapDots = 0;           // between the two pictures of a two-picture print
    int32_t pictureWidthDots = 0;
    int32_t pictureLengthDots = 0;
    int32_t pictureCount = 0;  // pictures per print: 1 or 2
    int32_t twoInchCut = 0;    // 1 when the media accepts the 2-inch cut
    double minFirmware = 0;    // lowest firmware for which the row may be used

    bool operator==(const MediaInfo&) const = default;
};

// A media row plus the sizes derived for the job's resolution. Compared
// field by field, so equal geometry always compares equal.
struct DeviceMediaBufferInfo : MediaInfo {
    int32_t headWidth = 0;  // dots across the print head
    int64_t xDpi = 0;       // always 300
    int64_t yDpi = 0;       // 300 or 600
    int32_t printWidth = 0;
    int32_t printLength = 0;  // lines of each colour plane
    int32_t pictureWidth = 0;
    int32_t pictureLength = 0;
    int32_t gapLength = 0;
    int32_t layoutCount = 0;

    bool operator==(const DeviceMediaBufferInfo&) const = default;
};

// A row of a model's overcoat table, and the job's chosen finish.
struct OverCoatInfo {
    int32_t finishCode = -1;  // -1: none / end of table
    int32_t commandValue = 0;  // value of the CNTRL OVERCOAT packet
    int32_t finishFlag = 0;
    int32_t reserved = 0;
    double minFirmware = 0;
};
