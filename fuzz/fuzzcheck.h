// SPDX-License-Identifier: Zlib
// What the fuzz harnesses share: a scratch file of the process's own, the
// check that stops the run on a finding, the consistency rules of a packed
// DIB returned by the probe or the reader, and the check that a DIB the
// writer wrote reads back as it was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform.h"
#include "zezazu32.h"

namespace zzfuzz {

typedef std::vector<std::uint8_t> Bytes;

// The largest DIB block a writing harness builds and writes: larger ones
// are parsed but not written, which would take longer than a fuzzer's run
// should.
constexpr std::uint64_t kMaxBlock = 1u << 24;

// A finding: the message, then abort(), which libFuzzer records as a crash
// together with the input.
#define FUZZ_CHECK(condition, ...)                                              \
    do {                                                                        \
        if (!(condition)) {                                                     \
            std::fprintf(stderr, "finding: %s: ", #condition);                  \
            std::fprintf(stderr, __VA_ARGS__);                                  \
            std::fprintf(stderr, "\n");                                         \
            std::abort();                                                       \
        }                                                                       \
    } while (0)

// A path in a directory of this process's own, removed at exit.
inline std::string ScratchPath(const char* name) {
    static std::string dir;
    if (dir.empty()) {
        // Every write flushes its file and its folder to the device; on a
        // memory file system that costs nothing, so runs stay fast.
        char shm[] = "/dev/shm/zezazu-fuzz-XXXXXX";
        char tmp[] = "/tmp/zezazu-fuzz-XXXXXX";
        const char* made = mkdtemp(shm);
        if (!made) made = mkdtemp(tmp);
        if (!made) std::abort();
        dir = made;
        std::atexit([] {
            std::string command = "rm -rf '" + dir + "'";
            if (std::system(command.c_str()) != 0) {}
        });
    }
    return dir + "/" + name;
}

inline bool WriteScratch(const std::string& path, const std::uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

inline Bytes ReadScratch(const std::string& path) {
    Bytes bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
    return bytes;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::uint16_t LastError() { return zezazu_last_error(); }

// Bytes per row of a DIB: `depth` x `width` bits, padded to 4 bytes; the
// harnesses' own rule, not the toolkit's.
inline std::uint64_t DibStride(unsigned depth, std::uint32_t width) {
    return (std::uint64_t(depth) * width + 31) / 32 * 4;
}

// A copy of the header at the start of a block.
inline BITMAPINFOHEADER HeaderOf(const std::uint8_t* block) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    return header;
}

// Checks that a block the probe (`complete` false) or the reader returned
// is a packed DIB whose header, colour table and size agree, and that the
// padding of its rows is zero.  Returns a copy of its header, with
// biSizeImage cleared, and of its colour table: what the probe and the
// reader of one file must agree on.
inline Bytes CheckedDib(HGLOBAL dib, bool complete) {
    const std::size_t size = GlobalSize(dib);
    FUZZ_CHECK(size >= sizeof(BITMAPINFOHEADER), "block of %zu bytes", size);
    const std::uint8_t* base = static_cast<const std::uint8_t*>(GlobalLock(dib));
    FUZZ_CHECK(base != nullptr, "the returned DIB cannot be locked");
    const BITMAPINFOHEADER h = HeaderOf(base);
    const unsigned depth = h.biBitCount;
    FUZZ_CHECK(h.biSize == 40 && h.biPlanes == 1 && h.biCompression == BI_RGB, "header fields");
    FUZZ_CHECK(depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32,
               "biBitCount %u", depth);
    FUZZ_CHECK(h.biWidth > 0 && h.biWidth <= 0xFFFF && h.biHeight > 0 && h.biHeight <= 0xFFFF,
               "%d x %d", int(h.biWidth), int(h.biHeight));
    // The layout is checked against the tests' own rule, not the toolkit's.
    const std::uint32_t colors = depth <= 8 ? 1u << depth : 0;
    FUZZ_CHECK(h.biClrUsed == colors && h.biClrImportant == colors, "colour count %u",
               unsigned(h.biClrUsed));
    const std::uint64_t stride = DibStride(depth, std::uint32_t(h.biWidth));
    const std::uint64_t rows = stride * std::uint64_t(h.biHeight);
    const std::uint64_t tableEnd = 40 + 4 * std::uint64_t(colors);
    FUZZ_CHECK(h.biSizeImage == (complete ? rows : 0), "biSizeImage %u", unsigned(h.biSizeImage));
    FUZZ_CHECK(size == tableEnd + (complete ? rows : 0), "block of %zu bytes for %llu", size,
               static_cast<unsigned long long>(tableEnd + (complete ? rows : 0)));
    for (std::uint32_t i = 0; i < colors; ++i)
        FUZZ_CHECK(base[40 + 4 * i + 3] == 0, "colour %u has a non-zero fourth byte", i);
    if (complete) {
        const std::uint64_t used = (std::uint64_t(depth) * std::uint32_t(h.biWidth) + 7) / 8;
        // The padding of every row: all of it on small images, the first
        // and last rows of large ones (whose pages are mostly untouched).
        for (std::uint64_t r = 0; r < std::uint64_t(h.biHeight); ++r) {
            if (rows > (1u << 24) && r > 0 && r + 1 < std::uint64_t(h.biHeight)) continue;
            const std::uint8_t* row = base + tableEnd + r * stride;
            for (std::uint64_t b = used; b < stride; ++b)
                FUZZ_CHECK(row[b] == 0, "padding byte %llu of row %llu is %u",
                           static_cast<unsigned long long>(b), static_cast<unsigned long long>(r),
                           row[b]);
        }
    }
    Bytes copy(base, base + tableEnd);
    std::memset(&copy[20], 0, 4);
    GlobalUnlock(dib);
    return copy;
}

// ---- a host's DIB written and read back ----

struct DIBLAYOUT {
    bool known;           // a depth the writer knows, and positive sizes
    std::uint64_t table;  // offset of the colour table
    std::uint64_t rows;   // offset of the rows
    std::uint64_t stride;
    std::uint64_t size;   // what the block must hold
    std::uint32_t colors;
};

// Where the colour table and the rows of a host's DIB lie: behind biSize,
// and behind the three masks of a 40-byte BI_BITFIELDS header.
inline DIBLAYOUT LayoutOf(const BITMAPINFOHEADER& h) {
    DIBLAYOUT layout = {};
    const unsigned depth = h.biBitCount;
    layout.known = h.biWidth > 0 && h.biHeight > 0 && h.biSize >= 40 &&
                   (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 24 ||
                    depth == 32);
    if (!layout.known) return layout;
    layout.colors = depth <= 8 ? 1u << depth : 0;
    layout.table = h.biSize + (h.biCompression == BI_BITFIELDS && h.biSize == 40 ? 12 : 0);
    layout.rows = layout.table + 4 * std::uint64_t(layout.colors);
    layout.stride = DibStride(depth, std::uint32_t(h.biWidth));
    layout.size = layout.rows + layout.stride * std::uint64_t(h.biHeight);
    return layout;
}

// The sample of pixel x in a row of `depth` bits per pixel.
inline unsigned Sample(const std::uint8_t* row, unsigned depth, std::uint32_t x) {
    const std::uint64_t bit = std::uint64_t(x) * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// The file written must read back to the source: the same size and depth
// (2 bits come back as 4), the same colours, the same pixels.
inline void CheckReadBack(const std::string& path, const std::uint8_t* source, const DIBLAYOUT& layout) {
    const BITMAPINFOHEADER h = HeaderOf(source);
    HGLOBAL dib = PNGReadGraphicFile(path.c_str());
    if (h.biWidth > 0xFFFF || h.biHeight > 0xFFFF) {
        FUZZ_CHECK(!dib && LastError() == 4, "a %d x %d file read with code %u",
                   int(h.biWidth), int(h.biHeight), LastError());
        return;
    }
    FUZZ_CHECK(dib != nullptr, "the file written does not read back: code %u", LastError());
    CheckedDib(dib, true);
    const std::uint8_t* back = static_cast<const std::uint8_t*>(GlobalLock(dib));
    const BITMAPINFOHEADER b = HeaderOf(back);
    const unsigned depth = h.biBitCount;
    FUZZ_CHECK(b.biWidth == h.biWidth && b.biHeight == h.biHeight, "size changed");
    FUZZ_CHECK(b.biBitCount == (depth == 2 ? 4 : depth), "depth %u read back as %u", depth,
               unsigned(b.biBitCount));
    for (std::uint32_t i = 0; i < layout.colors; ++i)
        FUZZ_CHECK(std::memcmp(back + 40 + 4 * i, source + layout.table + 4 * i, 3) == 0,
                   "colour %u changed", i);
    const std::uint64_t backStride = DibStride(b.biBitCount, std::uint32_t(b.biWidth));
    const std::uint8_t* backRows = back + 40 + 4 * std::uint64_t(b.biBitCount <= 8 ? 1u << b.biBitCount : 0);
    for (std::uint64_t r = 0; r < std::uint64_t(h.biHeight); ++r) {
        const std::uint8_t* from = source + layout.rows + r * layout.stride;
        const std::uint8_t* to = backRows + r * backStride;
        if (depth == 2) {
            for (std::uint32_t x = 0; x < std::uint32_t(h.biWidth); ++x)
                FUZZ_CHECK(Sample(from, 2, x) == Sample(to, 4, x), "pixel %u of row %llu", x,
                           static_cast<unsigned long long>(r));
        } else {
            const std::uint64_t used = (std::uint64_t(depth) * std::uint32_t(h.biWidth) + 7) / 8;
            // The unused low bits of a row's last byte are padding too.
            const unsigned spare = unsigned(used * 8 - std::uint64_t(depth) * std::uint32_t(h.biWidth));
            FUZZ_CHECK(std::memcmp(from, to, std::size_t(used - 1)) == 0 &&
                           (from[used - 1] >> spare) == (to[used - 1] >> spare),
                       "row %llu changed", static_cast<unsigned long long>(r));
        }
    }
    GlobalUnlock(dib);
    GlobalFree(dib);
}

}  // namespace zzfuzz
