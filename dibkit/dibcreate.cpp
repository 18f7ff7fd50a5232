// SPDX-License-Identifier: Zlib
// Packed DIB construction and row addressing.

#include <cstring>

#include "dibkit.h"

namespace zezazu {

// Works out the layout of a packed DIB from its header and builds new blocks with the same
// arithmetic, so both agree on where the table and rows lie. The offsets feed one another: colour
// table, then pixel rows, then total bytes, and a 0 from an earlier step is passed on as a
// refusal. Row addressing does not test for that 0, so the block has to be checked first.
unsigned short AdjustDIBits(unsigned short bits) {
    if (bits == 1) return 1;
    if (bits >= 2 && bits <= 4) return 4;
    if (bits >= 5 && bits <= 8) return 8;
    if (bits >= 25 && bits <= 32) return 32;
    return 24;
}

std::uint32_t DibColorCount(std::uint32_t depth) {
    return depth <= 8 ? std::uint32_t(1) << depth : 0;
}

std::uint64_t DibStride(std::uint32_t depth, std::uint32_t width) {
    // The product is taken in 64 bits because a large width times the depth would wrap in 32. At
    // 24 bits and width 5, (120 + 31) / 32 * 4 gives 16 bytes for 15 bytes of pixels.
    return (std::uint64_t(depth) * width + 31) / 32 * 4;
}

std::uint64_t DibColorTableOffset(const BITMAPINFOHEADER* header) {
    if (header->biSize < sizeof(BITMAPINFOHEADER)) return 0;
    std::uint64_t offset = header->biSize;
    if (header->biCompression == BI_BITFIELDS &&
        header->biSize == sizeof(BITMAPINFOHEADER))
        offset += 3 * sizeof(DWORD);
    return offset;
}

std::uint64_t DibPixelOffset(const BITMAPINFOHEADER* header) {
    std::uint64_t table = DibColorTableOffset(header);
    if (!table) return 0;
    // Four bytes per entry: a plain 40-byte header at 8 bits gives 40 + 4 * 256 = 1064.
    return table + 4 * std::uint64_t(DibColorCount(header->biBitCount));
}

std::uint64_t DibBytesNeeded(const BITMAPINFOHEADER* header) {
    std::uint64_t offset = DibPixelOffset(header);
    if (!offset || header->biWidth < 0) return 0;
    // Widened before the negation, since the lowest 32-bit height has no positive counterpart in
    // 32 bits.
    std::uint64_t lines = header->biHeight < 0
                              ? std::uint64_t(-std::int64_t(header->biHeight))
                              : std::uint64_t(header->biHeight);
    std::uint64_t rows, total;
    // biBitCount comes unchecked from the header, so an extreme depth, width and height together
    // can exceed even 64 bits.
    if (__builtin_mul_overflow(
            DibStride(header->biBitCount, std::uint32_t(header->biWidth)), lines,
            &rows) ||
        __builtin_add_overflow(offset, rows, &total))
        return 0;
    return total;
}

std::uint64_t DibBlockSize(std::uint32_t width, std::uint32_t height,
                           std::uint32_t bits) {
    // A larger side would turn negative in the signed header fields.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return 0;
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = LONG(width);
    header.biHeight = LONG(height);
    // A plain cast would turn a request such as 0x10001 into 1 bit; passing 0 instead selects 24.
    header.biBitCount =
        AdjustDIBits(bits > 0xFFFF ? 0 : static_cast<unsigned short>(bits));
    header.biCompression = BI_RGB;
    return DibBytesNeeded(&header);
}

bool DibFitsIn32Bits(std::uint64_t bytes) {
    return bytes != 0 && bytes <= 0xFFFFFFFFu && bytes <= SIZE_T(-1);
}

namespace {

// The common body of CreateDib and CreateDibHeader.
HGLOBAL NewPackedDib(unsigned short width, unsigned short height, char* palette,
                 unsigned short bits, bool withRows) {
    bits = AdjustDIBits(bits);
    std::uint32_t colors = DibColorCount(bits);
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biCompression = BI_RGB;
    header.biClrUsed = colors;
    header.biClrImportant = colors;

    std::uint64_t pixelOffset = DibPixelOffset(&header);
    std::uint64_t blockSize = withRows ? DibBytesNeeded(&header) : pixelOffset;
    // Tested before the size is narrowed below. A 65535 x 65535 image at 32 bits needs over 17
    // billion bytes and is refused here.
    if (!DibFitsIn32Bits(blockSize)) return nullptr;
    header.biSizeImage = static_cast<DWORD>(blockSize - pixelOffset);

    HGLOBAL block = GlobalAlloc(DIB_ALLOC_FLAGS, static_cast<SIZE_T>(blockSize));
    if (!block) return nullptr;
    unsigned char* base = static_cast<unsigned char*>(GlobalLock(block));
    if (!base) {
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(base, &header, sizeof header);
    if (palette) {
        // Each entry: blue, green, red, zero.
        unsigned char* entry = base + sizeof header;
        const unsigned char* triple = reinterpret_cast<unsigned char*>(palette);
        // Above 8 bits `colors` is 0, so the palette is not read. The triple 10, 20, 30 is stored
        // as 30, 20, 10, 0.
        for (std::uint32_t i = 0; i < colors; ++i, triple += 3, entry += 4) {
            entry[0] = triple[2];
            entry[1] = triple[1];
            entry[2] = triple[0];
            entry[3] = 0;
        }
    }
    GlobalUnlock(block);
    return block;
}

}  // namespace

HGLOBAL CreateDib(unsigned short width, unsigned short height, char* palette,
                  unsigned short bits) {
    return NewPackedDib(width, height, palette, bits, true);
}

HGLOBAL CreateDibHeader(unsigned short width, unsigned short height,
                        char* palette, unsigned short bits) {
    return NewPackedDib(width, height, palette, bits, false);
}

void FillRowTable(void* block, unsigned char** rows, std::uint32_t lines) {
    const BITMAPINFOHEADER* header = static_cast<BITMAPINFOHEADER*>(block);
    std::uint64_t stride = DibStride(header->biBitCount,
                                     static_cast<std::uint32_t>(header->biWidth));
    unsigned char* pixels = static_cast<unsigned char*>(block) +
                            static_cast<std::size_t>(DibPixelOffset(header));
    for (std::uint32_t r = 0; r < lines; ++r)
        rows[r] = pixels + static_cast<std::size_t>(stride * (lines - 1 - r));
}

}  // namespace zezazu
