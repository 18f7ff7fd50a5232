// SPDX-License-Identifier: Zlib
// BMP files for the tool: the reader, which turns a BMP file into a packed
// DIB laid out as the filter's writer reads DIBs, and the writer, which
// stores a packed DIB as a BMP file (the 14-byte file header, then the DIB
// as it is).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "messages.h"
#include "zezazu32.h"

namespace zztool {

// A BMP file's size is a 32-bit field of its file header: the file, the
// 14-byte header and the packed DIB together, is at most this large.  The
// reader refuses larger inputs and DIBs (code 4), the writer larger outputs
// (code 8).
constexpr std::uint64_t kLargestBmp = 0xFFFFFFFFu;

// Whether a BMP file of the 14-byte header and `dibBytes` bytes of DIB
// fits: the one size limit of the reader and the writer.
inline bool DibFitsInBmp(std::uint64_t dibBytes) { return dibBytes <= kLargestBmp - 14; }

// ---- reading ----

// The widest and tallest image the reader takes: the largest the filter
// reads back from a PNG file.
constexpr std::uint32_t kLargestSide = 0xFFFF;

// What the fourth byte of a 32-bit pixel means.
enum BMPALPHA {
    ALPHA_NONE,        // not a 32-bit image
    ALPHA_SAMPLES,     // the alpha sample
    ALPHA_OPAQUE,      // unused: every pixel is opaque
    ALPHA_UNLESS_ZERO  // the alpha sample, unless it is 0 in every pixel,
                       // which is how writers leave the unused byte
};

// Where the parts of a BMP file lie, and the packed DIB they make.
struct BMPLAYOUT {
    std::uint32_t headerSize;  // biSize
    std::uint64_t maskBytes;   // masks after a 40-byte BI_BITFIELDS header
    std::uint64_t tableAt;     // file offset of the colour table
    std::uint32_t fileColors;  // entries the file gives
    std::uint32_t pixelsAt;    // file offset of the pixel data
    std::uint64_t dataBytes;   // bytes of pixel data to use
    int bits;
    bool rle;
    bool topDown;
    std::uint32_t width, height;
    std::uint64_t stride;
    std::uint64_t imageBytes;  // rows of the DIB
    std::uint64_t rowsAt;      // offset of the rows in the DIB
    std::uint64_t blockSize;   // the whole DIB
    BMPALPHA alpha;
};

// Checks a BMP file's headers against its size and works out its layout.
// False for a file that is not a sound BMP (code 2), a BMP the filter has
// no PNG form for, or one wider or taller than kLargestSide (5), or one
// whose DIB would not fit in a BMP (4), with the reason in `failure`.
bool ParseBmp(const unsigned char* data, std::uint64_t size, BMPLAYOUT* layout, FAILURE* failure);

// Expands RLE8 or RLE4 data into zero-filled bottom-up rows of `stride`
// bytes.  Pixels outside the image are dropped; data that ends early ends
// the image.  Returns false when an absolute run or a move reaches past the
// data.
bool ExpandRle(const unsigned char* data, std::size_t size, int bits, std::uint32_t width,
               std::uint32_t height, std::size_t stride, unsigned char* rows);

// Builds the packed DIB of the BMP file in `data` (the whole file) in a
// movable block: the file's own header, with the masks that follow a
// 40-byte BI_BITFIELDS header, then a colour table of 2^bits entries (those
// the file does not give zero), then the rows bottom-up.  RLE data is
// expanded and top-down rows are turned over, so that the header says
// BI_RGB or BI_BITFIELDS and a positive height.  False with the reason in
// `failure` (as ParseBmp; 4 when the block cannot be had).
bool ReadBmp(const unsigned char* data, std::uint64_t size, HGLOBAL* dib, FAILURE* failure);

// Reads a whole stream, never more than kLargestBmp bytes: a regular file
// larger than that is refused before anything is read (code 4), a pipe or
// device that does not begin with "BM" at its first block (code 2).  A read
// error is code 3 with its errno; bytes that cannot be held, code 4.
bool ReadBmpStream(FILE* stream, std::vector<unsigned char>* bytes, FAILURE* failure);

// Opens, reads and parses a BMP file ("-": standard input).  An open that
// fails is code 1 with its errno.
bool ReadBmpFile(const char* file, HGLOBAL* dib, FAILURE* failure);

// ---- writing ----

// The 14-byte file header of a BMP file holding a packed DIB of `dibBytes`
// bytes that begins with `header`.  False (code 8) when the file would be
// larger than any BMP.
bool MakeBmpFileHeader(const BITMAPINFOHEADER& header, std::uint64_t dibBytes,
                       unsigned char fileHeader[14], FAILURE* failure);

// Writes `dib` to `stream` as a BMP file.  False with the reason (code 7
// and the errno of a failed write; 8 or 4 as above).  The caller closes
// the stream, where buffered bytes may still fail.
bool WriteBmp(FILE* stream, HGLOBAL dib, FAILURE* failure);

}  // namespace zztool
