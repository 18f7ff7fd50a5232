// SPDX-License-Identifier: Zlib
// Screen display: drawing a packed DIB onto a device context, and putting a
// working palette into effect on a device context for the time of a drawing.

#include <cstdlib>

#include "dibkit.h"

namespace zezazu {

namespace {

// A logical palette always has room for 256 entries after the header's own
// one, whatever the depth: 1032 bytes, zero-filled.
enum {
    LOGPALETTE_BYTES = sizeof(LOGPALETTE) + PALETTE_ENTRIES * sizeof(PALETTEENTRY)
};
static_assert(LOGPALETTE_BYTES == 1032, "a logical palette of 256 entries");

// Where the pixel rows of a locked packed DIB of `blockSize` bytes begin
// (DibPixelOffset).  Returns 0 when the DIB is not an uncompressed
// bottom-up one or when its rows, as its header describes them, would not
// lie inside the block.
std::uint64_t DibRowsOffset(const BITMAPINFOHEADER* header,
                            std::uint64_t blockSize) {
    if (blockSize < sizeof(BITMAPINFOHEADER)) return 0;
    if (header->biHeight < 0 || header->biCompression != BI_RGB) return 0;
    std::uint64_t needed = DibBytesNeeded(header);
    if (!needed || needed > blockSize) return 0;
    return DibPixelOffset(header);
}

}  // namespace

int DibBlt(void* dc, int x, int y, int width, int height, void* dib, int srcX,
           int srcY) {
    unsigned char* block = static_cast<unsigned char*>(GlobalLock(dib));
    if (!block) return 0;
    const BITMAPINFOHEADER* header =
        reinterpret_cast<const BITMAPINFOHEADER*>(block);
    std::uint64_t offset = DibRowsOffset(header, GlobalSize(dib));
    if (offset) {
        // The whole array of biHeight rows is declared, its first (bottom)
        // row first, so the source x and y alone select the rectangle.
        SetDIBitsToDevice(static_cast<HDC>(dc), x, y, DWORD(width),
                          DWORD(height), srcX, srcY, 0, UINT(header->biHeight),
                          block + offset,
                          reinterpret_cast<const BITMAPINFO*>(block),
                          DIB_RGB_COLORS);
    }
    GlobalUnlock(dib);
    return offset ? 1 : 0;
}

unsigned short RealizeWindowPalette(void* dc, char* palette,
                                    unsigned short bits, PALSTATE* state) {
    if (!state) return 0;
    state->logPalette = nullptr;
    state->hOldPalette = nullptr;
    state->hPalette = nullptr;
    if (bits > 8 || !palette) return 0;

    LOGPALETTE* logPalette =
        static_cast<LOGPALETTE*>(std::calloc(1, LOGPALETTE_BYTES));
    if (!logPalette) return 0;
    state->logPalette = logPalette;

    WORD count = WORD(1u << bits);
    logPalette->palVersion = 0x300;
    logPalette->palNumEntries = count;
    PALETTEENTRY* entries = logPalette->palPalEntry;
    const unsigned char* triple = reinterpret_cast<unsigned char*>(palette);
    for (WORD i = 0; i < count; ++i, triple += 3) {
        entries[i].peRed = triple[0];
        entries[i].peGreen = triple[1];
        entries[i].peBlue = triple[2];
        entries[i].peFlags = 0;
    }

    HDC hdc = static_cast<HDC>(dc);
    state->hPalette = CreatePalette(logPalette);
    state->hOldPalette = SelectPalette(hdc, state->hPalette, FALSE);
    RealizePalette(hdc);
    return 1;
}

void UnrealizeWindowPalette(void* dc, PALSTATE* state) {
    if (!state) return;
    // The created palette is selected out before it is deleted; the restored
    // one is not realized again.  The fields are cleared as they are
    // released, so a second call does nothing.
    if (state->logPalette) {
        std::free(state->logPalette);
        state->logPalette = nullptr;
    }
    if (state->hOldPalette) {
        SelectPalette(static_cast<HDC>(dc), state->hOldPalette, FALSE);
        state->hOldPalette = nullptr;
    }
    if (state->hPalette) {
        DeleteObject(state->hPalette);
        state->hPalette = nullptr;
    }
}

}  // namespace zezazu
