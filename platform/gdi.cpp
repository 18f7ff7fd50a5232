// SPDX-License-Identifier: Zlib
// Memory device contexts, DIB drawing and palette objects over the C heap.
//
// Device contexts and palettes share one handle table (handletable.h): a
// handle is never an address, and each slot knows what kind of object it
// holds, so a handle that was deleted, never issued, or names an object of
// the other kind is recognised and refused.

#include "gdi.h"
#include "handletable.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

enum SlotKind { SLOT_DC = 1, SLOT_PALETTE };

enum { MAX_PALETTE_ENTRIES = 256, MAX_SURFACE_SIDE = 32768 };

struct Slot {
    // A device context: its surface and its selected palette.
    DWORD* pixels;
    int width;
    int height;
    HPALETTE selected;
    // A palette: its entries.
    UINT entryCount;
    PALETTEENTRY entries[MAX_PALETTE_ENTRIES];
};

std::mutex tableLock;
zezazu::HANDLETABLE<Slot> objects;
HPALETTE stockPalette;  // the default palette every DC starts with

zezazu::GDIEVENT eventLog[zezazu::GDI_EVENT_LIMIT];
std::size_t eventFirst;  // index of the oldest event in the ring
std::size_t eventCount;

// The static colours of a device's default palette.
const PALETTEENTRY kDefaultColors[] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},
    {128, 128, 0, 0},   {0, 0, 128, 0},     {128, 0, 128, 0},
    {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0},
    {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},
    {0, 255, 255, 0},   {255, 255, 255, 0},
};

// The live object of the given kind that a handle names, or null.  Called
// with the lock held; the pointer is good until the table next grows.
Slot* FindSlot(const void* handle, SlotKind kind) {
    return zezazu::FindHandle(&objects, handle, kind);
}

// Takes a free slot for an object of `kind`; returns its handle, or null.
// Called with the lock held.
void* NewSlot(SlotKind kind) { return zezazu::NewHandle(&objects, kind); }

// Deletes an object and what it owns.  Called with the lock held.
void FreeSlot(const void* handle, SlotKind kind) {
    Slot* slot = FindSlot(handle, kind);
    if (!slot) return;
    std::free(slot->pixels);
    zezazu::FreeHandle(&objects, handle, kind);
}

// Called with the lock held.
HPALETTE NewPalette(const PALETTEENTRY* entries, UINT count) {
    HPALETTE palette = static_cast<HPALETTE>(NewSlot(SLOT_PALETTE));
    if (!palette) return nullptr;
    Slot* slot = FindSlot(palette, SLOT_PALETTE);
    slot->entryCount = count;
    std::memcpy(slot->entries, entries, count * sizeof(PALETTEENTRY));
    return palette;
}

bool IsSelectedAnywhere(HPALETTE palette) {
    for (const auto& slot : objects.slots)
        if (slot.kind == SLOT_DC && slot.object.selected == palette) return true;
    return false;
}

void Record(zezazu::GDIEVENTKIND kind, HDC dc, HPALETTE palette,
            HPALETTE previous, BOOL forceBackground, BOOL succeeded) {
    zezazu::GDIEVENT event = {kind, dc, palette, previous, forceBackground,
                              succeeded};
    std::size_t limit = zezazu::GDI_EVENT_LIMIT;
    if (eventCount < limit) {
        eventLog[(eventFirst + eventCount++) % limit] = event;
    } else {
        eventLog[eventFirst] = event;
        eventFirst = (eventFirst + 1) % limit;
    }
}

// The colour of column x of a DIB scan line, 0x00RRGGBB.
DWORD PixelColor(const BYTE* row, std::int64_t x, unsigned depth,
                 const RGBQUAD* table, std::uint32_t tableSize) {
    std::uint32_t index;
    switch (depth) {
    case 1:
        index = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case 4:
        index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
        break;
    case 8:
        index = row[x];
        break;
    default: {  // 24 or 32 bits: blue, green, red (and an ignored byte)
        const BYTE* p = row + x * (depth / 8);
        return DWORD(p[2]) << 16 | DWORD(p[1]) << 8 | p[0];
    }
    }
    if (index >= tableSize) return 0;
    const RGBQUAD& c = table[index];
    return DWORD(c.rgbRed) << 16 | DWORD(c.rgbGreen) << 8 | c.rgbBlue;
}

}  // namespace

extern "C" {

int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width,
                             DWORD height, int xSrc, int ySrc, UINT startScan,
                             UINT lines, const void* bits,
                             const BITMAPINFO* info, UINT colorUse) {
    if (!bits || !info || colorUse != DIB_RGB_COLORS) return 0;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth < 0 ||
        header.biHeight < 0 || header.biCompression != BI_RGB)
        return 0;
    unsigned depth = header.biBitCount;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32)
        return 0;
    std::uint32_t tableSize = 0;
    if (depth <= 8) {
        std::uint32_t full = std::uint32_t(1) << depth;
        tableSize = header.biClrUsed ? std::min(header.biClrUsed, full) : full;
    }
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(
        reinterpret_cast<const BYTE*>(info) + header.biSize);
    std::int64_t stride = (std::int64_t(depth) * header.biWidth + 31) / 32 * 4;

    std::lock_guard<std::mutex> guard(tableLock);
    Slot* slot = FindSlot(dc, SLOT_DC);
    if (!slot) return 0;

    // Scan lines in the source rectangle, in the band and in the DIB.
    std::int64_t top = std::int64_t(ySrc) + height;  // one above the rectangle
    std::int64_t scanLow = std::max<std::int64_t>({ySrc, startScan, 0});
    std::int64_t scanHigh = std::min<std::int64_t>(
        {top, std::int64_t(startScan) + lines, header.biHeight});
    // Columns in the source rectangle, in the DIB and on the surface.
    std::int64_t shift = std::int64_t(xDest) - xSrc;  // DIB x to surface x
    std::int64_t columnLow = std::max<std::int64_t>({xSrc, 0, -shift});
    std::int64_t columnHigh = std::min<std::int64_t>(
        {std::int64_t(xSrc) + width, header.biWidth, slot->width - shift});

    if (scanHigh <= scanLow) return 0;
    int drawn = static_cast<int>(scanHigh - scanLow);
    // Scan line s lands on surface row yDest + top - 1 - s: keep the rows
    // that lie on the surface.
    std::int64_t rowBase = std::int64_t(yDest) + top - 1;
    scanLow = std::max<std::int64_t>(scanLow, rowBase - (slot->height - 1));
    scanHigh = std::min<std::int64_t>(scanHigh, rowBase + 1);

    const BYTE* band = static_cast<const BYTE*>(bits);
    for (std::int64_t scan = scanLow; scan < scanHigh; ++scan) {
        std::int64_t y = rowBase - scan;
        const BYTE* row = band + (scan - startScan) * stride;
        DWORD* out = slot->pixels + y * slot->width;
        for (std::int64_t x = columnLow; x < columnHigh; ++x)
            out[x + shift] = PixelColor(row, x, depth, table, tableSize);
    }
    return drawn;
}

HPALETTE WINAPI CreatePalette(const LOGPALETTE* logPalette) {
    std::lock_guard<std::mutex> guard(tableLock);
    HPALETTE palette = nullptr;
    if (logPalette && logPalette->palVersion == 0x300 &&
        logPalette->palNumEntries >= 1 &&
        logPalette->palNumEntries <= MAX_PALETTE_ENTRIES)
        palette = NewPalette(logPalette->palPalEntry, logPalette->palNumEntries);
    Record(zezazu::GDI_CREATE_PALETTE, nullptr, palette, nullptr, FALSE,
           palette != nullptr);
    return palette;
}

HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground) {
    std::lock_guard<std::mutex> guard(tableLock);
    Slot* slot = FindSlot(dc, SLOT_DC);
    HPALETTE previous = nullptr;
    bool valid = slot && FindSlot(palette, SLOT_PALETTE);
    if (valid) {
        previous = slot->selected;
        slot->selected = palette;
    }
    Record(zezazu::GDI_SELECT_PALETTE, dc, palette, previous, forceBackground,
           valid);
    return previous;
}

UINT WINAPI RealizePalette(HDC dc) {
    std::lock_guard<std::mutex> guard(tableLock);
    Slot* slot = FindSlot(dc, SLOT_DC);
    HPALETTE palette = slot ? slot->selected : nullptr;
    Slot* selected = FindSlot(palette, SLOT_PALETTE);
    Record(zezazu::GDI_REALIZE_PALETTE, dc, palette, nullptr, FALSE,
           selected != nullptr);
    return selected ? selected->entryCount : GDI_ERROR;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> guard(tableLock);
    HPALETTE palette = static_cast<HPALETTE>(object);
    Slot* slot = FindSlot(palette, SLOT_PALETTE);
    bool deletable =
        slot && palette != stockPalette && !IsSelectedAnywhere(palette);
    if (deletable) FreeSlot(palette, SLOT_PALETTE);
    Record(zezazu::GDI_DELETE_OBJECT, nullptr, palette, nullptr, FALSE,
           deletable);
    return deletable ? TRUE : FALSE;
}

UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count,
                              PALETTEENTRY* entries) {
    std::lock_guard<std::mutex> guard(tableLock);
    const Slot* slot = FindSlot(palette, SLOT_PALETTE);
    if (!slot) return 0;
    if (!entries) return slot->entryCount;
    if (start >= slot->entryCount) return 0;
    UINT copied = std::min(count, slot->entryCount - start);
    std::memcpy(entries, slot->entries + start, copied * sizeof(PALETTEENTRY));
    return copied;
}

HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type) {
    if (type != OBJ_PAL) return nullptr;
    std::lock_guard<std::mutex> guard(tableLock);
    const Slot* slot = FindSlot(dc, SLOT_DC);
    return slot ? slot->selected : nullptr;
}

BOOL WINAPI DeleteDC(HDC dc) {
    std::lock_guard<std::mutex> guard(tableLock);
    if (!FindSlot(dc, SLOT_DC)) return FALSE;
    FreeSlot(dc, SLOT_DC);
    return TRUE;
}

}  // extern "C"

namespace zezazu {

HDC CreateSurfaceDC(int width, int height) {
    if (width < 1 || width > MAX_SURFACE_SIDE || height < 1 ||
        height > MAX_SURFACE_SIDE)
        return nullptr;
    std::lock_guard<std::mutex> guard(tableLock);
    if (!FindSlot(stockPalette, SLOT_PALETTE)) {
        stockPalette = NewPalette(
            kDefaultColors, sizeof kDefaultColors / sizeof kDefaultColors[0]);
        if (!stockPalette) return nullptr;
    }
    DWORD* pixels = static_cast<DWORD*>(
        std::calloc(std::size_t(width) * std::size_t(height), sizeof(DWORD)));
    if (!pixels) return nullptr;
    HDC dc = static_cast<HDC>(NewSlot(SLOT_DC));
    if (!dc) {
        std::free(pixels);
        return nullptr;
    }
    Slot* slot = FindSlot(dc, SLOT_DC);
    slot->pixels = pixels;
    slot->width = width;
    slot->height = height;
    slot->selected = stockPalette;
    return dc;
}

DWORD* GetSurfacePixels(HDC dc, int* width, int* height) {
    std::lock_guard<std::mutex> guard(tableLock);
    const Slot* slot = FindSlot(dc, SLOT_DC);
    if (!slot) return nullptr;
    if (width) *width = slot->width;
    if (height) *height = slot->height;
    return slot->pixels;
}

std::size_t GetGdiEvents(GDIEVENT* events, std::size_t capacity) {
    std::lock_guard<std::mutex> guard(tableLock);
    std::size_t copied = std::min(capacity, eventCount);
    std::size_t skipped = eventCount - copied;  // keep the most recent ones
    for (std::size_t i = 0; i < copied; ++i)
        events[i] = eventLog[(eventFirst + skipped + i) % GDI_EVENT_LIMIT];
    return copied;
}

void ClearGdiEvents() {
    std::lock_guard<std::mutex> guard(tableLock);
    eventFirst = 0;
    eventCount = 0;
}

GDIOBJECTCOUNTS GetGdiObjectCounts() {
    std::lock_guard<std::mutex> guard(tableLock);
    GDIOBJECTCOUNTS counts = {0, 0};
    for (const auto& slot : objects.slots) {
        if (slot.kind == SLOT_DC) ++counts.deviceContexts;
        if (slot.kind == SLOT_PALETTE) ++counts.palettes;
    }
    if (FindSlot(stockPalette, SLOT_PALETTE)) --counts.palettes;
    return counts;
}

}  // namespace zezazu
