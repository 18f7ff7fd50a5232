// SPDX-License-Identifier: Zlib
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "../windows/dibbytes.h"
#include "byteorder.h"
#include "dibkit.h"
#include "lasterror.h"

namespace zztest {

// Gives tests their files, crafted PNGs and views of packed DIBs. PNG bytes are built from chunks
// that AssemblePng joins and checksums, and ParseChunks takes such bytes apart again. DIB blocks
// are copied out of global memory first, and DibView then reads the copy with bounds checks. Most
// helpers that cannot do their work throw, which ends the test.
std::string DataPath(const std::string& name) {
    return std::string(ZEZAZU_TEST_DATA) + "/" + name;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    // With an error code the iterator does not throw, so a directory that cannot be opened gives
    // an empty list.
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(path, failed))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zezazu-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path = name.data();
}

namespace {

// Gives the owner full access to every folder under `path` (a test may
// have closed one to reading or writing), folders before their entries.
void OpenFoldersToOwner(const std::string& path) {
    struct stat status;
    // lstat does not follow links, so a link to a folder elsewhere is neither opened up nor
    // descended into.
    if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    // Comes before the listing, which needs read and search permission on this folder.
    if ((status.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), status.st_mode | S_IRWXU);
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(path, failed))
        OpenFoldersToOwner(entry.path().string());
}

}  // namespace

TempDir::~TempDir() {
    // Must precede remove_all, which cannot empty a folder closed to its owner.
    OpenFoldersToOwner(path);
    std::error_code failed;
    std::filesystem::remove_all(path, failed);
    // Whatever stays would stay in the machine's temporary folder.
    if (failed) ADD_FAILURE() << "cannot remove the test folder " << path << ": " << failed.message();
}

std::string TempDir::Path(const std::string& name) const { return path + "/" + name; }

namespace {

void PutBigEndian(Bytes& out, std::uint32_t value) {
    unsigned char bytes[4];
    zezazu::StoreBigEndian32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

}  // namespace

std::vector<Chunk> ParseChunks(const Bytes& png, bool* whole) {
    std::vector<Chunk> chunks;
    std::size_t pos = 8;
    // Twelve bytes is the smallest chunk: length, type and checksum with no data.
    while (pos + 12 <= png.size()) {
        std::uint32_t length = zezazu::LoadBigEndian32(&png[pos]);
        // The loop condition keeps this subtraction from wrapping. In a 33-byte file holding only
        // a signature and IHDR, pos is 8 and 33 - 8 - 12 = 13 bytes are left for data, just enough
        // for IHDR's 13; pos then becomes 33.
        if (length > png.size() - pos - 12) break;
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        chunk.data.assign(png.begin() + long(pos + 8), png.begin() + long(pos + 8 + length));
        // The checksum covers type and data but not the length field.
        uLong crc = crc32(0, &png[pos + 4], uInt(4 + length));
        chunk.badCrc = std::uint32_t(crc) != zezazu::LoadBigEndian32(&png[pos + 8 + length]);
        chunks.push_back(chunk);
        pos += 12 + length;
    }
    // A cut chunk or stray bytes leave pos short of the size. A wrong checksum does not count
    // against `whole`, and a bare signature passes with no chunks.
    if (whole)
        *whole = png.size() >= 8 && std::memcmp(png.data(), kSignature, 8) == 0 &&
                 pos == png.size();
    return chunks;
}

Bytes AssemblePng(const std::vector<Chunk>& chunks) {
    Bytes out(kSignature, kSignature + 8);
    for (const Chunk& chunk : chunks) {
        PutBigEndian(out, std::uint32_t(chunk.data.size()));
        // An index, not a pointer, because the inserts below may move the buffer.
        std::size_t typeAt = out.size();
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        // Counts on a type of exactly four characters.
        uLong crc = crc32(0, &out[typeAt], uInt(4 + chunk.data.size()));
        // Flipping one bit makes the checksum wrong whatever its value, so ParseChunks reports
        // `badCrc` again.
        PutBigEndian(out, std::uint32_t(crc) ^ (chunk.badCrc ? 1u : 0u));
    }
    return out;
}

Chunk MakeChunk(const std::string& type, const Bytes& data) {
    Chunk chunk;
    chunk.type = type;
    chunk.data = data;
    return chunk;
}

Chunk MakeIhdr(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
               int interlace) {
    // The values go in unchecked, so a test can craft an invalid header. The two zeros are the
    // compression and filter methods.
    Bytes data;
    PutBigEndian(data, width);
    PutBigEndian(data, height);
    data.push_back(std::uint8_t(bitDepth));
    data.push_back(std::uint8_t(colorType));
    data.push_back(0);
    data.push_back(0);
    data.push_back(std::uint8_t(interlace));
    return MakeChunk("IHDR", data);
}

Chunk MakeIdat(const Bytes& filteredScanlines) {
    // Starts as the worst-case size; compress2 replaces it with the real one, to which the buffer
    // is then cut.
    uLongf size = compressBound(uLong(filteredScanlines.size()));
    Bytes data(size);
    if (compress2(data.data(), &size, filteredScanlines.data(), uLong(filteredScanlines.size()),
                  9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    data.resize(size);
    return MakeChunk("IDAT", data);
}

Bytes MakePng(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
              const std::vector<Bytes>& rows, const std::vector<Chunk>& beforeIdat) {
    Bytes scanlines;
    for (const Bytes& row : rows) {
        // The filter byte goes before each row: rows {1, 2} and {3, 4} become 0 1 2 0 3 4. Neither
        // row lengths nor their number are checked against the header.
        scanlines.push_back(0);
        scanlines.insert(scanlines.end(), row.begin(), row.end());
    }
    std::vector<Chunk> chunks = {MakeIhdr(width, height, bitDepth, colorType)};
    chunks.insert(chunks.end(), beforeIdat.begin(), beforeIdat.end());
    chunks.push_back(MakeIdat(scanlines));
    chunks.push_back(MakeChunk("IEND", {}));
    return AssemblePng(chunks);
}

Bytes DibBytes(HGLOBAL dib) {
    const std::uint8_t* base = static_cast<const std::uint8_t*>(GlobalLock(dib));
    if (!base) return {};
    Bytes copy(base, base + GlobalSize(dib));
    GlobalUnlock(dib);
    return copy;
}

// Keeps a reference, not a copy, so the bytes must outlive the view. The size check here is what
// lets header() read without one.
DibView::DibView(const Bytes& bytes) : block(bytes) {
    if (block.size() < sizeof(BITMAPINFOHEADER)) throw std::runtime_error("not a DIB");
}

const BITMAPINFOHEADER& DibView::header() const {
    return *reinterpret_cast<const BITMAPINFOHEADER*>(block.data());
}

RGBQUAD DibView::color(std::size_t i) const {
    // The table starts after the header's own declared size, so longer headers work too: with 40
    // bytes, entry 2 is at 48. An index past the table but inside the block is not caught and
    // reads pixel bytes.
    std::size_t offset = header().biSize + 4 * i;
    if (offset + 4 > block.size()) throw std::runtime_error("colour outside the DIB");
    RGBQUAD quad;
    std::memcpy(&quad, block.data() + offset, 4);
    return quad;
}

std::size_t DibView::stride() const {
    return DibStride(header().biBitCount, std::uint32_t(header().biWidth));
}

const std::uint8_t* DibView::row(std::uint32_t r) const {
    // This DibBytes is another function than the one above; its result serves as the offset of the
    // first row.
    std::size_t offset = zezazu_test::DibBytes(block.data(), false) + stride() * r;
    if (offset + stride() > block.size()) throw std::runtime_error("row outside the DIB");
    return block.data() + offset;
}

// The counts are not tied to one test, so compare them with a value taken beforehand.
std::size_t LiveBlocks() { return zezazu::GetGlobalBlockCounts().blocks; }
std::size_t LockedBlocks() { return zezazu::GetGlobalBlockCounts().lockedBlocks; }

std::uint16_t LastError() { return zezazu::error.load(std::memory_order_relaxed); }

}  // namespace zztest
