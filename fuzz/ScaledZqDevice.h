// The ZQ with every media a tenth of its size in each direction, for the
// targets that fuzz a whole job.
//
// A job prints at the media's size whatever the raster holds, so on the ZQ
// itself every execution lays out, colours and separates at least 1.7
// million pixels (~8 ms under the sanitizers, most of it first touches of
// fresh multi-megabyte buffers), and ten million executions would take a
// day per target. On a tenth of the size the same page loop, layouts,
// frame, turning, colour steps and plane packets run on ~20,000 pixels.
// What the media's real sizes add is fixed arithmetic, not outside bytes;
// ZQ_FUZZ_MEDIA_SCALE=1 still fuzzes on the ZQ's own sizes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "PhotoPrinterDeviceZQ.h"

namespace fuzzsupport {

inline int MediaScale() {
    static const int scale = [] {
        const char* text = std::getenv("ZQ_FUZZ_MEDIA_SCALE");
        const int value = text != nullptr ? std::atoi(text) : 10;
        return value >= 1 && value <= 100 ? value : 10;
    }();
    return scale;
}

class ScaledZqDevice : public DeviceEntry_ZQ {
public:
    using DeviceEntry_ZQ::DeviceEntry_ZQ;

    int GetHeadWidth() override { return DeviceEntry_ZQ::GetHeadWidth() / MediaScale(); }

    // The ZQ's row (same codes, firmware checks and two-picture choice),
    // with its dot counts divided before the job's sizes are derived.
    int SetMediaInfo(DeviceMediaBufferInfo& info, long mediaCode, double firmwareVersion) override {
        const int status = DeviceEntry_ZQ::SetMediaInfo(info, mediaCode, firmwareVersion);
        if (status != 0 || info.mediaCode == -1) return status;
        for (int32_t* dots : {&info.widthDots, &info.lengthDots, &info.borderAcrossDots, &info.borderAlongDots,
                              &info.gapDots, &info.pictureWidthDots, &info.pictureLengthDots}) {
            *dots /= MediaScale();
        }
        return UpdateMediaInfo(info);
    }
};

inline std::unique_ptr<DeviceEntry> MakeScaledZqDevice(FILE* output) {
    return std::make_unique<ScaledZqDevice>(output);
}

}  // namespace fuzzsupport
