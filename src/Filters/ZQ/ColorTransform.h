// Colour matching of the page picture: a transform from sRGB into the
// printer's own RGB, as described by an ICC profile (the model's profile or
// one named by the job), and the conversion of a picture through it.
#pragma once

#include <cstdint>

namespace ColorManagement {
struct Transform;
}

// A transform built here; owned by the caller.
using ColorTransformRef = ColorManagement::Transform*;

// A transform from sRGB into the device space of the profile at profilePath,
// each of the two steps with the rendering intent of its own profile's
// header; null when the profile cannot be used (missing, a directory, not a
// readable ICC profile, or unfit for an RGB printer). Silent either way. The
// caller releases it with releaseTransform.
ColorTransformRef get_colord_transform_func(const char* profilePath);

// Releases a transform of get_colord_transform_func; null is allowed.
void releaseTransform(ColorTransformRef transform);

// Converts the pixels of a 24-bit picture (three bytes per pixel, red first)
// in place. Rows start bytesPerLine apart; the padding after a row's last
// pixel is left as it is. False, with the picture untouched, for a null
// transform or data, a negative size, or rows shorter than width pixels.
bool ConvertPicture(const ColorManagement::Transform* transform, uint8_t* data, int width, int height,
                    int bytesPerLine);
