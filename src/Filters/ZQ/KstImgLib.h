// The filter's bitmap library: a plain bitmap record and free functions that
// create, release, resample, separate and merge 24-bit pictures and 8-bit
// planes, adjust their tone and colour, and sharpen them. Results are integer
// codes, never exceptions.
#pragma once

#include <cstdint>

enum : int {
    IL_SUCCESS = 1,
    IL_ERROR_NO_MEMORY = -1,
    IL_ERROR_NO_BITMAP = -2,
    IL_ERROR_INVALID_PARAMETER = -13,
    IL_ERROR_UNSUPPORTED_DEPTH = -27,
    IL_ERROR_RECORD_SIZE = -789,
    IL_ERROR_DEEP_COLOR = -804,
    IL_ERROR_NULL_BITMAP = -814,
};

enum : int { IL_ORDER_RGB = 0, IL_ORDER_BGR = 1, IL_ORDER_GRAY = 2 };
enum : int { IL_MEMORY_USER = 2 };
enum : int { IL_ROWS_BOTTOM_UP = 4 };

struct _tagBITMAPHANDLE {
    void* Handle;          // block owned by the bitmap, or null when the memory is someone else's
    uint8_t* Data;         // first byte of the first (bottom) row
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel;  // 24 (picture) or 8 (plane)
    int32_t BytesPerLine;  // ((BitsPerPixel * Width + 31) / 32) * 4
    int32_t ColorCount;    // 256 for a plane, 0 for a picture
    uint8_t* Palette;      // ColorCount entries of 4 bytes; inside the plane's block
    int32_t RowLayout;     // always IL_ROWS_BOTTOM_UP
    int32_t ColorOrder;    // 24-bit: IL_ORDER_RGB / IL_ORDER_BGR; planes: 0
    int64_t DataSize;      // BytesPerLine * Height
};
using pBITMAPHANDLE = _tagBITMAPHANDLE*;

// Geometry (creation, release, resampling).
int IL_CreateBitmap(pBITMAPHANDLE bitmap, uint32_t recordSize, int memoryKind, int width, int height,
                    int bitsPerPixel, int colorOrder, void* palette, int rowLayout, void* data, int64_t dataSize);
void IL_FreeBitmap(pBITMAPHANDLE bitmap);
int IL_SizeBitmap(pBITMAPHANDLE bitmap, int newWidth, int newHeight, int rowLayout);

// Planes: a 24-bit picture into three 8-bit planes with identity palettes,
// and back through the planes' palettes.
int IL_ColorSeparateBitmap(pBITMAPHANDLE bitmap, pBITMAPHANDLE* planeArray, uint32_t recordSize, uint32_t flags);
int IL_ColorMergeBitmap(pBITMAPHANDLE bitmap, pBITMAPHANDLE* planeArray, uint32_t recordSize, uint32_t flags);

// Tone curves on a plane. They rewrite only the first three bytes of each of
// the 256 palette entries (never the pixels), so successive calls compose and
// the result reaches the pixels when the planes are merged.
// Gamma, given as gamma x 100 (100 = unchanged): entry i -> 255 * (i/255)^(100/gamma).
int IL_GammaCorrectBitmap(pBITMAPHANDLE bitmap, uint32_t gamma);
// Brightness, -1000..1000: adds an offset of about amount / 4 to every entry.
int IL_ChangeBitmapIntensity(pBITMAPHANDLE bitmap, int32_t amount);
// Contrast, -1000..1000: scales every entry about the value 64 by e^(amount * 0.0007).
int IL_ChangeBitmapContrast(pBITMAPHANDLE bitmap, int32_t amount);

// Chroma of a 24-bit picture, -1000..1000 (-1000 grey, 1000 doubled): every
// pixel makes a round trip through RGBtoHSL / HSLtoRGB, so even 0 may lower
// a pixel's middle channel by one step.
int IL_ChangeBitmapSaturation(pBITMAPHANDLE bitmap, int32_t amount);
// 3 x 3 sharpen (amount > 0) or soften (amount < 0) of a 24-bit picture,
// -1000..1000; -1000 is a box blur, 0 leaves the picture as it is.
int IL_SharpenBitmap(pBITMAPHANDLE bitmap, int32_t amount);

// One pixel to hue (0..360, or -1 for grey), chroma (max - min, 0..255) and
// lightness ((max + min) / 2).
void RGBtoHSL(int r, int g, int b, double* h, double* c, double* l);
// And back, for hue, chroma and lightness in the ranges RGBtoHSL produces;
// each channel is truncated to a byte.
void HSLtoRGB(uint8_t* r, uint8_t* g, uint8_t* b, double h, double c, double l);
