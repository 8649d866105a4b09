// The colour engine as the raster filter uses it: the standard sRGB profile,
// a printer profile read from a file, a transform built from a list of steps,
// and the conversion of 8-bit RGB pictures through that transform.
//
// It is a thin layer over Little CMS 2 and offers only what the filter needs
// of a colour engine; the engine's own types and header stay behind it.
// Every operation is silent: the engine's diagnostics are swallowed and a
// failure shows only as a null handle or false, because the filter may write
// nothing but its command stream.
//
// Handles are owned by whoever created them and released with Release().
// A transform does not need its profiles once it is built.
#pragma once

#include <cstddef>

namespace ColorManagement {

struct Profile;    // an ICC profile
struct Transform;  // a colour transform between profiles

// Which rendering intent a step uses. Only the one the filter asks for.
enum class RenderingIntent {
    UseProfileHeader,  // the intent recorded in the header of the step's own profile
};

// Which way a step goes through its profile.
enum class TransformTag {
    DeviceToPCS,  // from the profile's device colours into the profile connection space
    PCSToDevice,  // from the profile connection space into the profile's device colours
};

struct TransformStep {
    const Profile* profile;
    RenderingIntent intent;
    TransformTag tag;
};

// The standard sRGB profile, or null.
Profile* CreateSRGBProfile();

// The ICC profile in the file at path, or null when the path is empty or
// missing, is not a regular file, cannot be read, or holds no ICC profile.
Profile* CreateProfileWithPath(const char* path);

// A transform through the steps, in order, or null. The chain the filter
// builds is supported: one device-to-PCS step followed by one PCS-to-device
// step. Pixels are 8-bit RGB on both sides.
Transform* CreateTransform(const TransformStep* steps, size_t count);

// Converts width x height pixels of 8-bit RGB (three bytes per pixel, red
// first, no alpha) from src to dst. Rows start bytesPerRow apart; the bytes
// of a row after its last pixel are neither read nor written. dst may be
// src itself when both strides are the same (conversion in place);
// otherwise the two areas must not overlap. False, with dst untouched, for a
// null transform or buffer, or a stride shorter than a row of pixels.
bool TransformConvert(const Transform* transform, size_t width, size_t height, void* dst,
                      size_t dstBytesPerRow, const void* src, size_t srcBytesPerRow);

// Release a handle; null is allowed.
void Release(Profile* profile);
void Release(Transform* transform);

}  // namespace ColorManagement
