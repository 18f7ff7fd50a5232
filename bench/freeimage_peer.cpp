// SPDX-License-Identifier: Zlib
// FreeImage as a host would use it: its bitmaps are DIBs already (header,
// colour table, bottom-up rows padded to 4 bytes, blue-green-red order), so
// a read converts the bitmap to the filter's depth where FreeImage keeps
// another format and copies it into a packed DIB, and a write builds a
// bitmap from the packed DIB's rows and saves it with FreeImage's defaults.
//
// This file sees FreeImage.h only: FreeImage declares BITMAPINFOHEADER and
// RGBQUAD of its own (the same layouts as the platform layer's).

#include <cstring>

#include <FreeImage.h>

#include "freeimage_peer.h"

namespace zezazu_bench {

namespace {

FIBITMAP* AsBitmap(void* bitmap) { return static_cast<FIBITMAP*>(bitmap); }

unsigned Colours(FIBITMAP* bitmap) {
    unsigned depth = FreeImage_GetBPP(bitmap);
    return depth <= 8 ? 1u << depth : 0;
}

}  // namespace

void* FreeImageLoad(const char* path, unsigned depth) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_PNG, path, PNG_DEFAULT);
    if (!bitmap) return nullptr;
    // FreeImage keeps 16-bit samples, and loads grey + alpha as RGBA: its
    // converters take them to the filter's depth, the high byte of each
    // sample.  16-bit grey has no converter to colour: the host widens it.
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    if (type == FIT_UINT16) {
        FIBITMAP* grey = bitmap;
        const unsigned width = FreeImage_GetWidth(grey), height = FreeImage_GetHeight(grey);
        bitmap = FreeImage_Allocate(int(width), int(height), 24);
        if (bitmap)
            for (unsigned y = 0; y < height; ++y) {
                const unsigned short* in =
                    reinterpret_cast<const unsigned short*>(FreeImage_GetScanLine(grey, int(y)));
                BYTE* out = FreeImage_GetScanLine(bitmap, int(y));
                for (unsigned x = 0; x < width; ++x)
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = BYTE(in[x] >> 8);
            }
        FreeImage_Unload(grey);
    } else if (type != FIT_BITMAP || FreeImage_GetBPP(bitmap) != depth) {
        FIBITMAP* converted = depth == 24   ? FreeImage_ConvertTo24Bits(bitmap)
                              : depth == 32 ? FreeImage_ConvertTo32Bits(bitmap)
                                            : nullptr;
        FreeImage_Unload(bitmap);
        bitmap = converted;
    }
    return bitmap;
}

std::size_t FreeImageDibSize(void* handle) {
    FIBITMAP* bitmap = AsBitmap(handle);
    return sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * Colours(bitmap) +
           std::size_t(FreeImage_GetPitch(bitmap)) * FreeImage_GetHeight(bitmap);
}

void FreeImageCopyDib(void* handle, void* dib) {
    FIBITMAP* bitmap = AsBitmap(handle);
    unsigned char* base = static_cast<unsigned char*>(dib);
    const unsigned colors = Colours(bitmap);
    BITMAPINFOHEADER header;
    std::memcpy(&header, FreeImage_GetInfoHeader(bitmap), sizeof header);
    header.biSize = sizeof header;
    header.biClrUsed = header.biClrImportant = colors;
    std::memcpy(base, &header, sizeof header);
    unsigned used = FreeImage_GetColorsUsed(bitmap);
    if (used > colors) used = colors;
    if (used) std::memcpy(base + sizeof header, FreeImage_GetPalette(bitmap), sizeof(RGBQUAD) * used);
    std::memcpy(base + sizeof header + sizeof(RGBQUAD) * colors, FreeImage_GetBits(bitmap),
                std::size_t(FreeImage_GetPitch(bitmap)) * FreeImage_GetHeight(bitmap));
}

void FreeImageRelease(void* bitmap) { FreeImage_Unload(AsBitmap(bitmap)); }

bool FreeImageWrite(const char* path, const void* dib) {
    const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(dib);
    const unsigned depth = header->biBitCount;
    const unsigned colors = depth <= 8 ? 1u << depth : 0;
    const BYTE* table = static_cast<const BYTE*>(dib) + header->biSize;
    const int width = int(header->biWidth), height = int(header->biHeight);
    const int pitch = int((std::size_t(depth) * unsigned(width) + 31) / 32 * 4);
    FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(
        const_cast<BYTE*>(table + sizeof(RGBQUAD) * colors), width, height, pitch, depth,
        FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
    if (!bitmap) return false;
    if (colors) std::memcpy(FreeImage_GetPalette(bitmap), table, sizeof(RGBQUAD) * colors);
    bool ok = FreeImage_Save(FIF_PNG, bitmap, path, PNG_DEFAULT) != 0;
    FreeImage_Unload(bitmap);
    return ok;
}

const char* FreeImageVersion() { return FreeImage_GetVersion(); }

}  // namespace zezazu_bench
