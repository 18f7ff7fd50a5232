// zezazu: probe PNG files and convert them to and from BMP with the filter.
//
//   zezazu info [--json] FILE.png...
//   zezazu tobmp IN.png OUT.bmp
//   zezazu tobmp [-q] [-j N] [-o DIR] IN.png...
//   zezazu topng IN.bmp OUT.png
//   zezazu topng [-q] [-j N] [-o DIR] IN.bmp...
//
// Each failed file prints one line "zezazu: FILE: TEXT (code N)" to stderr,
// leaves no new output file behind and an earlier file of the output's name
// as it was; the other files go on, and the exit status is 1 if any failed.
// Usage errors exit 2.

#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <png.h>

#include "dibkit.h"
#include "filereplace.h"
#include "zezazu32.h"

namespace zezazu {

// The last-error codes (docs/host-api.md), which the tool's own BMP code
// reports as the filter does.
enum {
    ZZ_OK = 0,
    ZZ_ERR_OPEN = 1,
    ZZ_ERR_CORRUPT = 2,
    ZZ_ERR_READ = 3,
    ZZ_ERR_MEMORY = 4,
    ZZ_ERR_UNSUPPORTED = 5,
    ZZ_ERR_CREATE = 6,
    ZZ_ERR_WRITE = 7,
    ZZ_ERR_TOO_MANY_BITS = 8,
};

}  // namespace zezazu

namespace {

const char kUsage[] =
    "usage: zezazu info [--json] FILE.png...     width, height, DIB depth and colours of each file\n"
    "       zezazu tobmp IN.png OUT.bmp          convert a PNG file to a BMP file\n"
    "       zezazu tobmp [OPTIONS] IN.png...     convert PNG files to BMP files\n"
    "       zezazu topng IN.bmp OUT.png          convert a BMP file to a PNG file\n"
    "       zezazu topng [OPTIONS] IN.bmp...     convert BMP files to PNG files\n"
    "       zezazu --help | --version\n"
    "options: -o DIR   write the outputs into DIR (default: beside each input),\n"
    "                  named after the input with the extension changed\n"
    "         -j N     convert N files at a time (default: the number of processors)\n"
    "         -q       no progress line\n";

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

int UsageError(const std::string& message) {
    std::fprintf(stderr, "zezazu: %s\n%s", message.c_str(), kUsage);
    return EXIT_USAGE;
}

// ---- messages ----

// Failure lines and the progress line share stderr: a failure line first
// clears a progress line that is showing.
std::mutex messageLock;
bool progressShowing = false;

int Fail(const char* file, unsigned short code) {
    const std::string line = std::string("zezazu: ") + file + ": " + zezazu_error_text(code) +
                             " (code " + std::to_string(code) + ")\n";
    std::lock_guard<std::mutex> hold(messageLock);
    if (progressShowing) std::fputs("\r\033[K", stderr);
    std::fputs(line.c_str(), stderr);
    return EXIT_FAILED;
}

// The code of this thread's last call into the filter: another thread's
// call in the meantime does not change it.
int FailWithLastError(const char* file) {
    return Fail(file, zezazu_last_error());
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

// No BMP file is larger than its 14-byte file header and the largest packed
// DIB, whose size must fit in 32 bits.
const std::uint64_t kLargestBmp = 14 + std::uint64_t(0xFFFFFFFFu);

// Reads the whole file into `bytes`, never more than kLargestBmp bytes.
// Returns 0, or the code of the failure: 1 when the file cannot be opened,
// 3 when it cannot be read, 4 when it is larger than any BMP (a regular
// file is refused before anything is read), 2 when a stream does not begin
// with "BM" (so that an endless device is not read to its end).  Throws
// std::bad_alloc when the bytes cannot be held.
unsigned short ReadWholeFile(const char* file, std::vector<unsigned char>* bytes) {
    FILE* in = std::fopen(file, "rb");
    if (!in) return zezazu::ZZ_ERR_OPEN;
    unsigned short code = zezazu::ZZ_OK;
    struct stat status;
    if (fstat(fileno(in), &status) == 0 && S_ISREG(status.st_mode)) {
        if (std::uint64_t(status.st_size) > kLargestBmp) {
            code = zezazu::ZZ_ERR_MEMORY;
        } else {
            try {
                bytes->resize(std::size_t(status.st_size));
            } catch (...) {
                std::fclose(in);
                throw;
            }
            std::size_t got = std::fread(bytes->data(), 1, bytes->size(), in);
            bytes->resize(got);  // a file that shrank meanwhile is read as it is
            if (std::ferror(in)) code = zezazu::ZZ_ERR_READ;
        }
    } else {
        // A pipe or a device: read in blocks up to the largest BMP.
        unsigned char buffer[65536];
        std::size_t got;
        while (code == zezazu::ZZ_OK && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            if (bytes->empty() && (got < 2 || buffer[0] != 'B' || buffer[1] != 'M')) {
                code = zezazu::ZZ_ERR_CORRUPT;
            } else if (bytes->size() + got > kLargestBmp) {
                code = zezazu::ZZ_ERR_MEMORY;
            } else {
                try {
                    bytes->insert(bytes->end(), buffer, buffer + got);
                } catch (...) {
                    std::fclose(in);
                    throw;
                }
            }
        }
        if (code == zezazu::ZZ_OK && std::ferror(in)) code = zezazu::ZZ_ERR_READ;
    }
    std::fclose(in);
    return code;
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

enum { BI_JPEG_COMPRESSION = 4, BI_PNG_COMPRESSION = 5 };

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
    std::uint32_t colors;      // entries of the DIB's colour table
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
// Returns 0, 2 for a file that is not a sound BMP, 5 for a BMP the filter
// has no PNG form for, 4 when its DIB would not fit in 32 bits.
unsigned short ParseBmp(const unsigned char* data, std::uint64_t fileSize, BMPLAYOUT* layout) {
    if (fileSize < 14 + 16 || data[0] != 'B' || data[1] != 'M') return zezazu::ZZ_ERR_CORRUPT;
    const std::uint32_t declaredSize = GetLittleEndian(data + 2, 4);
    const std::uint32_t pixelsAt = GetLittleEndian(data + 10, 4);
    const std::uint32_t headerSize = GetLittleEndian(data + 14, 4);
    if (declaredSize > fileSize) return zezazu::ZZ_ERR_CORRUPT;  // cut short
    // OS/2 headers: the 12-byte core header, and the 16- and 64-byte forms
    // of the second version.
    if (headerSize == 12 || headerSize == 16 || headerSize == 64) return zezazu::ZZ_ERR_UNSUPPORTED;
    if (headerSize < sizeof(BITMAPINFOHEADER) || 14 + std::uint64_t(headerSize) > fileSize)
        return zezazu::ZZ_ERR_CORRUPT;
    BITMAPINFOHEADER header;
    std::memcpy(&header, data + 14, sizeof header);

    const int bits = header.biBitCount;
    const std::uint32_t compression = header.biCompression;
    // A JPEG or PNG image inside a BMP has no bit count of its own.
    if (compression == BI_JPEG_COMPRESSION || compression == BI_PNG_COMPRESSION)
        return zezazu::ZZ_ERR_UNSUPPORTED;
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
    // The fourth byte of a 32-bit pixel: a header with an alpha mask (56
    // bytes and more) says what it is; otherwise it is alpha unless it is 0
    // everywhere.
    BMPALPHA alpha = ALPHA_NONE;
    if (bits == 32) {
        alpha = ALPHA_UNLESS_ZERO;
        if (headerSize >= sizeof(BITMAPINFOHEADER) + 16) {
            const std::uint32_t alphaMask = GetLittleEndian(data + 14 + sizeof(BITMAPINFOHEADER) + 12, 4);
            if (alphaMask == 0)
                alpha = ALPHA_OPAQUE;
            else if (alphaMask == 0xFF000000u)
                alpha = ALPHA_SAMPLES;
            else
                return zezazu::ZZ_ERR_UNSUPPORTED;
        }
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

    layout->headerSize = headerSize;
    layout->maskBytes = maskBytes;
    layout->tableAt = tableAt;
    layout->colors = colors;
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
    return zezazu::ZZ_OK;
}

// Makes every pixel of 32-bit rows opaque when `alpha` says so.
void SettleAlpha(unsigned char* rows, std::uint64_t bytes, BMPALPHA alpha) {
    if (alpha == ALPHA_UNLESS_ZERO) {
        for (std::uint64_t i = 3; i < bytes; i += 4)
            if (rows[i]) return;  // a real alpha channel
    } else if (alpha != ALPHA_OPAQUE) {
        return;
    }
    for (std::uint64_t i = 3; i < bytes; i += 4) rows[i] = 0xFF;
}

// Builds the packed DIB of a parsed BMP file, laid out as the writer reads
// DIBs: the file's own header, with the masks that follow a 40-byte
// BI_BITFIELDS header, then a colour table of 2^bits entries (those the
// file does not give zero), then the rows bottom-up.  RLE data is expanded
// and top-down rows are turned over, so that the header says BI_RGB or
// BI_BITFIELDS and a positive height.  Returns 0, 4 when the block cannot
// be had, 2 when RLE data runs past its end.
unsigned short BuildDib(const unsigned char* data, const BMPLAYOUT& layout, HGLOBAL* dibOut) {
    HGLOBAL dib = GlobalAlloc(GHND, SIZE_T(layout.blockSize));
    unsigned char* block = dib ? static_cast<unsigned char*>(GlobalLock(dib)) : nullptr;
    if (!block) {
        GlobalFree(dib);
        return zezazu::ZZ_ERR_MEMORY;
    }
    std::memcpy(block, data + 14, std::size_t(layout.headerSize + layout.maskBytes));
    std::memcpy(block + layout.headerSize + layout.maskBytes, data + layout.tableAt,
                4 * std::size_t(layout.fileColors));
    unsigned char* rows = block + layout.rowsAt;
    const std::size_t stride = std::size_t(layout.stride);
    bool sound = true;
    if (layout.rle) {
        sound = ExpandRle(data + layout.pixelsAt, std::size_t(layout.dataBytes), layout.bits,
                          layout.width, layout.height, stride, rows);
    } else {
        for (std::uint32_t r = 0; r < layout.height; ++r) {
            std::uint32_t from = layout.topDown ? layout.height - 1 - r : r;
            std::memcpy(rows + stride * r, data + layout.pixelsAt + stride * from, stride);
        }
    }
    SettleAlpha(rows, layout.imageBytes, layout.alpha);
    BITMAPINFOHEADER* out = reinterpret_cast<BITMAPINFOHEADER*>(block);
    out->biHeight = LONG(layout.height);
    out->biSizeImage = DWORD(layout.imageBytes);
    if (layout.rle) out->biCompression = BI_RGB;
    GlobalUnlock(dib);
    if (!sound) {
        GlobalFree(dib);
        return zezazu::ZZ_ERR_CORRUPT;
    }
    *dibOut = dib;
    return zezazu::ZZ_OK;
}

// Reads a BMP file into a packed DIB in a movable block (BuildDib).
// Returns the code of the failure: 1 or 3 when the file cannot be opened or
// read, 2 for a file that is not a sound BMP, 5 for a BMP the filter has no
// PNG form for, 4 when the file is larger than any BMP or its bytes or
// block cannot be had.
unsigned short ReadBmp(const char* file, HGLOBAL* dibOut) {
    try {
        std::vector<unsigned char> bytes;
        unsigned short code = ReadWholeFile(file, &bytes);
        BMPLAYOUT layout;
        if (!code) code = ParseBmp(bytes.data(), bytes.size(), &layout);
        if (!code) code = BuildDib(bytes.data(), layout, dibOut);
        return code;
    } catch (const std::bad_alloc&) {
        return zezazu::ZZ_ERR_MEMORY;
    }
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

// ---- batches ----

typedef int (*CONVERSION)(const char* in, const char* out);

// One conversion; an allocation failure of the tool's own is that file's
// memory error.
int ConvertOne(CONVERSION convert, const char* in, const char* out) {
    try {
        return convert(in, out);
    } catch (const std::bad_alloc&) {
        return Fail(in, zezazu::ZZ_ERR_MEMORY);
    }
}

bool EndsWithExtension(const std::string& name, const char* extension) {
    const std::size_t length = std::strlen(extension);
    return name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

// The output of `in`: its base name with the extension (what follows the
// last dot, if the name has one) replaced, in `dir` or beside the input.
std::string OutputName(const std::string& in, const char* dir, const char* extension) {
    const std::size_t slash = in.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : in.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    base += extension;
    if (!dir) return folder + base;
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out += '/';
    return out + base;
}

unsigned ProcessorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const unsigned count = std::thread::hardware_concurrency();
    return count ? count : 1;
}

struct BATCH {
    CONVERSION convert;
    std::vector<const char*> inputs;
    std::vector<std::string> outputs;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> failed{0};
};

void ConvertBatch(BATCH* batch) {
    for (std::size_t i; (i = batch->next.fetch_add(1)) < batch->inputs.size();) {
        if (ConvertOne(batch->convert, batch->inputs[i], batch->outputs[i].c_str()) != EXIT_OK)
            batch->failed.fetch_add(1);
        batch->done.fetch_add(1);
    }
}

// Files done of the total, failures and rate, on one line rewritten in
// place; shown once the batch has run for a second.
void ShowProgress(BATCH* batch, std::mutex* lock, std::condition_variable* finished, bool* over) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> wait(*lock);
    if (finished->wait_for(wait, std::chrono::seconds(1), [&] { return *over; })) return;
    for (;;) {
        const bool last = finished->wait_for(wait, std::chrono::milliseconds(250), [&] { return *over; });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t done = batch->done.load();
        char line[160];
        std::snprintf(line, sizeof line, "\r\033[Kzezazu: %zu/%zu files, %zu failed, %.0f files/s%s", done,
                      batch->inputs.size(), batch->failed.load(), done / seconds, last ? "\n" : "");
        {
            std::lock_guard<std::mutex> hold(messageLock);
            std::fputs(line, stderr);
            progressShowing = !last;
        }
        if (last) return;
    }
}

int RunBatch(BATCH* batch, unsigned threads, bool quiet) {
    if (threads > batch->inputs.size()) threads = unsigned(batch->inputs.size());
    std::mutex lock;
    std::condition_variable finished;
    bool over = false;
    std::thread progress;
    if (!quiet && isatty(STDERR_FILENO)) {
        try {
            progress = std::thread(ShowProgress, batch, &lock, &finished, &over);
        } catch (const std::system_error&) {
            // No progress line then.
        }
    }
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(ConvertBatch, batch);
        } catch (const std::system_error&) {
            break;  // the threads there are do the work
        }
    }
    ConvertBatch(batch);
    for (std::thread& worker : workers) worker.join();
    if (progress.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock);
            over = true;
        }
        finished.notify_one();
        progress.join();
    }
    return batch->failed.load() ? EXIT_FAILED : EXIT_OK;
}

// tobmp and topng: IN OUT, or options and inputs.
int Convert(const char* command, int argc, char** argv, CONVERSION convert, const char* inExtension,
            const char* outExtension) {
    const char* dir = nullptr;
    unsigned threads = 0;
    bool quiet = false;
    std::vector<const char*> operands;
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(argv[i]);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-q") {
            quiet = true;
        } else if (arg.compare(0, 2, "-o") == 0 || arg.compare(0, 2, "-j") == 0) {
            const char* value = arg.size() > 2 ? argv[i] + 2 : i + 1 < argc ? argv[++i] : nullptr;
            if (!value) return UsageError(std::string(command) + ": " + arg + " needs a value");
            if (arg[1] == 'o') {
                dir = value;
            } else {
                char* end = nullptr;
                const unsigned long n = std::strtoul(value, &end, 10);
                if (*value < '0' || *value > '9' || *end || n < 1 || n > 1024)
                    return UsageError(std::string(command) + ": -j takes a number from 1 to 1024");
                threads = unsigned(n);
            }
        } else {
            return UsageError(std::string(command) + ": unknown option '" + arg + "'");
        }
    }
    if (operands.empty()) return UsageError(std::string(command) + " takes input files");
    // "IN OUT": one input and the name of its output.
    if (operands.size() == 2 && !dir && !EndsWithExtension(operands[1], inExtension))
        return ConvertOne(convert, operands[0], operands[1]);

    struct stat status;
    if (dir && (stat(dir, &status) != 0 || !S_ISDIR(status.st_mode)))
        return UsageError(std::string(command) + ": -o " + dir + ": not a folder");
    BATCH batch;
    batch.convert = convert;
    batch.inputs = operands;
    std::vector<std::pair<std::string, const char*>> byOutput;
    for (const char* in : operands) {
        batch.outputs.push_back(OutputName(in, dir, outExtension));
        byOutput.emplace_back(batch.outputs.back(), in);
    }
    // Two files never share an output, and no input is an output.
    std::sort(byOutput.begin(), byOutput.end());
    for (std::size_t i = 1; i < byOutput.size(); ++i)
        if (byOutput[i].first == byOutput[i - 1].first)
            return UsageError(std::string(command) + ": " + byOutput[i - 1].second + " and " +
                              byOutput[i].second + " would both be written to " + byOutput[i].first);
    std::vector<std::string> inputs(operands.begin(), operands.end());
    std::sort(inputs.begin(), inputs.end());
    for (const auto& entry : byOutput)
        if (std::binary_search(inputs.begin(), inputs.end(), entry.first))
            return UsageError(std::string(command) + ": " + entry.first + " would be its own output");
    return RunBatch(&batch, threads ? threads : ProcessorCount(), quiet);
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
        const bool json = argc >= 3 && std::strcmp(argv[2], "--json") == 0;
        const int first = json ? 3 : 2;
        if (argc <= first) return UsageError("info takes [--json] and files");
        int status = EXIT_OK;
        for (int i = first; i < argc; ++i)
            if (Info(argv[i], json) != EXIT_OK) status = EXIT_FAILED;
        return status;
    }
    if (command == "tobmp") return Convert("tobmp", argc - 2, argv + 2, ToBmp, ".png", ".bmp");
    if (command == "topng") return Convert("topng", argc - 2, argv + 2, ToPng, ".bmp", ".png");
    return UsageError("unknown command '" + command + "'");
}
