// The filter's bitmap library: a plain bitmap record and free functions that
// create, release, resample, separate and merge 24-bit pictures and 8-bit
// planes. Results are integer codes, never exceptions.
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
