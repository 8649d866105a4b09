#include "ColorTransform.h"

#include "ColorManagement.h"

using namespace ColorManagement;

ColorTransformRef get_colord_transform_func(const char* profilePath) {
    Profile* source = CreateSRGBProfile();
    if (source == nullptr) return nullptr;

    Profile* destination = CreateProfileWithPath(profilePath);
    if (destination == nullptr) {
        Release(source);
        return nullptr;
    }

    // sRGB pixels into the connection space, and out of it into the printer's
    // RGB; each profile renders with the intent its maker put in its header.
    const TransformStep steps[2] = {
        {source, RenderingIntent::UseProfileHeader, TransformTag::DeviceToPCS},
        {destination, RenderingIntent::UseProfileHeader, TransformTag::PCSToDevice},
    };
    Transform* transform = CreateTransform(steps, 2);

    // The transform keeps what it needs of the profiles.
    Release(destination);
    Release(source);
    return transform;
}

void releaseTransform(ColorTransformRef transform) { Release(transform); }

bool ConvertPicture(const Transform* transform, uint8_t* data, int width, int height, int bytesPerLine) {
    if (width < 0 || height < 0 || bytesPerLine < 0) return false;
    // In place: the engine converts each pixel into its own three bytes, so
    // the picture needs no second copy (27 MB for a 1844 x 4872 print).
    return TransformConvert(transform, static_cast<size_t>(width), static_cast<size_t>(height), data,
                            static_cast<size_t>(bytesPerLine), data, static_cast<size_t>(bytesPerLine));
}
