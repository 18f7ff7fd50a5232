// SPDX-License-Identifier: Zlib
// Host-side conversions between decoded pixels and packed DIBs.
//
// These are the loops a host writes when its PNG library hands it top-down
// RGB pixels: a second full-size buffer and a second pass over the image.
// They are plain, as such code is, and the common cases (8-bit RGB, RGBA,
// grey and indices) get loops of their own.

#include "hostdib.h"

#include <cstring>

namespace zezazu_bench {

namespace {

// Rounds a row's bits up to whole 32-bit words, as DIB rows need: 5 pixels at 24 bits are 120
// bits, (120 + 31) / 32 = 4 words, so 16 bytes for 15 bytes of pixels. Widening depth first keeps
// the product out of 32-bit arithmetic where size_t is wider.
std::size_t DibStrideOf(unsigned depth, std::uint32_t width) {
    return (std::size_t(depth) * width + 31) / 32 * 4;
}

// The colour table the filter gives a format, as RGBQUADs.
void FillColorTable(const PNGFORMAT& format, unsigned depth, RGBQUAD* table) {
    // Zero above 8 bits, where the DIB has no table: the clearing and both loops below then touch
    // nothing.
    unsigned colors = depth <= 8 ? 1u << depth : 0;
    // Entries the format does not supply stay black, and rgbReserved, which neither loop sets,
    // stays zero.
    std::memset(table, 0, sizeof(RGBQUAD) * colors);
    if (format.colorType == 0) {
        static const unsigned char kTwoBit[4] = {0x00, 0x54, 0xA8, 0xFF};
        // Fewer shades than colours is normal: 2-bit grey sits in a 4-bit DIB, so 4 of its 16
        // entries are set. For 16-bit grey the depth is 24 and the next line cuts 256 to 0.
        unsigned shades = format.bitDepth <= 8 ? 1u << format.bitDepth : 256;
        if (shades > colors) shades = colors;
        for (unsigned i = 0; i < shades; ++i) {
            unsigned char grey = format.bitDepth == 1   ? static_cast<unsigned char>(i * 255)
                                 : format.bitDepth == 2 ? kTwoBit[i]
                                 : format.bitDepth == 4 ? static_cast<unsigned char>(i * 0x11)
                                                        : static_cast<unsigned char>(i);
            table[i].rgbBlue = table[i].rgbGreen = table[i].rgbRed = grey;
        }
        return;
    }
    for (int i = 0; i < format.paletteEntries && unsigned(i) < colors; ++i) {
        table[i].rgbRed = format.palette[i][0];
        table[i].rgbGreen = format.palette[i][1];
        table[i].rgbBlue = format.palette[i][2];
    }
}

// Sample x of a packed row of `bits`-bit values, leftmost in the high bits;
// `bitOffset` is where the row starts.
unsigned PackedAt(const unsigned char* data, std::size_t bitOffset, std::uint32_t x,
                  int bits) {
    // For 2-bit values with offset 0, x = 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 =
    // 4. A value must not straddle two bytes, which holds while `bits` is 1, 2, 4 or 8 and the
    // offset is a multiple of it.
    std::size_t bit = bitOffset + std::size_t(x) * bits;
    return (data[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// One DIB row at depth 1, 4 or 8 from index values.
template <typename IndexOf>
void StoreIndices(unsigned char* row, std::uint32_t width, unsigned depth,
                  IndexOf indexOf) {
    if (depth == 8) {
        for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<unsigned char>(indexOf(x));
        return;
    }
    // The pixels are ORed in below, so their bytes must start at zero. Padding up to the stride is
    // not touched.
    std::memset(row, 0, (std::size_t(width) * depth + 7) / 8);
    for (std::uint32_t x = 0; x < width; ++x) {
        std::size_t bit = std::size_t(x) * depth;
        // At depth 4, x = 3 is bit 12: byte 1, shift 0, the low half. The index is not masked, so
        // one too large for the depth would spill into the pixel on its left.
        row[bit / 8] |= static_cast<unsigned char>(indexOf(x) << (8 - depth - bit % 8));
    }
}

// One DIB row from one row of decoded pixels; false when the layout does
// not fit the depth.
bool ConvertRow(const PIXELS& in, std::uint32_t y, unsigned depth, unsigned char* out) {
    const std::uint32_t w = in.width;
    const unsigned char* src = in.data + in.stride * y;
    switch (in.layout) {
    case LAYOUT_RGB8:
        if (depth == 24) {
            for (std::uint32_t x = 0; x < w; ++x, src += 3, out += 3) {
                out[0] = src[2]; out[1] = src[1]; out[2] = src[0];
            }
        } else if (depth == 32) {
            for (std::uint32_t x = 0; x < w; ++x, src += 3, out += 4) {
                // A 32-bit DIB from three channels is what 16-bit RGB gets (see DibDepthOf); with
                // no alpha in the source, each pixel is made opaque.
                out[0] = src[2]; out[1] = src[1]; out[2] = src[0]; out[3] = 0xFF;
            }
        } else {
            return false;
        }
        return true;
    case LAYOUT_RGBA8:
        if (depth != 32) return false;
        for (std::uint32_t x = 0; x < w; ++x, src += 4, out += 4) {
            out[0] = src[2]; out[1] = src[1]; out[2] = src[0]; out[3] = src[3];
        }
        return true;
    case LAYOUT_G8:
        if (depth == 8) {
            std::memcpy(out, src, w);
        } else if (depth == 24) {
            for (std::uint32_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = src[x];
        } else {
            return false;
        }
        return true;
    case LAYOUT_GA8:
        if (depth == 24) {
            for (std::uint32_t x = 0; x < w; ++x, src += 2, out += 3)
                out[0] = out[1] = out[2] = src[0];
        } else if (depth == 32) {
            for (std::uint32_t x = 0; x < w; ++x, src += 2, out += 4) {
                out[0] = out[1] = out[2] = src[0];
                out[3] = src[1];
            }
        } else {
            return false;
        }
        return true;
    case LAYOUT_G16:
        // Only the first byte of each two-byte sample is used, the high byte in PNG's big-endian
        // order.
        if (depth != 24) return false;
        for (std::uint32_t x = 0; x < w; ++x, src += 2, out += 3) out[0] = out[1] = out[2] = src[0];
        return true;
    case LAYOUT_PACKED: {
        if (depth > 8) return false;
        // Equal widths and byte-aligned rows need no unpacking. A 2-bit source for a 4-bit DIB, or
        // rows run together, goes through the loop instead.
        if (in.bits == int(depth) && in.stride != 0) {
            std::memcpy(out, src, (std::size_t(w) * depth + 7) / 8);
            return true;
        }
        // A stride of 0 means the rows follow each other without byte alignment, so the row is
        // found by bits from the start of the data: with 3 pixels of 2 bits, row 1 starts at bit
        // 6.
        const unsigned char* data = in.stride ? src : in.data;
        std::size_t offset = in.stride ? 0 : std::size_t(y) * w * in.bits;
        int bits = in.bits;
        StoreIndices(out, w, depth,
                     [&](std::uint32_t x) { return PackedAt(data, offset, x, bits); });
        return true;
    }
    case LAYOUT_GSCALED: {
        if (depth > 8) return false;
        // The samples were stretched to 8 bits; their top bits are the index again: 2-bit shade 2
        // arrives as 0xAA, and 0xAA >> 6 = 2.
        int shift = 8 - in.bits;
        StoreIndices(out, w, depth, [&](std::uint32_t x) { return unsigned(src[x]) >> shift; });
        return true;
    }
    }
    return false;
}

}  // namespace

unsigned DibDepthOf(const PNGFORMAT& format) {
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    unsigned bits = unsigned(kChannels[format.colorType & 7] * format.bitDepth);
    // 16-bit RGB counts 48 bits and 16-bit RGBA 64; both become 32-bit DIBs. Below, 2 bits go up
    // to 4, and the 16 bits of 16-bit grey or 8-bit grey + alpha go up to 24.
    if (bits > 32) bits = 32;
    if (bits == 1) return 1;
    if (bits <= 4) return 4;
    if (bits <= 8) return 8;
    if (bits >= 25) return 32;
    return 24;
}

// Builds header, colour table and rows in one movable block that the caller owns; null when
// allocation, locking or a row conversion fails. `pixels.width` must equal `format.width`: the
// block is sized by the latter, while ConvertRow writes as many pixels as the former says.
HGLOBAL PixelsToDib(const PNGFORMAT& format, const PIXELS& pixels) {
    unsigned depth = DibDepthOf(format);
    unsigned colors = depth <= 8 ? 1u << depth : 0;
    std::size_t stride = DibStrideOf(depth, format.width);
    std::size_t tableBytes = sizeof(RGBQUAD) * colors;
    std::size_t size = sizeof(BITMAPINFOHEADER) + tableBytes + stride * format.height;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    unsigned char* base = static_cast<unsigned char*>(GlobalLock(block));
    if (!base) {
        GlobalFree(block);
        return nullptr;
    }
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    header.biSize = sizeof header;
    header.biWidth = LONG(format.width);
    header.biHeight = LONG(format.height);
    header.biPlanes = 1;
    header.biBitCount = WORD(depth);
    header.biCompression = BI_RGB;
    header.biSizeImage = DWORD(stride * format.height);
    header.biClrUsed = colors;
    header.biClrImportant = colors;
    std::memcpy(base, &header, sizeof header);
    FillColorTable(format, depth, reinterpret_cast<RGBQUAD*>(base + sizeof header));

    unsigned char* rows = base + sizeof header + tableBytes;
    bool ok = true;
    for (std::uint32_t y = 0; y < format.height && ok; ++y) {
        // A positive biHeight means bottom-up rows, so the top line goes last: with 3 lines, y = 0
        // lands in row 2.
        unsigned char* row = rows + stride * (format.height - 1 - y);
        ok = ConvertRow(pixels, y, depth, row);
    }
    GlobalUnlock(block);
    // ConvertRow refuses on layout and depth alone, so a mismatch shows at the first row and the
    // half-built block is freed here.
    if (!ok) {
        GlobalFree(block);
        return nullptr;
    }
    return block;
}

// Expects a locked, bottom-up DIB: the height is read as unsigned, so it must be positive. The
// table is taken to hold all 2^depth entries, whatever biClrUsed says, and the rows are looked for
// right after it.
void DibToPixels(const void* dib, bool bitStream, ENCODERINPUT& out) {
    const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(dib);
    const unsigned depth = header->biBitCount;
    const std::uint32_t w = std::uint32_t(header->biWidth);
    const std::uint32_t h = std::uint32_t(header->biHeight);
    const unsigned colors = depth <= 8 ? 1u << depth : 0;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(
        static_cast<const unsigned char*>(dib) + header->biSize);
    const unsigned char* rows = reinterpret_cast<const unsigned char*>(table + colors);
    const std::size_t dibStride = DibStrideOf(depth, w);

    out.width = w;
    out.height = h;
    out.bits = int(depth);
    out.palette.resize(3 * colors);
    for (unsigned i = 0; i < colors; ++i) {
        out.palette[3 * i] = table[i].rgbRed;
        out.palette[3 * i + 1] = table[i].rgbGreen;
        out.palette[3 * i + 2] = table[i].rgbBlue;
    }
    if (depth == 24 || depth == 32) {
        const unsigned bytes = depth / 8;
        out.stride = std::size_t(w) * bytes;
        out.pixels.resize(out.stride * h);
        // Turns the rows top-down, drops their padding and swaps blue and red in one pass.
        for (std::uint32_t y = 0; y < h; ++y) {
            const unsigned char* src = rows + dibStride * (h - 1 - y);
            unsigned char* dst = out.pixels.data() + out.stride * y;
            for (std::uint32_t x = 0; x < w; ++x, src += bytes, dst += bytes) {
                dst[0] = src[2]; dst[1] = src[1]; dst[2] = src[0];
                if (bytes == 4) dst[3] = src[3];
            }
        }
        return;
    }
    const std::size_t rowBytes = (std::size_t(w) * depth + 7) / 8;
    // `bitStream` matters only when rows end inside a byte: 1-bit rows of 16 pixels come out the
    // same either way, while rows of 10 take 2 bytes each here or 10 bits each below.
    if (!bitStream || (std::size_t(w) * depth) % 8 == 0) {
        out.stride = rowBytes;
        out.pixels.resize(rowBytes * h);
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(out.pixels.data() + rowBytes * y, rows + dibStride * (h - 1 - y), rowBytes);
        return;
    }
    // Rows that end inside a byte, run together as one stream of bits.
    out.stride = 0;
    // Zeroed because the values are ORed in; a 10 x 3 image at 1 bit needs 30 bits, so 4 bytes.
    out.pixels.assign((std::size_t(w) * h * depth + 7) / 8, 0);
    std::size_t bit = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        const unsigned char* src = rows + dibStride * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x, bit += depth) {
            unsigned value = PackedAt(src, 0, x, int(depth));
            out.pixels[bit / 8] |= static_cast<unsigned char>(value << (8 - depth - bit % 8));
        }
    }
}

// Digests size, depth, colour table and rows; the other header fields do not count, so DIBs
// differing only in those compare equal. Returns 0 when the block cannot be locked.
std::uint64_t DibDigest(HGLOBAL dib) {
    const unsigned char* base = static_cast<const unsigned char*>(GlobalLock(dib));
    if (!base) return 0;
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(base);
    unsigned depth = header->biBitCount;
    unsigned colors = depth <= 8 ? 1u << depth : 0;
    std::size_t stride = DibStrideOf(depth, std::uint32_t(header->biWidth));
    std::size_t bytes = 4 * std::size_t(colors) + stride * std::uint32_t(header->biHeight);

    std::uint64_t h = 0x6A09E667F3BCC908ull;
    // Each step folds the value into the running state, so the result depends on the order of the
    // data as well as its content.
    auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
    };
    // Width and height take separate halves, so 2 x 3 and 3 x 2 images start differently even with
    // the same bytes.
    mix(std::uint64_t(std::uint32_t(header->biWidth)) << 32 | std::uint32_t(header->biHeight));
    mix(depth);
    const unsigned char* data = base + header->biSize;
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        // Copied rather than read through a cast pointer, as the data need not be 8-byte aligned.
        // Words are in the machine's byte order, so digests compare only between machines that
        // share it.
        std::memcpy(&word, data + i, 8);
        mix(word);
    }
    // Table and rows are both multiples of 4 bytes, so either nothing or 4 bytes remain.
    for (; i < bytes; ++i) mix(data[i]);
    GlobalUnlock(dib);
    return h;
}

}  // namespace zezazu_bench
