// zezazu: probe PNG files and convert them to and from BMP with the filter.
//
//   zezazu info [--json] FILE.png
//   zezazu tobmp IN.png OUT.bmp
//
// A failed operation prints one line "zezazu: FILE: TEXT (code N)" to stderr,
// leaves no output file behind and exits 1.  Usage errors exit 2.

#include <cstdio>
#include <cstring>
#include <string>

#include <png.h>

#include "dibkit.h"
#include "zezazu32.h"

namespace {

const char kUsage[] =
    "usage: zezazu info [--json] FILE.png   print width, height, DIB depth and colours\n"
    "       zezazu tobmp IN.png OUT.bmp     convert a PNG file to a BMP file\n"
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
// could not be completed is removed.
unsigned short WriteBmp(const char* file, HGLOBAL dib) {
    SIZE_T size = GlobalSize(dib);
    const unsigned char* block = static_cast<const unsigned char*>(GlobalLock(dib));
    if (!block) return zezazu::ZZ_ERR_MEMORY;
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    std::uint64_t fileSize = 14 + std::uint64_t(size);
    std::uint64_t offset = 14 + std::uint64_t(header.biSize) + 4 * std::uint64_t(header.biClrUsed);
    if (fileSize > 0xFFFFFFFFu) {
        GlobalUnlock(dib);
        return zezazu::ZZ_ERR_TOO_MANY_BITS;
    }
    unsigned char fileHeader[14] = {'B', 'M'};
    PutLittleEndian(fileHeader + 2, std::uint32_t(fileSize), 4);
    PutLittleEndian(fileHeader + 10, std::uint32_t(offset), 4);

    unsigned short code = zezazu::ZZ_OK;
    FILE* out = std::fopen(file, "wb");
    if (!out) {
        code = zezazu::ZZ_ERR_CREATE;
    } else {
        bool written = std::fwrite(fileHeader, 1, sizeof fileHeader, out) == sizeof fileHeader &&
                       std::fwrite(block, 1, size, out) == size;
        if (std::fclose(out) != 0 || !written) {
            code = zezazu::ZZ_ERR_WRITE;
            std::remove(file);
        }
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
    return UsageError(("unknown command '" + command + "'").c_str());
}
