// SPDX-License-Identifier: Zlib
// The graphics layer: DIB drawing onto memory DCs, palette objects, and
// refusal of handles that are not live objects of the right kind.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "dibpattern.h"
#include "gdievents.h"
#include "platform.h"

namespace {

using dibpattern::BLT;
using gdievents::Event;
using gdievents::Events;
using zezazu::GDIEVENT;

// Draws DIBs onto fresh memory surfaces and compares whole surfaces with expected pixels, then
// exercises palette objects, the event log and the refusal of bad handles. The drawing tests share
// one path: a buffer is laid out as header, colour table and rows, a surface is filled with the
// background, SetDIBitsToDevice draws, and the surface is read back. Since the entire surface is
// compared, a stray pixel fails a test just as a missing one does. Object counts and the event log
// are shared state, so tests that rely on them take a baseline or clear the log first.
const DWORD kBackground = 0x00FEDCBA;

// Returns null when the surface is refused, so callers check the result before drawing. The caller
// owns the DC and must delete it. The fill treats the surface as width * height consecutive DWORDs
// with no gap between rows.
HDC NewSurface(int width, int height) {
    HDC dc = zezazu::CreateSurfaceDC(width, height);
    if (!dc) return nullptr;
    DWORD* pixels = zezazu::GetSurfacePixels(dc, nullptr, nullptr);
    for (int i = 0; i < width * height; ++i) pixels[i] = kBackground;
    return dc;
}

// Copies the surface, row 0 first, so the result is unaffected by later drawing or by deleting the
// DC. Pixel (x, y) is at index y * width + x.
std::vector<DWORD> Pixels(HDC dc) {
    int width = 0, height = 0;
    const DWORD* pixels = zezazu::GetSurfacePixels(dc, &width, &height);
    return std::vector<DWORD>(pixels, pixels + width * height);
}

// A DIB held in a plain buffer: header, `colors` table entries, rows.
struct RAWDIB {
    // Owns the storage that info() and bits() point into; resizing or destroying it invalidates
    // both pointers.
    std::vector<unsigned char> bytes;
    BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(bytes.data()); }
    // The offset is read from biClrUsed, so the header must be filled in before this is called.
    // With 256 table entries the rows start at byte 40 + 4 * 256 = 1064; with none they start
    // right after the header.
    unsigned char* bits() {
        return bytes.data() + sizeof(BITMAPINFOHEADER) +
               4 * info()->bmiHeader.biClrUsed;
    }
};

// `colors` sets both the room for the table and biClrUsed, which keeps bits() in step with the
// allocation. Rows start as zeros. A 1-bit DIB of 3 x 2 pixels with 2 colours takes 40 + 8 + 2 * 4
// = 56 bytes.
RAWDIB MakeRawDib(unsigned depth, int width, int height, unsigned colors) {
    RAWDIB dib;
    dib.bytes.assign(sizeof(BITMAPINFOHEADER) + 4 * colors +
                         zztest::DibStride(depth, std::uint32_t(width)) * height,
                     0);
    dib.info()->bmiHeader = dibpattern::MakeHeader(depth, width, height, colors);
    dibpattern::FillColorTable(dib.info()->bmiColors, colors);
    return dib;
}

RAWDIB MakePatternDib(const BLT& blt) {
    // Above 8 bits the pixels hold their colours directly, so the table is left out whatever
    // blt.colors says, and the rows follow the header.
    RAWDIB dib = MakeRawDib(blt.depth, blt.dibWidth, blt.dibHeight,
                            blt.depth <= 8 ? blt.colors : 0);
    dibpattern::FillPattern(dib.bits(), blt.dibWidth, blt.dibHeight, blt.depth,
                            blt.colors);
    return dib;
}

// Hand-made DIBs and the pixels they must draw: catches a wrong bit order,
// nibble order, byte order or scan-line order that a pattern written and
// read by the same rule would not.
TEST(GdiDraw, LiteralDibsDrawTheirPixels) {
    struct Case {
        const char* name;
        unsigned depth;
        int width, height;
        std::vector<DWORD> table;  // 0x00RRGGBB
        std::vector<unsigned char> rows;  // bottom scan line first
        std::vector<DWORD> expected;      // top row first
    };
    // In the 1-bit case the bottom row 0xA0 is binary 101 followed by padding, giving entries 1,
    // 0, 1, and the top row 0x40 gives 0, 1, 0. In the 4-bit case 0x21 0x0F gives indices 2, 1, 0;
    // the F lies in the padding and must not be drawn.
    const Case cases[] = {
        {"1 bit, first pixel in the high bit", 1, 3, 2, {0x112233, 0xAABBCC},
         {0xA0, 0, 0, 0, 0x40, 0, 0, 0},
         {0x112233, 0xAABBCC, 0x112233, 0xAABBCC, 0x112233, 0xAABBCC}},
        {"4 bits, first pixel in the high nibble", 4, 3, 1,
         {0x000001, 0x000002, 0x000003}, {0x21, 0x0F, 0, 0},
         {0x000003, 0x000002, 0x000001}},
        {"8 bits, index beyond the table draws black", 8, 3, 1,
         {0x102030, 0x405060}, {1, 0, 200, 0}, {0x405060, 0x102030, 0}},
        {"24 bits, blue green red", 24, 2, 2, {},
         {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
         {0x090807, 0x0C0B0A, 0x030201, 0x060504}},
        {"32 bits, fourth byte ignored", 32, 2, 1, {},
         {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x00},
         {0x302010, 0x605040}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table size becomes biClrUsed, so the 8-bit case declares only two entries and its
        // index 200 really lies beyond the table.
        RAWDIB dib = MakeRawDib(c.depth, c.width, c.height,
                                unsigned(c.table.size()));
        for (std::size_t i = 0; i < c.table.size(); ++i) {
            RGBQUAD& q = dib.info()->bmiColors[i];
            q.rgbRed = BYTE(c.table[i] >> 16);
            q.rgbGreen = BYTE(c.table[i] >> 8);
            q.rgbBlue = BYTE(c.table[i]);
        }
        // Checks the literal rows against the computed stride before the copy below, which would
        // otherwise overrun the buffer or leave rows partly filled. Two 24-bit pixels take 6
        // bytes, padded to 8, so two rows need 16.
        ASSERT_EQ(dib.bytes.size(), sizeof(BITMAPINFOHEADER) +
                                        4 * c.table.size() + c.rows.size());
        std::memcpy(dib.bits(), c.rows.data(), c.rows.size());

        // Drawn at (1, 1) onto a surface one pixel larger on every side.
        HDC dc = NewSurface(c.width + 2, c.height + 2);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(SetDIBitsToDevice(dc, 1, 1, c.width, c.height, 0, 0, 0,
                                    c.height, dib.bits(), dib.info(),
                                    DIB_RGB_COLORS),
                  c.height);
        // Starts from an all-background surface and places the image one pixel in from the top
        // left. For a 3-pixel-wide image the surface is 5 wide, so image pixel (0, 0) goes to
        // index 1 * 5 + 0 + 1 = 6.
        std::vector<DWORD> expected((c.width + 2) * (c.height + 2), kBackground);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                expected[(y + 1) * (c.width + 2) + x + 1] =
                    c.expected[y * c.width + x];
        EXPECT_EQ(Pixels(dc), expected);
        EXPECT_TRUE(DeleteDC(dc));
    }
}

// Source rectangles anywhere in or beyond the DIB, destinations anywhere on
// or beyond the surface: only what lies in both is drawn.
TEST(GdiDraw, SourceAndDestinationAreClipped) {
    struct Case {
        const char* name;
        BLT blt;
    };
    // Values follow the field order of BLT, with the source corner last. In "source below and left
    // of the DIB" the source covers columns -2 to 3 and scan lines -3 to 1, so only 4 x 2 pixels
    // exist to draw; they land in surface columns 4 to 7, rows 2 and 3.
    const Case cases[] = {
        {"inside", {8, 256, 9, 7, 3, 2, 5, 4, 2, 1}},
        {"past the left and top edges", {4, 16, 9, 7, -4, -3, 9, 7, 0, 0}},
        {"past the right and bottom edges", {24, 0, 9, 7, 8, 6, 9, 7, 0, 0}},
        {"wider and higher than the surface", {1, 2, 30, 20, -5, -2, 30, 20, 3, 2}},
        {"source past the DIB's top right", {32, 0, 6, 5, 1, 1, 8, 8, 3, 2}},
        {"source below and left of the DIB", {8, 200, 6, 5, 2, 2, 6, 5, -2, -3}},
        {"odd start bit in a 1-bit row", {1, 2, 21, 3, 0, 0, 11, 2, 5, 1}},
        {"odd start nibble in a 4-bit row", {4, 16, 9, 4, 0, 0, 5, 3, 3, 1}},
        {"empty rectangle", {8, 256, 4, 4, 0, 0, 0, 4, 0, 0}},
    };
    // Small enough that the 30 x 20 rectangle overhangs all four edges, yet large enough to leave
    // background around the "inside" case.
    const int width = 12, height = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BLT& b = c.blt;
        RAWDIB dib = MakePatternDib(b);
        HDC dc = NewSurface(width, height);
        ASSERT_NE(dc, nullptr);
        SetDIBitsToDevice(dc, b.x, b.y, DWORD(b.width), DWORD(b.height), b.srcX,
                          b.srcY, 0, b.dibHeight, dib.bits(), dib.info(),
                          DIB_RGB_COLORS);
        EXPECT_EQ(Pixels(dc),
                  dibpattern::ExpectedSurface(b, width, height, kBackground));
        EXPECT_TRUE(DeleteDC(dc));
    }
}

TEST(GdiDraw, ExtremeCoordinatesAreClippedWithoutOverflow) {
    const int w = 5, h = 4;
    // The whole 5 x 4 DIB drawn at the origin. It supplies the pattern for every case and the
    // expected picture for the one case that draws.
    const BLT dibOnly = {8, 256, w, h, 0, 0, w, h, 0, 0};
    RAWDIB dib = MakePatternDib(dibOnly);
    struct Case {
        const char* name;
        int x, y;
        DWORD width, height;
        int srcX, srcY;
        bool drawsWholeDib;
    };
    const Case cases[] = {
        {"destination at INT_MAX", INT_MAX, INT_MAX, w, h, 0, 0, false},
        {"destination at INT_MIN", INT_MIN, INT_MIN, w, h, 0, 0, false},
        {"source at INT_MIN", 0, 0, w, h, INT_MIN, INT_MIN, false},
        {"source at INT_MAX", 0, 0, w, h, INT_MAX, INT_MAX, false},
        {"largest width", 0, 0, 0xFFFFFFFF, h, 0, 0, true},
        {"largest height puts the DIB far below", 0, 0, w, 0xFFFFFFFF, 0, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HDC dc = NewSurface(8, 6);
        ASSERT_NE(dc, nullptr);
        SetDIBitsToDevice(dc, c.x, c.y, c.width, c.height, c.srcX, c.srcY, 0, h,
                          dib.bits(), dib.info(), DIB_RGB_COLORS);
        std::vector<DWORD> expected(8 * 6, kBackground);
        // Uses dibOnly rather than the case's own rectangle, because BLT keeps its sizes as int
        // and 0xFFFFFFFF does not fit. Clipping to the DIB makes both rectangles draw the same
        // pixels.
        if (c.drawsWholeDib)
            expected = dibpattern::ExpectedSurface(dibOnly, 8, 6, kBackground);
        EXPECT_EQ(Pixels(dc), expected);
        EXPECT_TRUE(DeleteDC(dc));
    }
}

// The bits may hold a band of scan lines only: each is drawn where it
// belongs in the whole DIB, and no other is read.
TEST(GdiDraw, BandsDrawOnlyTheirScanLines) {
    const BLT blt = {8, 256, 5, 6, 1, 1, 4, 5, 1, 1};
    RAWDIB dib = MakePatternDib(blt);
    const std::size_t stride = zztest::DibStride(8, std::uint32_t(blt.dibWidth));
    const int width = 7, height = 8;

    HDC whole = NewSurface(width, height);
    HDC banded = NewSurface(width, height);
    ASSERT_TRUE(whole && banded);
    EXPECT_EQ(SetDIBitsToDevice(whole, blt.x, blt.y, blt.width, blt.height,
                                blt.srcX, blt.srcY, 0, blt.dibHeight, dib.bits(),
                                dib.info(), DIB_RGB_COLORS),
              5);  // scan lines 1 to 5
    // One scan line at a time, each copied alone so that nothing next to it
    // can be read.
    for (int scan = 0; scan < blt.dibHeight; ++scan) {
        std::vector<unsigned char> line(dib.bits() + scan * stride,
                                        dib.bits() + (scan + 1) * stride);
        EXPECT_EQ(SetDIBitsToDevice(banded, blt.x, blt.y, blt.width, blt.height,
                                    blt.srcX, blt.srcY, scan, 1, line.data(),
                                    dib.info(), DIB_RGB_COLORS),
                  scan >= 1 ? 1 : 0);
    }
    EXPECT_EQ(Pixels(whole),
              dibpattern::ExpectedSurface(blt, width, height, kBackground));
    EXPECT_EQ(Pixels(banded), Pixels(whole));

    // A band of scan lines 2 and 3 draws those two rows and nothing else.
    HDC part = NewSurface(width, height);
    ASSERT_NE(part, nullptr);
    // Rows of five 8-bit pixels are padded to 8 bytes, so the band is bytes 16 to 31 of the rows.
    // It must appear in surface rows 4 and 3.
    std::vector<unsigned char> band(dib.bits() + 2 * stride,
                                    dib.bits() + 4 * stride);
    EXPECT_EQ(SetDIBitsToDevice(part, blt.x, blt.y, blt.width, blt.height,
                                blt.srcX, blt.srcY, 2, 2, band.data(), dib.info(),
                                DIB_RGB_COLORS),
              2);
    EXPECT_EQ(Pixels(part),
              dibpattern::ExpectedSurface(blt, width, height, kBackground, 2, 2));
    EXPECT_TRUE(DeleteDC(whole));
    EXPECT_TRUE(DeleteDC(banded));
    EXPECT_TRUE(DeleteDC(part));
}

TEST(GdiDraw, RefusesWhatItCannotDraw) {
    struct Case {
        const char* name;
        // Changes one property of an otherwise drawable DIB, so a refusal can be traced to that
        // property. biClrUsed must be left alone, because bits() is called after the change and
        // finds the rows through it.
        void (*spoil)(BITMAPINFOHEADER&, UINT& colorUse);
    };
    const Case cases[] = {
        {"16 bits", [](BITMAPINFOHEADER& h, UINT&) { h.biBitCount = 16; }},
        {"2 bits", [](BITMAPINFOHEADER& h, UINT&) { h.biBitCount = 2; }},
        {"0 bits", [](BITMAPINFOHEADER& h, UINT&) { h.biBitCount = 0; }},
        {"run-length encoded",
         [](BITMAPINFOHEADER& h, UINT&) { h.biCompression = BI_RLE8; }},
        {"bit fields",
         [](BITMAPINFOHEADER& h, UINT&) { h.biCompression = BI_BITFIELDS; }},
        {"top-down", [](BITMAPINFOHEADER& h, UINT&) { h.biHeight = -h.biHeight; }},
        {"negative width", [](BITMAPINFOHEADER& h, UINT&) { h.biWidth = -4; }},
        {"12-byte header", [](BITMAPINFOHEADER& h, UINT&) { h.biSize = 12; }},
        {"palette indices", [](BITMAPINFOHEADER&, UINT& use) { use = DIB_PAL_COLORS; }},
    };
    const BLT blt = {8, 256, 4, 3, 0, 0, 4, 3, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RAWDIB dib = MakePatternDib(blt);
        UINT colorUse = DIB_RGB_COLORS;
        c.spoil(dib.info()->bmiHeader, colorUse);
        HDC dc = NewSurface(6, 5);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 3, 0, 0, 0, 3, dib.bits(),
                                    dib.info(), colorUse),
                  0);
        EXPECT_EQ(Pixels(dc), std::vector<DWORD>(6 * 5, kBackground));
        EXPECT_TRUE(DeleteDC(dc));
    }

    // A fresh, unspoiled DIB, so the null pointer passed in each call is the only reason to
    // refuse.
    RAWDIB dib = MakePatternDib(blt);
    HDC dc = NewSurface(6, 5);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 3, 0, 0, 0, 3, nullptr, dib.info(),
                                DIB_RGB_COLORS),
              0);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 3, 0, 0, 0, 3, dib.bits(), nullptr,
                                DIB_RGB_COLORS),
              0);
    EXPECT_EQ(Pixels(dc), std::vector<DWORD>(6 * 5, kBackground));
    EXPECT_TRUE(DeleteDC(dc));
}

// Room for 300 entries is filled whatever `count` says, so a count of 257 still describes readable
// memory and has to be refused for the number itself. The channels are computed differently, so
// swapped ones show up: entry 10 is 10, 30, 245.
std::vector<unsigned char> LogicalPalette(WORD version, WORD count) {
    std::vector<unsigned char> block(sizeof(LOGPALETTE) + 300 * 4, 0);
    LOGPALETTE* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = version;
    lp->palNumEntries = count;
    PALETTEENTRY* entries = lp->palPalEntry;
    for (int i = 0; i < 300; ++i)
        entries[i] = PALETTEENTRY{BYTE(i), BYTE(i * 3), BYTE(255 - i), 0};
    return block;
}

// Points into `block` without copying. A temporary passed here lives until the end of the full
// expression, which is enough for a direct CreatePalette call; a pointer kept longer needs a named
// block.
const LOGPALETTE* AsLogPalette(const std::vector<unsigned char>& block) {
    return reinterpret_cast<const LOGPALETTE*>(block.data());
}

TEST(GdiPalette, CreatePaletteTakesOneTo256Entries) {
    const zezazu::GDIOBJECTCOUNTS before = zezazu::GetGdiObjectCounts();
    EXPECT_EQ(CreatePalette(nullptr), nullptr);
    // A wrong version, no entries, and one entry too many. The palette count afterwards shows that
    // none of them left an object behind.
    EXPECT_EQ(CreatePalette(AsLogPalette(LogicalPalette(0x200, 4))), nullptr);
    EXPECT_EQ(CreatePalette(AsLogPalette(LogicalPalette(0x300, 0))), nullptr);
    EXPECT_EQ(CreatePalette(AsLogPalette(LogicalPalette(0x300, 257))), nullptr);
    EXPECT_EQ(zezazu::GetGdiObjectCounts().palettes, before.palettes);

    for (WORD count : {1, 3, 256}) {
        SCOPED_TRACE(count);
        std::vector<unsigned char> block = LogicalPalette(0x300, count);
        HPALETTE palette = CreatePalette(AsLogPalette(block));
        ASSERT_NE(palette, nullptr);
        // With a null buffer and a count of 0 the call copies nothing and returns the palette's
        // size.
        EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), count);
        std::vector<PALETTEENTRY> got(count + 5);
        ASSERT_EQ(GetPaletteEntries(palette, 0, count + 5, got.data()), count);
        const PALETTEENTRY* want = AsLogPalette(block)->palPalEntry;
        EXPECT_EQ(std::memcmp(got.data(), want, count * sizeof(PALETTEENTRY)), 0);
        // Copies are clipped to the palette's end.
        PALETTEENTRY last[2] = {};
        // Asks for two entries from the last index, where one is left. Starting at `count` itself,
        // just past the end, yields 0.
        EXPECT_EQ(GetPaletteEntries(palette, count - 1, 2, last), 1u);
        EXPECT_EQ(last[0].peBlue, want[count - 1].peBlue);
        EXPECT_EQ(GetPaletteEntries(palette, count, 1, last), 0u);
        EXPECT_TRUE(DeleteObject(palette));
    }
    EXPECT_EQ(zezazu::GetGdiObjectCounts().palettes, before.palettes);
}

// A palette can be deleted only once it is selected into no DC, and a
// deleted palette is refused from then on.
TEST(GdiPalette, SelectedPalettesAreNotDeleted) {
    HDC dc = NewSurface(2, 2);
    HDC other = NewSurface(2, 2);
    ASSERT_TRUE(dc && other);
    HPALETTE stock = static_cast<HPALETTE>(GetCurrentObject(dc, OBJ_PAL));
    ASSERT_NE(stock, nullptr);
    // Realizing returns the number of entries in the selected palette: 20 for the stock one, 3
    // once the test's own is selected.
    EXPECT_EQ(RealizePalette(dc), 20u);
    EXPECT_FALSE(DeleteObject(stock));

    HPALETTE palette = CreatePalette(AsLogPalette(LogicalPalette(0x300, 3)));
    ASSERT_NE(palette, nullptr);
    // SelectPalette returns the palette it replaces. Both DCs report the same stock object, and
    // the new palette is now held twice, so both must let go before it can be deleted.
    EXPECT_EQ(SelectPalette(dc, palette, FALSE), stock);
    EXPECT_EQ(SelectPalette(other, palette, TRUE), stock);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), palette);
    EXPECT_EQ(RealizePalette(dc), 3u);
    EXPECT_FALSE(DeleteObject(palette));

    EXPECT_EQ(SelectPalette(dc, stock, FALSE), palette);
    EXPECT_FALSE(DeleteObject(palette));  // still selected into `other`
    EXPECT_TRUE(DeleteDC(other));         // which releases it
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_FALSE(DeleteObject(palette));

    // Selecting the deleted palette fails and leaves the previous selection in place, as the next
    // line checks.
    EXPECT_EQ(SelectPalette(dc, palette, FALSE), nullptr);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), stock);
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(GdiPalette, EventLogRecordsEachOperationInOrder) {
    HDC dc = NewSurface(2, 2);
    ASSERT_NE(dc, nullptr);
    HPALETTE stock = static_cast<HPALETTE>(GetCurrentObject(dc, OBJ_PAL));
    // Cleared after the surface and stock handle are obtained, so the log holds just the
    // operations below.
    zezazu::ClearGdiEvents();

    HPALETTE palette = CreatePalette(AsLogPalette(LogicalPalette(0x300, 2)));
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(CreatePalette(nullptr), nullptr);
    SelectPalette(dc, palette, TRUE);
    RealizePalette(dc);
    // Refused because the palette is still selected, and logged as a failure. The same call
    // succeeds two lines later, once the stock palette has replaced it.
    DeleteObject(palette);
    SelectPalette(dc, stock, FALSE);
    DeleteObject(palette);

    // Event() leaves forceBackground FALSE, so the one selection made with TRUE needs it set by
    // hand.
    GDIEVENT background = Event(zezazu::GDI_SELECT_PALETTE, dc, palette, stock, true);
    background.forceBackground = TRUE;
    const std::vector<GDIEVENT> expected = {
        Event(zezazu::GDI_CREATE_PALETTE, nullptr, palette, nullptr, true),
        Event(zezazu::GDI_CREATE_PALETTE, nullptr, nullptr, nullptr, false),
        background,
        Event(zezazu::GDI_REALIZE_PALETTE, dc, palette, nullptr, true),
        Event(zezazu::GDI_DELETE_OBJECT, nullptr, palette, nullptr, false),
        Event(zezazu::GDI_SELECT_PALETTE, dc, stock, palette, true),
        Event(zezazu::GDI_DELETE_OBJECT, nullptr, palette, nullptr, true),
    };
    EXPECT_EQ(Events(), expected);

    // The log keeps the most recent operations only.
    zezazu::ClearGdiEvents();
    CreatePalette(nullptr);
    // Twice the limit pushes out the CreatePalette entry logged first, so the oldest entry left is
    // a RealizePalette.
    for (int i = 0; i < 2 * zezazu::GDI_EVENT_LIMIT; ++i) RealizePalette(dc);
    DeleteObject(nullptr);
    std::vector<GDIEVENT> events = Events();
    ASSERT_EQ(events.size(), std::size_t(zezazu::GDI_EVENT_LIMIT));
    EXPECT_EQ(events.front().kind, zezazu::GDI_REALIZE_PALETTE);
    EXPECT_EQ(events.back().kind, zezazu::GDI_DELETE_OBJECT);
    GDIEVENT newest;
    // With room for a single event the log hands back the newest, not the oldest.
    ASSERT_EQ(zezazu::GetGdiEvents(&newest, 1), 1u);
    EXPECT_EQ(newest.kind, zezazu::GDI_DELETE_OBJECT);
    zezazu::ClearGdiEvents();
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(DeleteDC(dc));
}

// Every handle that is not a live object of the right kind is refused, and
// refusing it changes nothing.
TEST(GdiHandles, InvalidHandlesAreRefused) {
    // Taken before the test creates anything, so the comparison at the end covers its own objects
    // as well as the refused calls.
    const zezazu::GDIOBJECTCOUNTS before = zezazu::GetGdiObjectCounts();
    HDC dc = NewSurface(3, 3);
    ASSERT_NE(dc, nullptr);
    HGDIOBJ stock = GetCurrentObject(dc, OBJ_PAL);
    ASSERT_NE(stock, nullptr);
    HPALETTE palette = CreatePalette(AsLogPalette(LogicalPalette(0x300, 4)));
    ASSERT_NE(palette, nullptr);
    HDC deadDc = zezazu::CreateSurfaceDC(1, 1);
    ASSERT_TRUE(DeleteDC(deadDc));
    HPALETTE deadPalette = CreatePalette(AsLogPalette(LogicalPalette(0x300, 1)));
    ASSERT_TRUE(DeleteObject(deadPalette));
    int onStack = 0;

    // Null, memory that is no graphics object, values that point to no object of this test, and
    // two handles that were valid until deleted. Each is tried both as a DC and as a palette.
    void* const handles[] = {nullptr,
                             &onStack,
                             reinterpret_cast<void*>(~std::uintptr_t(0)),
                             reinterpret_cast<void*>(std::uintptr_t(0x12345678)),
                             deadDc,
                             deadPalette};
    RAWDIB dib = MakePatternDib({8, 256, 2, 2, 0, 0, 2, 2, 0, 0});
    for (void* handle : handles) {
        SCOPED_TRACE(handle);
        HDC asDc = static_cast<HDC>(handle);
        HPALETTE asPalette = static_cast<HPALETTE>(handle);
        EXPECT_EQ(SetDIBitsToDevice(asDc, 0, 0, 2, 2, 0, 0, 0, 2, dib.bits(),
                                    dib.info(), DIB_RGB_COLORS),
                  0);
        // The palette here is live, so only the DC can cause the refusal; further down the live
        // `dc` is paired with the bad palette for the same reason.
        EXPECT_EQ(SelectPalette(asDc, palette, FALSE), nullptr);
        EXPECT_EQ(RealizePalette(asDc), GDI_ERROR);
        EXPECT_EQ(GetCurrentObject(asDc, OBJ_PAL), nullptr);
        EXPECT_EQ(zezazu::GetSurfacePixels(asDc, nullptr, nullptr), nullptr);
        EXPECT_FALSE(DeleteDC(asDc));
        EXPECT_EQ(SelectPalette(dc, asPalette, FALSE), nullptr);
        EXPECT_FALSE(DeleteObject(asPalette));
        EXPECT_EQ(GetPaletteEntries(asPalette, 0, 0, nullptr), 0u);
    }
    // A live object of the other kind is refused as well, and survives.
    EXPECT_EQ(SelectPalette(reinterpret_cast<HDC>(palette), palette, FALSE),
              nullptr);
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(palette)));
    EXPECT_EQ(SelectPalette(dc, reinterpret_cast<HPALETTE>(dc), FALSE), nullptr);
    EXPECT_FALSE(DeleteObject(dc));
    // The failed selections have not displaced the stock palette, and the palette misused as a DC
    // still has its 4 entries.
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), stock);
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 4u);

    // Each bad side is tried as width and as height beside a valid 4, so both dimensions must be
    // checked.
    for (int side : {0, -1, 32769}) {
        EXPECT_EQ(zezazu::CreateSurfaceDC(side, 4), nullptr);
        EXPECT_EQ(zezazu::CreateSurfaceDC(4, side), nullptr);
    }
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_TRUE(DeleteDC(dc));
    const zezazu::GDIOBJECTCOUNTS after = zezazu::GetGdiObjectCounts();
    EXPECT_EQ(after.palettes, before.palettes);
    EXPECT_EQ(after.deviceContexts, before.deviceContexts);
}

}  // namespace
