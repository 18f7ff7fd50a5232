// SPDX-License-Identifier: Zlib
// A small graphics device interface: memory device contexts, DIB drawing and
// palette objects.
//
// A device context here is a memory DC that owns a surface of 32-bit pixels,
// row 0 at the top, each pixel 0x00RRGGBB (in memory: blue, green, red, 0),
// as in a 32-bit top-down DIB section.  Every DC starts with the stock
// default palette selected.  Palette operations are recorded in an event log
// that tests read, so that the order of selection, realization, restoration
// and deletion can be checked.
//
// Handles are slot numbers with a generation, never addresses: a null,
// unknown, deleted or wrong-kind handle is refused, never dereferenced.
//
// These functions are for the library's own code and its tests; the shared
// library does not export them.
#pragma once

#include <cstddef>

#include "wintypes.h"

#define GDI_ERROR 0xFFFFFFFFu
#define OBJ_PAL 5

extern "C" {

// Draws a rectangle of a DIB onto a device context.  Only uncompressed
// bottom-up DIBs of 1, 4, 8, 24 or 32 bits with DIB_RGB_COLORS are drawn.
//
// The source rectangle has its lower-left corner at (xSrc, ySrc) in the DIB,
// x counted from the left column, y from the bottom row (scan line 0); it is
// `width` columns wide and `height` scan lines high.  It is drawn with its
// upper-left corner at (xDest, yDest), so scan line ySrc + height - 1 lands
// on row yDest.  `bits` holds only scan lines startScan to
// startScan + lines - 1, the first of them first; scan lines of the source
// rectangle outside that band, or outside the DIB, are not drawn, and
// neither is anything outside the surface.  A colour index beyond the colour
// table draws black.
//
// Returns the number of scan lines of the band that fall in the source
// rectangle, or 0 when nothing can be drawn (unknown DC, null pointers, a
// DIB of another kind).
int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width,
                             DWORD height, int xSrc, int ySrc, UINT startScan,
                             UINT lines, const void* bits,
                             const BITMAPINFO* info, UINT colorUse);

// Creates a palette object from palNumEntries (1 to 256) entries of a
// logical palette whose palVersion is 0x300.  Returns its handle, or null.
HPALETTE WINAPI CreatePalette(const LOGPALETTE* logPalette);

// Selects a palette into a device context; returns the palette selected
// before, or null (and changes nothing) when either handle is not valid.
HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);

// Maps the DC's selected palette onto the device.  Returns the number of
// its entries, or GDI_ERROR for an unknown DC.
UINT WINAPI RealizePalette(HDC dc);

// Deletes a palette object.  Returns FALSE, deleting nothing, for a handle
// that is not a palette, for the stock default palette, and for a palette
// that is still selected into a device context.
BOOL WINAPI DeleteObject(HGDIOBJ object);

// Copies `count` entries from entry `start` of a palette into `entries`,
// clipped to the palette's size, and returns how many were copied.  With
// null `entries`, returns the palette's number of entries.  Returns 0 for
// an unknown palette.
UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count,
                              PALETTEENTRY* entries);

// The object of the given type selected into a DC; only OBJ_PAL is known.
// Returns null for an unknown DC or type.
HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type);

// Deletes a device context and its surface.  Returns FALSE for an unknown DC.
BOOL WINAPI DeleteDC(HDC dc);

}  // extern "C"

namespace zezazu {

// Creates a memory device context with a zero-filled surface of
// width x height pixels (each 1 to 32768).  Returns null on failure.
HDC CreateSurfaceDC(int width, int height);

// The surface of a memory DC, row by row from the top, width pixels a row;
// its size is stored in *width and *height when they are not null.  Returns
// null for an unknown DC.
DWORD* GetSurfacePixels(HDC dc, int* width, int* height);

// One palette operation, as recorded in the event log.
enum GDIEVENTKIND {
    GDI_CREATE_PALETTE,   // palette: the new palette (null if refused)
    GDI_SELECT_PALETTE,   // dc, palette, previous, forceBackground
    GDI_REALIZE_PALETTE,  // dc, palette: the palette realized
    GDI_DELETE_OBJECT     // palette: the object; succeeded: deleted or not
};

struct GDIEVENT {
    GDIEVENTKIND kind;
    HDC dc;
    HPALETTE palette;
    HPALETTE previous;
    BOOL forceBackground;
    BOOL succeeded;
};

// Copies the most recent palette operations, oldest first, into `events`
// (room for `capacity`) and returns how many were copied.  The log keeps the
// last GDI_EVENT_LIMIT operations.  ClearGdiEvents starts it afresh.
enum { GDI_EVENT_LIMIT = 256 };
std::size_t GetGdiEvents(GDIEVENT* events, std::size_t capacity);
void ClearGdiEvents();

// What the layer holds at this moment, for tests that prove nothing leaks.
struct GDIOBJECTCOUNTS {
    std::size_t deviceContexts;
    std::size_t palettes;  // not counting the stock default palette
};
GDIOBJECTCOUNTS GetGdiObjectCounts();

}  // namespace zezazu
