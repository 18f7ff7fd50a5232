// SPDX-License-Identifier: Zlib
// Fixed palettes and the moves between working palettes and colour tables.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "dibkit.h"

namespace {

using zezazu::PALETTE_BYTES;

// Packs entry i as 0xRRGGBB, so a mismatch can be read off as a colour. The cast to unsigned char
// matters: plain char may be signed, and a byte 0xFF would then widen to -1 and spill into the
// other channels.
unsigned Triple(const char* palette, int i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(palette) + 3 * i;
    return unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
}

TEST(FixedPalettes, MonoIsBlackThenWhiteAndNullCopiesNothing) {
    const char* table = zezazu::GetMonoPalette(nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Triple(table, 0), 0x000000u);
    EXPECT_EQ(Triple(table, 1), 0xFFFFFFu);

    char palette[8];
    std::memset(palette, 0x5A, sizeof palette);
    EXPECT_EQ(zezazu::GetMonoPalette(palette), table);
    EXPECT_EQ(std::memcmp(palette, table, 6), 0);
    EXPECT_EQ(palette[6], 0x5A);  // six bytes, no more
}

TEST(FixedPalettes, GreyRampAndReturnsItsArgument) {
    char palette[PALETTE_BYTES];
    EXPECT_EQ(zezazu::GetGreyPalette(palette), palette);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(Triple(palette, i), unsigned(i) * 0x010101u) << "entry " << i;
}

TEST(FixedPalettes, OrthoCubeHasNoBlackAndDistinctColours) {
    char palette[PALETTE_BYTES];
    std::memset(palette, 0, sizeof palette);
    char* cube = zezazu::GetOrthoPalette(palette);
    // Unlike the grey ramp, the result is not the argument: the cube has storage of its own and
    // the caller's buffer receives a copy of it.
    ASSERT_NE(cube, palette);
    EXPECT_EQ(std::memcmp(cube, palette, PALETTE_BYTES), 0);

    // An index holds three bits of red, three of green and two of blue, from the top down. 0x7F is
    // 011 111 11, so red 3, green 7 and blue 3, and red level 3 gives 0x80.
    EXPECT_EQ(Triple(cube, 0), 0x202040u);     // darkest: no level is 0
    EXPECT_EQ(Triple(cube, 0x1C), 0x20FF40u);  // red 0, green 7, blue 0
    EXPECT_EQ(Triple(cube, 0x03), 0x2020FFu);  // blue 3
    EXPECT_EQ(Triple(cube, 0xE0), 0xFF2040u);  // red 7
    EXPECT_EQ(Triple(cube, 0x7F), 0x80FFFFu);  // red 3, green 7, blue 3
    EXPECT_EQ(Triple(cube, 255), 0xFFFFFFu);
    std::set<unsigned> colours;
    for (int i = 0; i < 256; ++i) colours.insert(Triple(cube, i));
    EXPECT_EQ(colours.size(), 256u);

    // The static cube is rebuilt on every call, whatever was done to it.
    std::memset(cube, 0, PALETTE_BYTES);
    EXPECT_EQ(zezazu::GetOrthoPalette(nullptr), cube);
    EXPECT_EQ(Triple(cube, 255), 0xFFFFFFu);
}

// A locked packed DIB whose colour table entry i is (red i, green 2i,
// blue 3i) with the fourth byte 0xA0 + i.
struct LockedDib {
    HGLOBAL handle;
    tagBITMAPINFO* info;
};

// On success the caller owns a locked block and hands it to FreeDib. If creation or locking fails,
// info stays null, so each test asserts on it before use.
LockedDib MakeDib(unsigned short bits) {
    char palette[PALETTE_BYTES];
    for (int i = 0; i < 256; ++i) {
        // The values wrap at 256: entry 100 is 100, 200 and 300 - 256 = 44. The tests therefore
        // compare through BYTE.
        palette[3 * i] = char(i);
        palette[3 * i + 1] = char(2 * i);
        palette[3 * i + 2] = char(3 * i);
    }
    LockedDib dib{zezazu::CreateDib(3, 2, palette, bits), nullptr};
    if (dib.handle) dib.info = static_cast<tagBITMAPINFO*>(GlobalLock(dib.handle));
    if (dib.info) {
        // The depth check has to come first. Above 8 bits there is no colour table, so these
        // writes would land in the pixels, and 1u << 32 would be undefined.
        for (std::uint32_t i = 0; bits <= 8 && i < (1u << bits); ++i)
            dib.info->bmiColors[i].rgbReserved = BYTE(0xA0 + i);
    }
    return dib;
}

void FreeDib(LockedDib dib) {
    GlobalUnlock(dib.handle);
    GlobalFree(dib.handle);
}

TEST(DibPalette, GetCopiesTwoToTheDepthEntriesAndNothingAbove8Bits) {
    const struct {
        unsigned short bits;
        unsigned count;
    } cases[] = {{1, 2}, {4, 16}, {8, 256}, {24, 0}, {32, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        LockedDib dib = MakeDib(c.bits);
        ASSERT_NE(dib.info, nullptr);
        char palette[PALETTE_BYTES];
        std::memset(palette, 0x77, sizeof palette);
        EXPECT_EQ(zezazu::GetDibPalette(dib.info, palette), c.count);
        for (unsigned i = 0; i < c.count; ++i) {
            const unsigned char* p = reinterpret_cast<unsigned char*>(palette) + 3 * i;
            ASSERT_EQ(p[0], BYTE(i));
            ASSERT_EQ(p[1], BYTE(2 * i));
            ASSERT_EQ(p[2], BYTE(3 * i));
        }
        // Everything behind the copied entries must keep its fill. At 4 bits that starts at byte 3
        // * 16 = 48; at 24 and 32 bits the whole buffer is checked.
        for (unsigned i = 3 * c.count; i < PALETTE_BYTES; ++i)
            ASSERT_EQ(palette[i], 0x77) << "byte " << i << " written";
        FreeDib(dib);
    }
}

TEST(DibPalette, PutWritesBlueGreenRedAndKeepsTheFourthByte) {
    const struct {
        unsigned short bits;
        std::uint32_t count;
    } cases[] = {{1, 2}, {4, 16}, {8, 256}};
    for (const auto& c : cases) {
        const unsigned short bits = c.bits;
        const std::uint32_t count = c.count;
        SCOPED_TRACE(bits);
        LockedDib dib = MakeDib(bits);
        ASSERT_NE(dib.info, nullptr);
        // A recognisable byte right behind the table must survive.
        unsigned char* after = reinterpret_cast<unsigned char*>(dib.info->bmiColors + count);
        *after = 0xC3;
        char palette[PALETTE_BYTES];
        // Within an entry the three channels always differ, so swapping any two of them is
        // noticed. Entry 1, for example, is red 254, green 1, blue 0x54.
        for (int i = 0; i < 256; ++i) {
            palette[3 * i] = char(255 - i);  // red
            palette[3 * i + 1] = char(i);    // green
            palette[3 * i + 2] = char(i ^ 0x55);  // blue
        }
        EXPECT_EQ(zezazu::PutDibPalette(dib.info, palette), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const RGBQUAD& q = dib.info->bmiColors[i];
            ASSERT_EQ(q.rgbRed, BYTE(255 - i));
            ASSERT_EQ(q.rgbGreen, BYTE(i));
            ASSERT_EQ(q.rgbBlue, BYTE(i ^ 0x55));
            ASSERT_EQ(q.rgbReserved, BYTE(0xA0 + i));
        }
        EXPECT_EQ(*after, 0xC3);

        // Back again: Get is the inverse of Put.
        char back[PALETTE_BYTES];
        EXPECT_EQ(zezazu::GetDibPalette(dib.info, back), count);
        // The comparison stops at 3 * count because the rest of back was never initialised.
        EXPECT_EQ(std::memcmp(back, palette, 3 * count), 0);
        FreeDib(dib);
    }
}

TEST(DibPalette, PutAbove8BitsWritesNothing) {
    for (unsigned short bits : {24, 32}) {
        LockedDib dib = MakeDib(bits);
        ASSERT_NE(dib.info, nullptr);
        // The first bytes behind the header are pixels here; they stay zero.
        char grey[PALETTE_BYTES];
        zezazu::GetGreyPalette(grey);
        // Entry 0 of the grey ramp is black, and writing it over zero pixels would go unseen. The
        // value 9 makes such a write visible.
        grey[0] = grey[1] = grey[2] = 9;
        EXPECT_EQ(zezazu::PutDibPalette(dib.info, grey), 0u);
        // The header takes 40 bytes. A row of three pixels takes 12 bytes at either depth (9
        // padded to 12 at 24 bits), so the loop stays within the first row.
        const unsigned char* pixels = reinterpret_cast<unsigned char*>(dib.info) + 40;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(pixels[i], 0) << "byte " << i;
        FreeDib(dib);
    }
}

}  // namespace
