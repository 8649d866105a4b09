#include "PhotoImageBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ColorTransform.h"
#include "DeviceCmd.h"
#include "KstImgLib_LinuxDef.h"
#include "PacketFields.h"
#include "PhotoPrinterDevice.h"

namespace {

constexpr const char* kPlaneNames[PhotoImageBuffer::kPlanes] = {"YPLANE", "MPLANE", "CPLANE"};

size_t Stride24(long width) { return static_cast<size_t>((static_cast<uint32_t>(width) * 24 + 31) / 32 * 4); }

// Describes a block of bottom-up 24-bit rows as a bitmap that owns it. The
// pictures keep the library's blue-first order label although their first
// byte is red: only the saturation step tells the two apart, and the
// separation and merge leave every byte where it was.
bool WrapOwned(_tagBITMAPHANDLE* bitmap, uint8_t* block, long width, long height) {
    *bitmap = {};
    const int r = IL_CreateBitmap(bitmap, sizeof(_tagBITMAPHANDLE), IL_MEMORY_USER, static_cast<int>(width),
                                  static_cast<int>(height), 24, IL_ORDER_BGR, nullptr, IL_ROWS_BOTTOM_UP, block,
                                  static_cast<int64_t>(Stride24(width) * static_cast<size_t>(height)));
    if (r != IL_SUCCESS) return false;
    bitmap->Handle = bitmap->Data;
    return true;
}

}  // namespace

PhotoImageBuffer::PhotoImageBuffer() { std::memset(planes, 0, sizeof planes); }

PhotoImageBuffer::~PhotoImageBuffer() { Clear(); }

int PhotoImageBuffer::Alloc(DeviceMediaBufferInfo info) {
    if (!(info == mediaInfo)) mediaInfo = info;
    return 0;
}

int PhotoImageBuffer::Clear() {
    for (auto& slot : planes)
        for (auto& plane : slot) IL_FreeBitmap(&plane);
    return 0;
}

int PhotoImageBuffer::Free() { return Clear(); }

uint8_t* PhotoImageBuffer::QuarterTurn(uint8_t* pageImage, long& width, long& height) {
    // Column x of memory row y goes to column (height - 1 - y) of memory row
    // x: on paper the top edge becomes the left edge.
    const size_t srcStride = Stride24(width);
    const size_t dstStride = Stride24(height);
    auto* turned = static_cast<uint8_t*>(std::calloc(dstStride * static_cast<size_t>(width), 1));
    if (turned == nullptr) return nullptr;
    for (long y = 0; y < height; ++y) {
        const uint8_t* src = pageImage + static_cast<size_t>(y) * srcStride;
        uint8_t* dstColumn = turned + static_cast<size_t>(height - 1 - y) * 3;
        for (long x = 0; x < width; ++x) {
            std::memcpy(dstColumn + static_cast<size_t>(x) * dstStride, src + static_cast<size_t>(x) * 3, 3);
        }
    }
    std::free(pageImage);
    std::swap(width, height);
    return turned;
}

void PhotoImageBuffer::CoverPrintArea(_tagBITMAPHANDLE* picture) {
    if (!(coverScale > 1.0) || picture->Data == nullptr) return;
    const int width = static_cast<int>(std::ceil(picture->Width * coverScale));
    const int height = static_cast<int>(std::ceil(picture->Height * coverScale));
    if (IL_SizeBitmap(picture, width, height, IL_ROWS_BOTTOM_UP) != IL_SUCCESS) return;

    // What reaches past the print area is trimmed evenly from both sides.
    const int keepWidth = mediaInfo.pictureWidth > 0 ? std::min(width, mediaInfo.pictureWidth) : width;
    const int keepHeight = mediaInfo.pictureLength > 0 ? std::min(height, mediaInfo.pictureLength) : height;
    if (keepWidth == width && keepHeight == height) return;
    const size_t dstStride = Stride24(keepWidth);
    auto* block = static_cast<uint8_t*>(std::malloc(dstStride * static_cast<size_t>(keepHeight)));
    if (block == nullptr) return;
    const int firstRow = (height - keepHeight) / 2, firstColumn = (width - keepWidth) / 2;
    for (int row = 0; row < keepHeight; ++row) {
        std::memcpy(block + static_cast<size_t>(row) * dstStride,
                    picture->Data + static_cast<size_t>(firstRow + row) * picture->BytesPerLine +
                        static_cast<size_t>(firstColumn) * 3,
                    static_cast<size_t>(keepWidth) * 3);
    }
    _tagBITMAPHANDLE trimmed;
    if (!WrapOwned(&trimmed, block, keepWidth, keepHeight)) {
        std::free(block);
        return;
    }
    IL_FreeBitmap(picture);
    *picture = trimmed;
}

void PhotoImageBuffer::ShrinkIntoFrame(_tagBITMAPHANDLE* picture) {
    const int32_t W = mediaInfo.widthDots, H = mediaInfo.lengthDots;
    const int32_t mX = mediaInfo.borderAcrossDots, mY = mediaInfo.borderAlongDots;
    if (W <= 0 || H <= 0) return;  // no media geometry to frame against
    const float rx = static_cast<float>(static_cast<double>(W - 2 * mX) / W);
    const float ry = static_cast<float>(static_cast<double>(H - 2 * mY) / H);
    const float s = std::min(rx, ry);
    const int width = picture->Width, height = picture->Height;
    const int newWidth = static_cast<int>(static_cast<float>(width) * s);
    const int newHeight = static_cast<int>(static_cast<float>(height) * s);
    if (newWidth <= 0 || newHeight <= 0) return;

    const size_t dstStride = Stride24(newWidth);
    auto* dstBlock = static_cast<uint8_t*>(std::malloc(dstStride * static_cast<size_t>(newHeight)));
    if (dstBlock == nullptr) return;
    std::memset(dstBlock, 0xFF, dstStride * static_cast<size_t>(newHeight));
    _tagBITMAPHANDLE framed;
    if (!WrapOwned(&framed, dstBlock, newWidth, newHeight)) {
        std::free(dstBlock);
        return;
    }

    // Resampling keeps an intermediate of double sums per source row, so the
    // picture is shrunk in bands to bound that memory.
    const size_t srcStride = static_cast<size_t>(picture->BytesPerLine);
    int row = 0;
    for (int first = 0; first < height; first += kFrameBandRows) {
        const int bandRows = std::min(kFrameBandRows, height - first);
        const int bandHeight = static_cast<int>(static_cast<float>(bandRows) * s);
        // A last band so short that it shrinks to no row at all is dropped
        // (one source row at most) rather than copied unscaled.
        if (bandHeight <= 0) continue;
        auto* bandBlock = static_cast<uint8_t*>(std::malloc(srcStride * static_cast<size_t>(bandRows)));
        if (bandBlock == nullptr) continue;
        std::memcpy(bandBlock, picture->Data + static_cast<size_t>(first) * srcStride,
                    srcStride * static_cast<size_t>(bandRows));
        _tagBITMAPHANDLE band;
        if (!WrapOwned(&band, bandBlock, width, bandRows)) {
            std::free(bandBlock);
            continue;
        }
        const bool resized = IL_SizeBitmap(&band, newWidth, bandHeight, IL_ROWS_BOTTOM_UP) == IL_SUCCESS;
        if (resized) {
            for (int k = 0; k < band.Height && row + k < newHeight; ++k) {
                std::memcpy(framed.Data + static_cast<size_t>(row + k) * dstStride,
                            band.Data + static_cast<size_t>(k) * band.BytesPerLine, dstStride);
            }
            row += band.Height;
        }
        IL_FreeBitmap(&band);
    }
    IL_FreeBitmap(picture);
    *picture = framed;
}

_tagBITMAPHANDLE* PhotoImageBuffer::ColorProcess(void* pageImage, long width, long height, int /*slot*/) {
    auto* result = new _tagBITMAPHANDLE{};
    auto* block = static_cast<uint8_t*>(pageImage);

    // 1. Quarter turn for paper sizes named short side first.
    if (rotate && block != nullptr) {
        if (uint8_t* turned = QuarterTurn(block, width, height)) block = turned;
        Mark("quarter turn");
    }

    // 2. The page block becomes a bitmap that owns it.
    _tagBITMAPHANDLE picture;
    if (block == nullptr || !WrapOwned(&picture, block, width, height)) {
        std::free(block);
        return result;  // no picture: the slot it goes to prints white
    }

    // 3. Bring the raster's resolution to the head's 300 dpi across.
    if (resolutionMode == 2) {
        IL_SizeBitmap(&picture, picture.Width / 2, picture.Height, IL_ROWS_BOTTOM_UP);
    } else if (resolutionMode == 1 && rotate) {
        IL_SizeBitmap(&picture, picture.Width / 2, picture.Height * 2, IL_ROWS_BOTTOM_UP);
    }
    Mark("resolution");

    // 4. A page of the paper's own size covers the print area.
    CoverPrintArea(&picture);
    Mark("cover");

    // 5. White frame: shrink the picture; Send centres it in the print.
    if (border) ShrinkIntoFrame(&picture);
    Mark("frame");

    // 6. Colour matching from sRGB into the printer's own colour space.
    if (icm && !iccProfile.empty()) MatchColours(&picture);
    Mark("colour matching");

    // 7. Per-channel tone curves (gamma, brightness, contrast), through the
    // planes' palettes; neutral settings when the user's adjustment is off.
    _tagBITMAPHANDLE merged = ApplyToneCurves(&picture);
    Mark("tone curves");

    // 8. Sharpening, then the saturation change, which always runs: even at 0
    // its trip through the HSL model is part of how the printer's colours
    // come out.
    IL_SharpenBitmap(&merged, sharpness);
    Mark("sharpening");
    IL_ChangeBitmapSaturation(&merged, colorAdjustment ? saturation : 0);
    Mark("saturation");

    // 9. The finished picture goes to the caller in a record of its own.
    // Separating it into identity-palette planes and merging them again would
    // give back these very bytes, so the record simply changes hands.
    *result = merged;
    return result;
}

void PhotoImageBuffer::MatchColours(_tagBITMAPHANDLE* picture) {
    ColorTransformRef transform = get_colord_transform_func(iccProfile.c_str());
    if (transform == nullptr) return;  // no usable profile: the picture passes unmatched
    ConvertPicture(transform, picture->Data, picture->Width, picture->Height, picture->BytesPerLine);
    releaseTransform(transform);
}

_tagBITMAPHANDLE PhotoImageBuffer::ApplyToneCurves(_tagBITMAPHANDLE* picture) {
    const uint32_t g[3] = {colorAdjustment ? static_cast<uint32_t>(gamma[0]) : 100u,
                           colorAdjustment ? static_cast<uint32_t>(gamma[1]) : 100u,
                           colorAdjustment ? static_cast<uint32_t>(gamma[2]) : 100u};
    const int32_t b[3] = {colorAdjustment ? brightness[0] : 0, colorAdjustment ? brightness[1] : 0,
                          colorAdjustment ? brightness[2] : 0};
    const int32_t c[3] = {colorAdjustment ? contrast[0] : 0, colorAdjustment ? contrast[1] : 0,
                          colorAdjustment ? contrast[2] : 0};
    auto curves = [&](_tagBITMAPHANDLE* (&planes)[3]) {
        for (int i = 0; i < 3; ++i) IL_GammaCorrectBitmap(planes[i], g[i]);
        for (int i = 0; i < 3; ++i) IL_ChangeBitmapIntensity(planes[i], b[i]);
        for (int i = 0; i < 3; ++i) IL_ChangeBitmapContrast(planes[i], c[i]);
    };

    // The curves touch nothing but the palettes, so they are first tried on
    // planes of a single pixel: when all three come out as identities (the
    // usual case), separating and merging the whole picture would change no
    // byte and is skipped.
    if (picture->Data != nullptr) {
        uint8_t pixel[4] = {};
        _tagBITMAPHANDLE probe{};
        IL_CreateBitmap(&probe, sizeof probe, IL_MEMORY_USER, 1, 1, 24, IL_ORDER_BGR, nullptr, IL_ROWS_BOTTOM_UP,
                        pixel, sizeof pixel);
        _tagBITMAPHANDLE pa{}, pb{}, pc{};
        _tagBITMAPHANDLE* probes[3] = {&pa, &pb, &pc};
        bool identity = false;
        if (IL_ColorSeparateBitmap(&probe, probes, sizeof(_tagBITMAPHANDLE), 0) ==
            IL_SUCCESS) {
            curves(probes);
            identity = true;
            for (auto* plane : probes)
                for (int v = 0; v < 256; ++v)
                    for (int k = 0; k < 3; ++k) identity = identity && plane->Palette[v * 4 + k] == v;
        }
        for (auto* plane : probes) IL_FreeBitmap(plane);
        if (identity) {
            _tagBITMAPHANDLE same = *picture;
            *picture = {};
            return same;
        }
    }

    _tagBITMAPHANDLE merged{};
    _tagBITMAPHANDLE a{}, bb{}, cc{};
    _tagBITMAPHANDLE* planes[3] = {&a, &bb, &cc};
    if (IL_ColorSeparateBitmap(picture, planes, sizeof(_tagBITMAPHANDLE), 0) ==
        IL_SUCCESS) {
        IL_FreeBitmap(picture);
        curves(planes);
        IL_ColorMergeBitmap(&merged, planes, sizeof(_tagBITMAPHANDLE), 0);
        for (auto* plane : planes) IL_FreeBitmap(plane);
    } else {
        IL_FreeBitmap(picture);  // no picture comes out of a failed separation
    }
    return merged;
}

void PhotoImageBuffer::SetImageData(int slot, _tagBITMAPHANDLE* picture) {
    if (slot < 0 || slot >= kSlots) return;
    // Planes still held from a print that could not be sent are released
    // rather than overwritten.
    for (auto& plane : planes[slot]) {
        IL_FreeBitmap(&plane);
        plane = {};
    }
    if (picture == nullptr) return;
    // Red (the first byte) is printed by the cyan pass, blue by the yellow one.
    _tagBITMAPHANDLE* targets[3] = {&planes[slot][2], &planes[slot][1], &planes[slot][0]};
    (void)IL_ColorSeparateBitmap(picture, targets, sizeof(_tagBITMAPHANDLE), 0);
}

int PhotoImageBuffer::Send(DeviceEntry* entry, DeviceMediaBufferInfo* info) {
    if (info->headWidth <= 0 || info->printLength < 0) return 3;
    const int64_t stride = (static_cast<int64_t>(info->headWidth) + 3) / 4 * 4;
    const int64_t n = static_cast<int64_t>(info->printLength) * stride;
    if (n + kBmpHeaderSize > 99999999) return 3;  // cannot be framed in one packet
    const size_t total = static_cast<size_t>(n) + DeviceCmd::kHeaderSize + kBmpHeaderSize;
    auto* buffer = static_cast<uint8_t*>(std::malloc(total));
    if (buffer == nullptr) return 3;

    // BMP file of an 8-bit grey picture, right behind the packet header.
    uint8_t* bmp = buffer + DeviceCmd::kHeaderSize;
    std::memset(bmp, 0, kBmpHeaderSize);
    const int fileSize = static_cast<int>(n) + kBmpHeaderSize;
    bmp[0] = 'B';
    bmp[1] = 'M';
    _StoreLE4(bmp + 2, fileSize);
    _StoreLE4(bmp + 10, kBmpHeaderSize);
    _StoreLE4(bmp + 14, 40);
    _StoreLE4(bmp + 18, info->headWidth);
    _StoreLE4(bmp + 22, info->printLength);
    _StoreLE2(bmp + 26, 1);
    _StoreLE2(bmp + 28, 8);
    _StoreLE4(bmp + 34, static_cast<int>(n));
    _StoreLE4(bmp + 38, static_cast<int>(static_cast<double>(info->xDpi) * 1000 / 25.4));
    _StoreLE4(bmp + 42, static_cast<int>(static_cast<double>(info->yDpi) * 1000 / 25.4));
    _StoreLE4(bmp + 46, 256);
    _StoreLE4(bmp + 50, 256);
    for (int i = 0; i < 256; ++i) {
        uint8_t* entryBytes = bmp + 54 + i * 4;
        entryBytes[0] = entryBytes[1] = entryBytes[2] = static_cast<uint8_t>(i);
    }
    uint8_t* pixels = bmp + kBmpHeaderSize;
    // Every plane of a slot covers the same region, so white (no dye) is
    // laid down once for all three planes.
    std::memset(pixels, 0xFF, static_cast<size_t>(n));

    const int slots = std::clamp(info->layoutCount, 0, kSlots);
    bool written = false;
    for (int p = 0; p < kPlanes; ++p) {
        DeviceCmd::FillHeader(buffer, "IMAGE", kPlaneNames[p], fileSize);
        for (int j = 0; j < slots; ++j) {
            const _tagBITMAPHANDLE& plane = planes[j][p];
            if (plane.Data == nullptr) continue;
            const int h = std::min(plane.Height, info->pictureLength);
            const int w = std::min(plane.Width, info->headWidth);
            const int64_t firstRow = static_cast<int64_t>(j) * (mediaInfo.printLength + info->gapLength) +
                                     (info->pictureLength - h) / 2;
            const int firstColumn = (info->headWidth - w) / 2;
            for (int k = 0; k < h; ++k) {
                const int64_t row = firstRow + k;
                if (row < 0 || row >= info->printLength) continue;  // never outside the plane
                std::memcpy(pixels + row * stride + firstColumn,
                            plane.Data + static_cast<size_t>(k) * plane.BytesPerLine, static_cast<size_t>(w));
            }
        }
        written = entry->SetCommand(reinterpret_cast<char*>(buffer), total);
        if (!written) break;
    }
    std::free(buffer);
    return written ? 0 : 3;
}
