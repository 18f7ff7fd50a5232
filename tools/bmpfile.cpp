// SPDX-License-Identifier: Zlib
// The tool's BMP reader and writer.

#include "bmpfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace zztool {

namespace {

// Turns the bytes of a BMP file into a packed DIB in a global memory block, and writes such a
// block back as a BMP file. On the way in, the stream is read whole into a vector, the headers are
// checked and reduced to a layout of offsets and sizes, and only then is the block allocated and
// filled from that layout. Later steps copy by the layout without checking offsets again, so each
// bound has to be settled during parsing. Both directions share the same offset arithmetic, and
// failures travel as a false return with the reason in `failure`.
enum { BI_JPEG_COMPRESSION = 4, BI_PNG_COMPRESSION = 5 };

// Builds the value from the last byte down, so neither the host's byte order nor the alignment of
// `from` matters: 36 04 00 00 gives 0x436, which is 1078. `bytes` may be at most 4.
std::uint32_t GetLittleEndian(const unsigned char* from, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes; i-- > 0;) value = value << 8 | from[i];
    return value;
}

void PutLittleEndian(unsigned char* to, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The layout rules of a packed DIB: entries of the colour table, bytes of a
// row, where the colour table and the rows begin.
std::uint32_t ColorCount(int bits) { return bits <= 8 ? std::uint32_t(1) << bits : 0; }

// Rows are padded to whole 32-bit units. Three 24-bit pixels are 72 bits: (72 + 31) / 32 is 3
// units, so 12 bytes. The product is taken in 64 bits because 32 times a large width would wrap in
// 32.
std::uint64_t Stride(int bits, std::uint32_t width) {
    return (std::uint64_t(bits) * width + 31) / 32 * 4;
}

std::uint64_t ColorTableOffset(const BITMAPINFOHEADER& header) {
    std::uint64_t offset = header.biSize;
    // A 40-byte header is followed by its three masks.
    if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER)) offset += 12;
    return offset;
}

// Counts a full table of 2^bits entries and ignores biClrUsed, so it describes the DIBs built
// here, not any input file. With a 40-byte header and 8 bits it gives 40 + 4 * 256 = 1064.
std::uint64_t PixelOffset(const BITMAPINFOHEADER& header) {
    return ColorTableOffset(header) + 4 * std::uint64_t(ColorCount(header.biBitCount));
}

// Returns false so that a check can fill `failure` and leave in a single statement.
bool Refuse(FAILURE* failure, unsigned short code, const char* reason) {
    *failure = Failure(code, 0, reason);
    return false;
}

// Makes every pixel of 32-bit rows opaque when `alpha` says so.
void SettleAlpha(unsigned char* rows, std::uint64_t bytes, BMPALPHA alpha) {
    if (alpha == ALPHA_UNLESS_ZERO) {
        // Byte 3 of each pixel is the one in question. The first nonzero one ends the whole
        // function with the rows untouched; only when all are zero does control reach the filling
        // loop below.
        for (std::uint64_t i = 3; i < bytes; i += 4)
            if (rows[i]) return;  // a real alpha channel
    } else if (alpha != ALPHA_OPAQUE) {
        // ALPHA_NONE and ALPHA_SAMPLES leave the rows as they are. This matters for ALPHA_NONE,
        // where every fourth byte is ordinary pixel data.
        return;
    }
    for (std::uint64_t i = 3; i < bytes; i += 4) rows[i] = 0xFF;
}

}  // namespace

// Allocates nothing and writes `layout` only after the last check, so a refused file leaves it
// unchanged. The order of the checks matters: each one makes the reads and subtractions after it
// valid.
bool ParseBmp(const unsigned char* data, std::uint64_t size, BMPLAYOUT* layout, FAILURE* failure) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') return Refuse(failure, ZEZAZU_ERR_CORRUPT, "not a BMP file");
    // Thirty bytes cover the three fields read next, the last of which ends at byte 18.
    if (size < 14 + 16) return Refuse(failure, ZEZAZU_ERR_CORRUPT, "cut short");
    const std::uint32_t declaredSize = GetLittleEndian(data + 2, 4);
    const std::uint32_t pixelsAt = GetLittleEndian(data + 10, 4);
    const std::uint32_t headerSize = GetLittleEndian(data + 14, 4);
    // A declared size below the real one is accepted, so trailing bytes do no harm; the checks
    // below measure against `size`, not this field.
    if (declaredSize > size) return Refuse(failure, ZEZAZU_ERR_CORRUPT, "cut short");
    // OS/2 headers: the 12-byte core header, and the 16- and 64-byte forms
    // of the second version.
    if (headerSize == 12 || headerSize == 16 || headerSize == 64)
        return Refuse(failure, ZEZAZU_ERR_UNSUPPORTED, "OS/2 bitmap header");
    if (headerSize < sizeof(BITMAPINFOHEADER)) return Refuse(failure, ZEZAZU_ERR_CORRUPT, "unknown header size");
    // Added in 64 bits, since a header size near 2^32 would wrap and pass. With the check above,
    // it guarantees the 40 bytes copied next.
    if (14 + std::uint64_t(headerSize) > size) return Refuse(failure, ZEZAZU_ERR_CORRUPT, "cut short");
    BITMAPINFOHEADER header;
    std::memcpy(&header, data + 14, sizeof header);

    const int bits = header.biBitCount;
    const std::uint32_t compression = header.biCompression;
    // A JPEG or PNG image inside a BMP has no bit count of its own.
    if (compression == BI_JPEG_COMPRESSION || compression == BI_PNG_COMPRESSION)
        return Refuse(failure, ZEZAZU_ERR_UNSUPPORTED, "JPEG or PNG image inside a BMP");
    // RLE counts only with its own bit depth. RLE8 with 4 bits leaves this false and is refused
    // below as a compression that does not fit.
    const bool rle = (compression == BI_RLE8 && bits == 8) || (compression == BI_RLE4 && bits == 4);
    const bool bitfields = compression == BI_BITFIELDS;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Refuse(failure, ZEZAZU_ERR_CORRUPT, "bits per pixel not 1, 2, 4, 8, 16, 24 or 32");
    if (bits == 16) return Refuse(failure, ZEZAZU_ERR_UNSUPPORTED, "16-bit pixels");
    if (compression != BI_RGB && !rle && !(bitfields && bits == 32)) {
        if (compression <= BI_BITFIELDS)
            return Refuse(failure, ZEZAZU_ERR_CORRUPT, "compression that does not fit the bits per pixel");
        return Refuse(failure, ZEZAZU_ERR_UNSUPPORTED, "unknown compression");
    }
    // INT32_MIN is excluded because its negation, needed for the height of a top-down image, does
    // not fit in 32 bits.
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN)
        return Refuse(failure, ZEZAZU_ERR_CORRUPT, "width or height out of range");
    const bool topDown = header.biHeight < 0;
    if (topDown && rle) return Refuse(failure, ZEZAZU_ERR_CORRUPT, "top-down RLE image");
    const std::uint32_t width = std::uint32_t(header.biWidth);
    const std::uint32_t height = std::uint32_t(topDown ? -header.biHeight : header.biHeight);
    // The filter reads no PNG wider or taller than a DIB's 16-bit fields
    // hold, though its writer takes such a DIB: a BMP beyond them would make
    // a PNG that the filter refuses to read back (and an RLE file of a few
    // bytes could ask for gigabytes of rows first), so it is refused here,
    // before anything is allocated.
    if (width > kLargestSide) return Refuse(failure, ZEZAZU_ERR_UNSUPPORTED, "image wider than 65535 pixels");
    if (height > kLargestSide) return Refuse(failure, ZEZAZU_ERR_UNSUPPORTED, "image taller than 65535 pixels");

    // Masks, colour table and rows, each within the file.
    const std::uint64_t tableAt = 14 + ColorTableOffset(header);
    // Either 12 or 0: a 40-byte BI_BITFIELDS header puts the table at 14 + 40 + 12 = 66, and 66 -
    // 14 - 40 leaves 12.
    const std::uint64_t maskBytes = tableAt - 14 - headerSize;
    const std::uint32_t colors = ColorCount(bits);
    if (header.biClrUsed > colors && colors)
        return Refuse(failure, ZEZAZU_ERR_CORRUPT, "more colours than the bits per pixel allow");
    // A biClrUsed of 0 means the full table. For 24 and 32 bits `colors` is 0, so no table is read
    // whatever biClrUsed says.
    const std::uint32_t fileColors = colors && header.biClrUsed ? header.biClrUsed : colors;
    // A gap between table and pixels is allowed, an overlap is not. This also keeps `size -
    // pixelsAt` below from going negative, and puts masks that follow a 40-byte header inside the
    // file.
    if (tableAt + 4 * std::uint64_t(fileColors) > pixelsAt || pixelsAt > size)
        return Refuse(failure, ZEZAZU_ERR_CORRUPT, "pixel data outside the file or inside its headers");
    // A header longer than 40 bytes holds the masks itself.
    if (bitfields && headerSize != sizeof(BITMAPINFOHEADER) && headerSize < sizeof(BITMAPINFOHEADER) + 12)
        return Refuse(failure, ZEZAZU_ERR_CORRUPT, "masks cut by the header's end");
    if (bitfields) {
        // The masks start 40 bytes into the header area in both forms, whether they follow a short
        // header or are part of a longer one.
        const unsigned char* masks = data + 14 + sizeof(BITMAPINFOHEADER);
        if (GetLittleEndian(masks, 4) != 0x00FF0000 || GetLittleEndian(masks + 4, 4) != 0x0000FF00 ||
            GetLittleEndian(masks + 8, 4) != 0x000000FF)
            return Refuse(failure, ZEZAZU_ERR_UNSUPPORTED, "colour masks other than 8 bits each of red, green, blue");
    }
    // The fourth byte of a 32-bit pixel: a header with an alpha mask (56
    // bytes and more) says what it is; otherwise it is alpha unless it is 0
    // everywhere.
    BMPALPHA alpha = ALPHA_NONE;
    if (bits == 32) {
        alpha = ALPHA_UNLESS_ZERO;
        // 56 bytes is 40 plus four masks, alpha being the last. The test does not depend on the
        // compression, so a BI_RGB image with such a header is judged by its alpha mask too.
        if (headerSize >= sizeof(BITMAPINFOHEADER) + 16) {
            const std::uint32_t alphaMask = GetLittleEndian(data + 14 + sizeof(BITMAPINFOHEADER) + 12, 4);
            if (alphaMask == 0)
                alpha = ALPHA_OPAQUE;
            else if (alphaMask == 0xFF000000u)
                alpha = ALPHA_SAMPLES;
            else
                return Refuse(failure, ZEZAZU_ERR_UNSUPPORTED, "alpha mask other than the fourth byte");
        }
    }
    // The block holds the DIB as the file lays it out, rows bottom-up.
    const std::uint64_t rowsAt = PixelOffset(header);
    const std::uint64_t stride = Stride(bits, width);
    std::uint64_t imageBytes, blockSize;
    const bool fits = !__builtin_mul_overflow(stride, std::uint64_t(height), &imageBytes) &&
                      !__builtin_add_overflow(rowsAt, imageBytes, &blockSize);
    std::uint64_t dataBytes = size - pixelsAt;
    // The length of RLE data cannot be worked out from the dimensions. A nonzero biSizeImage
    // limits it; 0 means everything up to the end of the file.
    if (rle) {
        if (header.biSizeImage > dataBytes) return Refuse(failure, ZEZAZU_ERR_CORRUPT, "RLE data beyond the file");
        if (header.biSizeImage) dataBytes = header.biSizeImage;
    } else if (!fits || imageBytes > dataBytes) {
        return Refuse(failure, ZEZAZU_ERR_CORRUPT, "rows beyond the file");
    }
    // The DIB can be larger than its file, through expanded RLE or a colour table filled up to
    // 2^bits entries, so the file's own size does not bound it.
    if (!fits || !DibFitsInBmp(blockSize) || blockSize > SIZE_T(-1))
        return Refuse(failure, ZEZAZU_ERR_MEMORY, "image larger than a BMP can hold");

    layout->headerSize = headerSize;
    layout->maskBytes = maskBytes;
    layout->tableAt = tableAt;
    layout->fileColors = fileColors;
    layout->pixelsAt = pixelsAt;
    layout->dataBytes = dataBytes;
    layout->bits = bits;
    layout->rle = rle;
    layout->topDown = topDown;
    layout->width = width;
    layout->height = height;
    layout->stride = stride;
    layout->imageBytes = imageBytes;
    layout->rowsAt = rowsAt;
    layout->blockSize = blockSize;
    layout->alpha = alpha;
    return true;
}

// Walks the data in byte pairs, a count with a value or a zero count with an escape code, moving a
// cursor that starts at the bottom left. Pixels that no code touches keep the zero they started
// with. In RLE4 a run's value holds two alternating pixels: 05 12 yields 1 2 1 2 1, stored as 12
// 12 10.
bool ExpandRle(const unsigned char* data, std::size_t size, int bits, std::uint32_t width,
               std::uint32_t height, std::size_t stride, unsigned char* rows) {
    std::uint64_t x = 0, y = 0;
    auto put = [&](unsigned value) {
        // This test keeps writes within `rows`, as the cursor itself is never clamped. In a row 4
        // wide, a run of 6 drops two pixels and leaves x at 6, so further pixels are dropped until
        // an end of line resets x. The 4-bit branch ORs its half into the byte, which is why the
        // rows must start zeroed.
        if (x < width && y < height) {
            unsigned char* row = rows + stride * std::size_t(y);
            if (bits == 8)
                row[x] = static_cast<unsigned char>(value);
            else
                row[x / 2] |= static_cast<unsigned char>(x % 2 ? value & 0x0F : value << 4);
        }
        ++x;
    };
    std::size_t at = 0;
    // Missing end-of-bitmap codes and a lone last byte simply stop the loop, and the result is
    // still true.
    while (at + 2 <= size) {
        unsigned count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {  // a run of `count` pixels
            for (unsigned i = 0; i < count; ++i)
                put(bits == 8 ? value : (i % 2 ? value & 0x0F : value >> 4));
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            if (at + 2 > size) return false;
            x += data[at];
            y += data[at + 1];
            at += 2;
        } else {  // `value` pixels given one by one, padded to 16 bits
            // Five RLE4 pixels take (5 + 1) / 2 = 3 bytes, and the odd count adds one byte of
            // padding, so `at` moves by 4. The padding is not part of the length check: if it is
            // absent at the very end, `at` passes `size` by one and the loop ends.
            std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (at + bytes > size) return false;
            for (unsigned i = 0; i < value; ++i)
                put(bits == 8 ? data[at + i] : (i % 2 ? data[at + i / 2] & 0x0F : data[at + i / 2] >> 4));
            at += bytes + (bytes & 1);
        }
    }
    return true;
}

// On success the caller owns the block in `dibOut`; on failure `dibOut` is not written and the
// block is freed here.
bool ReadBmp(const unsigned char* data, std::uint64_t size, HGLOBAL* dibOut, FAILURE* failure) {
    BMPLAYOUT layout;
    if (!ParseBmp(data, size, &layout, failure)) return false;
    // GHND gives zeroed memory, and two things rely on it: colour entries the file leaves out, and
    // the rows ExpandRle draws into.
    HGLOBAL dib = GlobalAlloc(GHND, SIZE_T(layout.blockSize));
    unsigned char* block = dib ? static_cast<unsigned char*>(GlobalLock(dib)) : nullptr;
    if (!block) {
        // Saved first, because the free may change errno.
        const int why = errno;
        GlobalFree(dib);
        *failure = Failure(ZEZAZU_ERR_MEMORY, why);
        return false;
    }
    std::memcpy(block, data + 14, std::size_t(layout.headerSize + layout.maskBytes));
    std::memcpy(block + layout.headerSize + layout.maskBytes, data + layout.tableAt,
                4 * std::size_t(layout.fileColors));
    unsigned char* rows = block + layout.rowsAt;
    const std::size_t stride = std::size_t(layout.stride);
    bool sound = true;
    if (layout.rle) {
        sound = ExpandRle(data + layout.pixelsAt, std::size_t(layout.dataBytes), layout.bits, layout.width,
                          layout.height, stride, rows);
    } else {
        for (std::uint32_t r = 0; r < layout.height; ++r) {
            // With a height of 3, top-down file rows 2, 1, 0 become DIB rows 0, 1, 2. File and DIB
            // share one stride, so rows are copied with their padding.
            std::uint32_t from = layout.topDown ? layout.height - 1 - r : r;
            std::memcpy(rows + stride * r, data + layout.pixelsAt + stride * from, stride);
        }
    }
    // Has to follow the filling of the rows, since one nonzero alpha byte anywhere decides for the
    // whole image.
    SettleAlpha(rows, layout.imageBytes, layout.alpha);
    BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(block);
    // The copied header still describes the file, so height, image size and compression are
    // corrected to match the rows as now stored. BI_BITFIELDS stays, because its masks were copied
    // too.
    out->biHeight = LONG(layout.height);
    out->biSizeImage = DWORD(layout.imageBytes);
    if (layout.rle) out->biCompression = BI_RGB;
    GlobalUnlock(dib);
    // The result of ExpandRle is examined only here so that the block is unlocked before it is
    // freed.
    if (!sound) {
        GlobalFree(dib);
        return Refuse(failure, ZEZAZU_ERR_CORRUPT, "RLE data runs past its end");
    }
    *dibOut = dib;
    return true;
}

bool ReadBmpStream(FILE* stream, std::vector<unsigned char>* bytes, FAILURE* failure) {
    try {
        struct stat status;
        // A regular file's size is known, so it can be refused or allocated for once, before
        // reading.
        if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
            if (std::uint64_t(status.st_size) > kLargestBmp)
                return Refuse(failure, ZEZAZU_ERR_MEMORY, "file larger than any BMP");
            bytes->resize(std::size_t(status.st_size));
            const std::size_t got = std::fread(bytes->data(), 1, bytes->size(), stream);
            const int why = errno;
            bytes->resize(got);  // a file that shrank meanwhile is read as it is
            if (std::ferror(stream)) {
                *failure = Failure(ZEZAZU_ERR_READ, why);
                return false;
            }
            return true;
        }
        // A pipe or a device: read in blocks up to the largest BMP.
        unsigned char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
            // `bytes` is empty only for the first block, so the signature is tested once and an
            // endless stream of something else stops there.
            if (bytes->empty() && (got < 2 || buffer[0] != 'B' || buffer[1] != 'M'))
                return Refuse(failure, ZEZAZU_ERR_CORRUPT, "not a BMP file");
            if (bytes->size() + got > kLargestBmp) return Refuse(failure, ZEZAZU_ERR_MEMORY, "file larger than any BMP");
            bytes->insert(bytes->end(), buffer, buffer + got);
        }
        if (std::ferror(stream)) {
            *failure = Failure(ZEZAZU_ERR_READ, errno);
            return false;
        }
        // Empty input also ends here with true and no bytes; ParseBmp then refuses it as too short
        // to hold the signature.
        return true;
    } catch (const std::bad_alloc&) {
        return Refuse(failure, ZEZAZU_ERR_MEMORY, "not enough memory for the file's bytes");
    }
}

bool ReadBmpFile(const char* file, HGLOBAL* dib, FAILURE* failure) {
    const bool standardInput = std::strcmp(file, "-") == 0;
    FILE* in = standardInput ? stdin : std::fopen(file, "rb");
    if (!in) {
        *failure = Failure(ZEZAZU_ERR_OPEN, errno);
        return false;
    }
    bool read;
    {
        // The inner scope releases the file's bytes as soon as the DIB is built. Until then both
        // are in memory together.
        std::vector<unsigned char> bytes;
        read = ReadBmpStream(in, &bytes, failure) && ReadBmp(bytes.data(), bytes.size(), dib, failure);
    }
    // Standard input was not opened here, so it is left open.
    if (!standardInput) std::fclose(in);
    return read;
}

bool MakeBmpFileHeader(const BITMAPINFOHEADER& header, std::uint64_t dibBytes, unsigned char fileHeader[14],
                       FAILURE* failure) {
    if (!DibFitsInBmp(dibBytes)) return Refuse(failure, ZEZAZU_ERR_TOO_MANY_BITS, "image larger than a BMP can hold");
    std::memset(fileHeader, 0, 14);
    fileHeader[0] = 'B';
    fileHeader[1] = 'M';
    // The limit checked above keeps this sum within 32 bits, so the cast loses nothing.
    PutLittleEndian(fileHeader + 2, std::uint32_t(14 + dibBytes), 4);
    // Correct only for a DIB with a full colour table. An 8-bit one with a 40-byte header gives 14
    // + 1064 = 1078.
    PutLittleEndian(fileHeader + 10, std::uint32_t(14 + PixelOffset(header)), 4);
    return true;
}

// The block's size, not its header, decides how many bytes are written, so it must hold exactly
// one DIB. The block stays the caller's, unlocked again whether or not the writes succeed.
bool WriteBmp(FILE* stream, HGLOBAL dib, FAILURE* failure) {
    const SIZE_T size = GlobalSize(dib);
    const unsigned char* block = static_cast<const unsigned char*>(GlobalLock(dib));
    if (!block) return Refuse(failure, ZEZAZU_ERR_MEMORY, nullptr);
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    unsigned char fileHeader[14];
    bool written = MakeBmpFileHeader(header, size, fileHeader, failure);
    if (written) {
        // The second write is skipped if the first fails, so the errno recorded below belongs to
        // the write that failed.
        written = std::fwrite(fileHeader, 1, sizeof fileHeader, stream) == sizeof fileHeader &&
                  std::fwrite(block, 1, size, stream) == size;
        if (!written) *failure = Failure(ZEZAZU_ERR_WRITE, errno);
    }
    GlobalUnlock(dib);
    return written;
}

}  // namespace zztool
