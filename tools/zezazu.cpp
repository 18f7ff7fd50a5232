// zezazu: probe PNG files and convert them to and from BMP with the filter.
//
//   zezazu info [--json] FILE.png
//   zezazu tobmp IN.png OUT.bmp
//   zezazu topng IN.bmp OUT.png
//
// A failed operation prints one line "zezazu: FILE: TEXT (code N)" to stderr,
// leaves no new output file behind and an earlier file of the output's name
// as it was, and exits 1.  Usage errors exit 2.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "dibkit.h"
#include "filereplace.h"
#include "zezazu32.h"

namespace {

const char kUsage[] =
    "usage: zezazu info [--json] FILE.png   print width, height, DIB depth and colours\n"
    "       zezazu tobmp IN.png OUT.bmp     convert a PNG file to a BMP file\n"
    "       zezazu topng IN.bmp OUT.png     convert a BMP file to a PNG file\n"
    "       zezazu --help | --version\n";

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

int UsageError(const char* message) {
    std::fprintf(stderr, "zezazu: %s\n%s", message, kUsage);
    return EXIT_USAGE;
}

int Fail(const char* file, unsigned short code) {
    std::fprintf(stderr, "zezazu: %s: %s (code %u)\n", file,
                 zezazu::GetErrorText(code), unsigned(code));
    return EXIT_FAILED;
}

int FailWithLastError(const char* file) {
    return Fail(file, zezazu::error.load(std::memory_order_relaxed));
}

std::string JsonString(const char* text) {
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        switch (*p) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (*p < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(*p));
                    out += escaped;
                } else {
                    out += char(*p);
                }
        }
    }
    return out + "\"";
}

int Info(const char* file, bool json) {
    HGLOBAL dib = PNGGetFileInformation(file);
    if (!dib) return FailWithLastError(file);
    BITMAPINFOHEADER header;
    const void* block = GlobalLock(dib);
    if (!block) {
        GlobalFree(dib);
        return Fail(file, zezazu::ZZ_ERR_MEMORY);
    }
    std::memcpy(&header, block, sizeof header);
    GlobalUnlock(dib);
    GlobalFree(dib);
    if (json)
        std::printf("{\"file\":%s,\"width\":%ld,\"height\":%ld,\"bits\":%u,\"colors\":%lu}\n",
                    JsonString(file).c_str(), long(header.biWidth), long(header.biHeight),
                    unsigned(header.biBitCount), static_cast<unsigned long>(header.biClrUsed));
    else
        std::printf("%s: %ld x %ld pixels, %u bits per pixel, %lu colours\n", file,
                    long(header.biWidth), long(header.biHeight), unsigned(header.biBitCount),
                    static_cast<unsigned long>(header.biClrUsed));
    return EXIT_OK;
}

void PutLittleEndian(unsigned char* to, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Writes a BMP file: the 14-byte file header, then the packed DIB as it is.
// Returns 0, or the last-error code that describes the failure; a file that
// could not be completed is removed, and the target is left as it was.
unsigned short WriteBmp(const char* file, HGLOBAL dib) {
    SIZE_T size = GlobalSize(dib);
    const unsigned char* block = static_cast<const unsigned char*>(GlobalLock(dib));
    if (!block) return zezazu::ZZ_ERR_MEMORY;
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    std::uint64_t fileSize = 14 + std::uint64_t(size);
    std::uint64_t offset = 14 + zezazu::DibPixelOffset(&header);
    if (fileSize > 0xFFFFFFFFu) {
        GlobalUnlock(dib);
        return zezazu::ZZ_ERR_TOO_MANY_BITS;
    }
    unsigned char fileHeader[14] = {'B', 'M'};
    PutLittleEndian(fileHeader + 2, std::uint32_t(fileSize), 4);
    PutLittleEndian(fileHeader + 10, std::uint32_t(offset), 4);

    // Written beside the target and renamed over it once complete: a failed
    // write leaves an earlier file of the name as it was.
    unsigned short code = zezazu::ZZ_OK;
    zezazu::REPLACEMENT out;
    if (!zezazu::BeginReplacement(&out, file)) {
        code = zezazu::ZZ_ERR_CREATE;
    } else {
        bool written = std::fwrite(fileHeader, 1, sizeof fileHeader, out.file) == sizeof fileHeader &&
                       std::fwrite(block, 1, size, out.file) == size;
        if (!zezazu::EndReplacement(&out, written)) code = zezazu::ZZ_ERR_WRITE;
    }
    GlobalUnlock(dib);
    return code;
}

int ToBmp(const char* in, const char* out) {
    HGLOBAL dib = PNGReadGraphicFile(in);
    if (!dib) return FailWithLastError(in);
    unsigned short code = WriteBmp(out, dib);
    GlobalFree(dib);
    return code ? Fail(out, code) : EXIT_OK;
}

// ---- BMP files in ----

std::uint32_t GetLittleEndian(const unsigned char* from, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes; i-- > 0;) value = value << 8 | from[i];
    return value;
}

// Reads the whole file into `bytes`.  Returns 0, or the code of the failure:
// 1 when the file cannot be opened, 3 when it cannot be read.
unsigned short ReadWholeFile(const char* file, std::vector<unsigned char>* bytes) {
    FILE* in = std::fopen(file, "rb");
    if (!in) return zezazu::ZZ_ERR_OPEN;
    unsigned char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    return failed ? zezazu::ZZ_ERR_READ : zezazu::ZZ_OK;
}

// Expands RLE8 or RLE4 data into zero-filled bottom-up rows.  Pixels
// outside the image are dropped; data that ends early ends the image.
// Returns false when an absolute run reaches past the data.
bool ExpandRle(const unsigned char* data, std::size_t size, int bits, std::uint32_t width,
               std::uint32_t height, std::size_t stride, unsigned char* rows) {
    std::uint64_t x = 0, y = 0;
    auto put = [&](unsigned value) {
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
            std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (at + bytes > size) return false;
            for (unsigned i = 0; i < value; ++i)
                put(bits == 8 ? data[at + i] : (i % 2 ? data[at + i / 2] & 0x0F : data[at + i / 2] >> 4));
            at += bytes + (bytes & 1);
        }
    }
    return true;
}

// Reads a BMP file into a packed DIB in a movable block, laid out as the
// writer reads DIBs: the file's own header, with the masks that follow a
// 40-byte BI_BITFIELDS header, then a colour table of 2^bits entries (those
// the file does not give zero), then the rows bottom-up.  RLE data is
// expanded and top-down rows are turned over, so that the header says
// BI_RGB or BI_BITFIELDS and a positive height.  Returns the code of the
// failure: 1 or 3 when the file cannot be opened or read, 2 for a file that
// is not a sound BMP, 5 for a BMP the filter has no PNG form for, 4 when
// the block cannot be had.
unsigned short ReadBmp(const char* file, HGLOBAL* dibOut) {
    std::vector<unsigned char> bytes;
    unsigned short code = ReadWholeFile(file, &bytes);
    if (code) return code;
    const std::uint64_t fileSize = bytes.size();
    const unsigned char* data = bytes.data();

    if (fileSize < 14 + 16 || data[0] != 'B' || data[1] != 'M') return zezazu::ZZ_ERR_CORRUPT;
    const std::uint32_t declaredSize = GetLittleEndian(data + 2, 4);
    const std::uint32_t pixelsAt = GetLittleEndian(data + 10, 4);
    const std::uint32_t headerSize = GetLittleEndian(data + 14, 4);
    if (declaredSize > fileSize) return zezazu::ZZ_ERR_CORRUPT;  // cut short
    if (headerSize == 12) return zezazu::ZZ_ERR_UNSUPPORTED;     // OS/2 core header
    if (headerSize < sizeof(BITMAPINFOHEADER) || 14 + std::uint64_t(headerSize) > fileSize)
        return zezazu::ZZ_ERR_CORRUPT;
    BITMAPINFOHEADER header;
    std::memcpy(&header, data + 14, sizeof header);

    const int bits = header.biBitCount;
    const std::uint32_t compression = header.biCompression;
    const bool rle = (compression == BI_RLE8 && bits == 8) || (compression == BI_RLE4 && bits == 4);
    const bool bitfields = compression == BI_BITFIELDS;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return zezazu::ZZ_ERR_CORRUPT;
    if (bits == 16) return zezazu::ZZ_ERR_UNSUPPORTED;
    if (compression != BI_RGB && !rle && !(bitfields && bits == 32))
        return compression <= BI_BITFIELDS ? zezazu::ZZ_ERR_CORRUPT : zezazu::ZZ_ERR_UNSUPPORTED;
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN)
        return zezazu::ZZ_ERR_CORRUPT;
    const bool topDown = header.biHeight < 0;
    if (topDown && rle) return zezazu::ZZ_ERR_CORRUPT;
    const std::uint32_t width = std::uint32_t(header.biWidth);
    const std::uint32_t height = std::uint32_t(topDown ? -header.biHeight : header.biHeight);

    // Masks, colour table and rows, each within the file.
    const std::uint64_t tableAt = 14 + zezazu::DibColorTableOffset(&header);
    const std::uint64_t maskBytes = tableAt - 14 - headerSize;
    const std::uint32_t colors = zezazu::DibColorCount(bits);
    if (header.biClrUsed > colors && colors) return zezazu::ZZ_ERR_CORRUPT;
    const std::uint32_t fileColors = colors && header.biClrUsed ? header.biClrUsed : colors;
    if (tableAt + 4 * std::uint64_t(fileColors) > pixelsAt || pixelsAt > fileSize)
        return zezazu::ZZ_ERR_CORRUPT;
    // A header longer than 40 bytes holds the masks itself.
    if (bitfields && headerSize != sizeof(BITMAPINFOHEADER) && headerSize < sizeof(BITMAPINFOHEADER) + 12)
        return zezazu::ZZ_ERR_CORRUPT;
    if (bitfields) {
        const unsigned char* masks = data + 14 + sizeof(BITMAPINFOHEADER);
        if (GetLittleEndian(masks, 4) != 0x00FF0000 || GetLittleEndian(masks + 4, 4) != 0x0000FF00 ||
            GetLittleEndian(masks + 8, 4) != 0x000000FF)
            return zezazu::ZZ_ERR_UNSUPPORTED;
    }
    // The block holds the DIB as the file lays it out, rows bottom-up.
    const std::uint64_t blockSize = zezazu::DibBytesNeeded(&header);
    const std::uint64_t rowsAt = zezazu::DibPixelOffset(&header);
    const std::uint64_t stride = zezazu::DibStride(bits, width);
    const std::uint64_t imageBytes = blockSize ? blockSize - rowsAt : ~std::uint64_t(0);
    std::uint64_t dataBytes = fileSize - pixelsAt;
    if (rle) {
        if (header.biSizeImage > dataBytes) return zezazu::ZZ_ERR_CORRUPT;
        if (header.biSizeImage) dataBytes = header.biSizeImage;
    } else if (imageBytes > dataBytes) {
        return zezazu::ZZ_ERR_CORRUPT;
    }

    if (!blockSize || blockSize > 0xFFFFFFFFu || blockSize > SIZE_T(-1)) return zezazu::ZZ_ERR_MEMORY;
    HGLOBAL dib = GlobalAlloc(GHND, SIZE_T(blockSize));
    unsigned char* block = dib ? static_cast<unsigned char*>(GlobalLock(dib)) : nullptr;
    if (!block) {
        GlobalFree(dib);
        return zezazu::ZZ_ERR_MEMORY;
    }
    std::memcpy(block, data + 14, std::size_t(headerSize + maskBytes));
    std::memcpy(block + headerSize + maskBytes, data + tableAt, 4 * std::size_t(fileColors));
    unsigned char* rows = block + rowsAt;
    bool sound = true;
    if (rle) {
        sound = ExpandRle(data + pixelsAt, std::size_t(dataBytes), bits, width, height,
                          std::size_t(stride), rows);
    } else {
        for (std::uint32_t r = 0; r < height; ++r) {
            std::uint32_t from = topDown ? height - 1 - r : r;
            std::memcpy(rows + std::size_t(stride) * r,
                        data + pixelsAt + std::size_t(stride) * from, std::size_t(stride));
        }
    }
    BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(block);
    out->biHeight = LONG(height);
    out->biSizeImage = DWORD(imageBytes);
    if (rle) out->biCompression = BI_RGB;
    GlobalUnlock(dib);
    if (!sound) {
        GlobalFree(dib);
        return zezazu::ZZ_ERR_CORRUPT;
    }
    *dibOut = dib;
    return zezazu::ZZ_OK;
}

int ToPng(const char* in, const char* out) {
    HGLOBAL dib = nullptr;
    unsigned short code = ReadBmp(in, &dib);
    if (code) return Fail(in, code);
    // The writer removes its file itself when it fails.
    WORD written = PNGWriteGraphicFile(out, dib);
    GlobalFree(dib);
    return written ? EXIT_OK : FailWithLastError(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return EXIT_OK;
    }
    if (command == "--version") {
        unsigned version = PNGGetLibraryVersion();
        std::printf("zezazu 1.0.0 (filter %s version %u.%02u, libpng %s)\n",
                    PNGGetFileExtension(), version >> 8, version & 0xFF,
                    png_get_libpng_ver(nullptr));
        return EXIT_OK;
    }
    if (command == "info") {
        bool json = argc == 4 && std::strcmp(argv[2], "--json") == 0;
        if (argc != (json ? 4 : 3)) return UsageError("info takes [--json] and one file");
        return Info(argv[json ? 3 : 2], json);
    }
    if (command == "tobmp") {
        if (argc != 4) return UsageError("tobmp takes an input and an output file");
        return ToBmp(argv[2], argv[3]);
    }
    if (command == "topng") {
        if (argc != 4) return UsageError("topng takes an input and an output file");
        return ToPng(argv[2], argv[3]);
    }
    return UsageError(("unknown command '" + command + "'").c_str());
}
