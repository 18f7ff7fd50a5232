// SPDX-License-Identifier: Zlib
// The DIB toolkit: packed DIB construction and row addressing, colour tables
// and fixed palettes, file removal and byte streams, and screen display.
//
// A packed DIB is one block of movable global memory: a 40-byte
// BITMAPINFOHEADER, a colour table of RGBQUADs (2^depth entries for depths of
// 8 bits or less, none above) and the pixel rows, bottom-up, each padded to a
// multiple of 4 bytes.
#pragma once

#include <cstdint>

#include "platform.h"

namespace zezazu {

// The working palette: 256 colour triples, red, green, blue, one byte each.
enum { PALETTE_ENTRIES = 256, PALETTE_BYTES = 3 * PALETTE_ENTRIES };
typedef char WORKINGPALETTE[PALETTE_BYTES];

// Flags of every block the toolkit allocates: moveable, zero-initialised,
// discardable.
enum { DIB_ALLOC_FLAGS = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DISCARDABLE };

// ---- Packed DIB construction and row addressing (dibcreate.cpp) ----

// Maps a requested bit count onto a DIB depth: 1; 2-4 -> 4; 5-8 -> 8;
// 25-32 -> 32; anything else -> 24.
unsigned short AdjustDIBits(unsigned short bits);

// Builds a complete packed DIB (header, colour table from `palette`, zeroed
// rows) of AdjustDIBits(bits).  A null palette leaves the colour table zero.
// Returns the unlocked block, or null when it cannot be allocated or locked
// or its size does not pass DibFitsIn32Bits.
HGLOBAL CreateDib(unsigned short width, unsigned short height, char* palette,
                  unsigned short bits);

// As CreateDib, but the block holds only the header and the colour table, and
// biSizeImage is 0.
HGLOBAL CreateDibHeader(unsigned short width, unsigned short height,
                        char* palette, unsigned short bits);

// Colour-table entries of a DIB depth: 2^depth up to 8 bits, else 0.
std::uint32_t DibColorCount(std::uint32_t depth);

// Bytes per row: ((depth * width + 31) / 32) * 4.
std::uint64_t DibStride(std::uint32_t depth, std::uint32_t width);

// The layout of a packed DIB, from its header alone; every caller that
// finds a DIB's colour table or rows, or checks its block, asks these.
//
// The colour table begins behind the biSize bytes of the header, and behind
// the three DWORD masks that follow a 40-byte BI_BITFIELDS header (a longer
// header holds them itself).  It has DibColorCount(biBitCount) entries:
// biClrUsed is not consulted.  The rows follow it, the bottom one first.
// Both offsets are 0, a refusal, when biSize is below 40.
std::uint64_t DibColorTableOffset(const BITMAPINFOHEADER* header);
std::uint64_t DibPixelOffset(const BITMAPINFOHEADER* header);

// The bytes a block must hold for the whole DIB: DibPixelOffset plus
// |biHeight| rows of DibStride(biBitCount, biWidth) bytes.  0, a refusal,
// when biSize is below 40, biWidth is negative or the size does not fit in
// 64 bits; callers compare a result with their block's size.
std::uint64_t DibBytesNeeded(const BITMAPINFOHEADER* header);

// The size of the complete packed DIB that CreateDib would build for an image
// of width x height pixels at a requested bit count (header, colour table and
// rows), by DibBytesNeeded; 0, a refusal, when that does not fit in 64 bits
// or a side exceeds 0x7FFFFFFF.
std::uint64_t DibBlockSize(std::uint32_t width, std::uint32_t height,
                           std::uint32_t bits);

// Whether a packed DIB of `bytes` bytes (as DibBytesNeeded or DibBlockSize
// give them) may be built: its users address it through the header's 32-bit
// fields, so its size must fit in 32 bits, and in the process's address
// space.  0 does not fit.
bool DibFitsIn32Bits(std::uint64_t bytes);

// Fills `rows` with the address of each image line, line 0 being the top of
// the image, inside the locked packed DIB at `block`: line r lies at
// block + DibPixelOffset + stride * (lines - 1 - r).  `lines` is the
// image's height; the caller has checked the block with DibBytesNeeded.
void FillRowTable(void* block, unsigned char** rows, std::uint32_t lines);

// ---- Colour-table helpers and fixed palettes (dibpalette.cpp) ----

// Copies black and white into `palette` unless it is null; returns the
// static two-entry table.
char* GetMonoPalette(char* palette);

// Writes the 256-step grey ramp into `palette` (not null); returns it.
char* GetGreyPalette(char* palette);

// Rebuilds the static 3-3-2 colour cube and copies it into `palette` unless
// it is null; returns the static cube.
char* GetOrthoPalette(char* palette);

// Copies the colour table of a locked packed DIB (read 40 bytes into the
// block) into the working palette; returns the number of entries copied,
// 2^biBitCount up to 8 bits, else 0.
unsigned int GetDibPalette(tagBITMAPINFO* dib, char* palette);

// The reverse: writes the working palette into the DIB's colour table,
// leaving the fourth byte of each entry as it was; returns the count.
unsigned int PutDibPalette(tagBITMAPINFO* dib, char* palette);

// ---- File removal and byte streams (bytestream.cpp) ----

// Removes the named file.  A name that does not fit in MAX_PATH bytes with
// its terminating zero removes nothing.  Reports nothing.
void DeleteFileA(const char* name);

enum { BYTEBUFFER_SIZE = 2048, FLUSH_BYTE_STREAM = 0xFFFF };

// The one buffer of the buffered byte stream, shared by the whole process.
extern unsigned char bytebuffer[BYTEBUFFER_SIZE];
extern std::uint32_t bytesleft;
extern std::uint32_t nextbyte;

// Unbuffered: one byte read or written through _lread / _lwrite.
int getbyte(int file);
int putbyte(unsigned short value, int file);

// Buffered through `bytebuffer`: one platform call per 2048 bytes.  The
// flush value FLUSH_BYTE_STREAM writes what the buffer holds.  Each stream
// begins with resetbuffer().
int getbufferedbyte(int file);
int putbufferedbyte(unsigned short value, int file);
void resetbuffer();

// Single-bit masks, most significant bit first, and least significant first.
extern const unsigned char masktable[8];
extern const unsigned char bittable[8];
// The 8 x 8 ordered-dither matrix, row by row.
extern const unsigned char bayerPattern[64];

// ---- Screen display (dibdisplay.cpp) ----

// What RealizeWindowPalette changed, so that UnrealizeWindowPalette can undo
// it.  The record owns the logical palette and the created palette.
struct PALSTATE {
    LOGPALETTE* logPalette;
    HPALETTE hOldPalette;
    HPALETTE hPalette;
};

// Draws a rectangle of a packed DIB onto a device context: width x height
// pixels whose lower-left corner is (srcX, srcY) in the DIB, y counted from
// its bottom row as SetDIBitsToDevice counts it, with their upper-left
// corner at (x, y).  Returns 1 once it has locked the DIB and drawn, 0 when
// the DIB cannot be locked or is not an uncompressed bottom-up DIB whose
// rows lie inside its block (nothing is drawn then).
int DibBlt(void* dc, int x, int y, int width, int height, void* dib, int srcX,
           int srcY);

// Selects and realizes a palette built from the first 2^bits triples of a
// working palette.  Returns 0 for depths above 8 bits or when the logical
// palette cannot be allocated, 1 otherwise.
unsigned short RealizeWindowPalette(void* dc, char* palette,
                                    unsigned short bits, PALSTATE* state);

// Frees the logical palette, selects the previous palette back and deletes
// the created one.
void UnrealizeWindowPalette(void* dc, PALSTATE* state);

}  // namespace zezazu
