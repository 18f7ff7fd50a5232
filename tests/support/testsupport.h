// SPDX-License-Identifier: Zlib
// Helpers shared by the tests: files, crafted PNGs and packed DIBs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dibstride.h"
#include "platform.h"

namespace zztest {

typedef std::vector<std::uint8_t> Bytes;

// A path inside the checked-in test data (tests/data).
std::string DataPath(const std::string& name);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);
// The names in a directory (without "." and ".."), sorted.
std::vector<std::string> ListDirectory(const std::string& path);

// A fresh directory for one test, removed with everything in it when the
// object goes away.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const;
    std::string path;
};

// One chunk of a PNG file; the checksum is computed when the file is
// assembled, unless `badCrc` asks for a wrong one.  Parsing sets `badCrc`
// for a chunk whose checksum is wrong.
struct Chunk {
    std::string type;
    Bytes data;
    bool badCrc = false;
};

// The whole chunks after the signature.  `whole`, when not null, tells
// whether the file is exactly a PNG signature and whole chunks: no chunk
// cut short, no byte after the last.
std::vector<Chunk> ParseChunks(const Bytes& png, bool* whole = nullptr);
Bytes AssemblePng(const std::vector<Chunk>& chunks);
Chunk MakeChunk(const std::string& type, const Bytes& data);
Chunk MakeIhdr(std::uint32_t width, std::uint32_t height, int bitDepth,
               int colorType, int interlace = 0);
// Compresses already filtered scanlines (filter byte + packed row) into one
// image-data chunk.
Chunk MakeIdat(const Bytes& filteredScanlines);
// A whole PNG from its header values and unfiltered rows (filter type 0).
Bytes MakePng(std::uint32_t width, std::uint32_t height, int bitDepth,
              int colorType, const std::vector<Bytes>& rows,
              const std::vector<Chunk>& beforeIdat = {});

// A copy of a packed DIB's block; empty when the handle cannot be locked.
Bytes DibBytes(HGLOBAL dib);
// Header, colour table and row address of a DIB copy.
struct DibView {
    explicit DibView(const Bytes& block);
    const BITMAPINFOHEADER& header() const;
    RGBQUAD color(std::size_t i) const;
    // Row r counted from the start of the pixel data (the bottom image line).
    const std::uint8_t* row(std::uint32_t r) const;
    std::size_t stride() const;
    const Bytes& block;
};

// The current count of live global-memory blocks and locks.
std::size_t LiveBlocks();
std::size_t LockedBlocks();

std::uint16_t LastError();

}  // namespace zztest
