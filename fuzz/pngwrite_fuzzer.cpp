// Fuzz harness of the writer.  The input is a size rule and the bytes of a
// packed DIB (header, colour table or masks, pixel rows), copied into a
// block of movable memory whose size the rule gives:
//
//   byte 0 & 3 = 0: the block holds exactly the bytes given
//              = 1: the block has the size the header calls for, plus the
//                   signed byte 1 (too short or longer), zero-filled
//              = 2: the block has the size of bytes 1 to 3 (little-endian)
//   bytes 4...: the DIB
//
// The writer must either return 1 with code 0 and a PNG that the reader
// reads back to the same image, or 0 with a code and no file; it leaves
// the host's block as it was and unlocked.  A plain 40-byte header with
// sound values in a block that holds all of its rows must be written.

#include "fuzzcheck.h"

namespace {

using namespace zzfuzz;

constexpr std::uint64_t kMaxBlock = 1u << 24;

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
DIBLAYOUT LayoutOf(const BITMAPINFOHEADER& h) {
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
unsigned Sample(const std::uint8_t* row, unsigned depth, std::uint32_t x) {
    const std::uint64_t bit = std::uint64_t(x) * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// The file written must read back to the source: the same size and depth
// (2 bits come back as 4), the same colours, the same pixels.
void CheckReadBack(const std::string& path, const std::uint8_t* source, const DIBLAYOUT& layout) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = ScratchPath("output.png");
    if (size < 4) return 0;
    const std::uint8_t* dibBytes = data + 4;
    const std::size_t given = size - 4;
    BITMAPINFOHEADER header = {};
    std::memcpy(&header, dibBytes, given < sizeof header ? given : sizeof header);
    const DIBLAYOUT layout = LayoutOf(header);

    std::uint64_t blockSize = given;
    switch (data[0] & 3) {
        case 1:
            if (!layout.known || layout.size > kMaxBlock) return 0;
            blockSize = layout.size + std::uint64_t(std::int64_t(std::int8_t(data[1])));
            break;
        case 2:
            blockSize = data[1] | std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]) << 16;
            break;
        default:
            break;
    }
    if (blockSize > kMaxBlock) return 0;

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(blockSize));
    if (!block) std::abort();
    std::uint8_t* base = static_cast<std::uint8_t*>(GlobalLock(block));
    if (base && blockSize) std::memcpy(base, dibBytes, std::size_t(blockSize < given ? blockSize : given));
    const Bytes original(base, base + blockSize);
    GlobalUnlock(block);
    const zezazu::GLOBALBLOCKCOUNTS before = zezazu::GetGlobalBlockCounts();

    const WORD written = PNGWriteGraphicFile(path.c_str(), block);
    const std::uint16_t code = LastError();

    const zezazu::GLOBALBLOCKCOUNTS after = zezazu::GetGlobalBlockCounts();
    FUZZ_CHECK(after.blocks == before.blocks && after.lockedBlocks == 0,
               "%zu blocks (%zu locked) after the write", std::size_t(after.blocks),
               std::size_t(after.lockedBlocks));
    FUZZ_CHECK(GlobalSize(block) == blockSize, "the host's block changed size");
    base = static_cast<std::uint8_t*>(GlobalLock(block));
    FUZZ_CHECK(Bytes(base, base + blockSize) == original, "the host's DIB was modified");

    const bool plain = layout.known && header.biSize == 40 && header.biCompression == BI_RGB &&
                       blockSize >= layout.size;
    if (written) {
        FUZZ_CHECK(written == 1 && code == 0, "result %u, code %u", unsigned(written), code);
        FUZZ_CHECK(layout.known && blockSize >= layout.size, "a DIB without all its rows was written");
        FUZZ_CHECK(header.biCompression == BI_RGB ||
                       (header.biCompression == BI_BITFIELDS && header.biBitCount == 32),
                   "a DIB of compression %u was written", unsigned(header.biCompression));
        CheckReadBack(path, base, layout);
        std::remove(path.c_str());
    } else {
        FUZZ_CHECK(code != 0, "failure with code 0");
        FUZZ_CHECK(!Exists(path), "a failed write left its file (code %u)", code);
        FUZZ_CHECK(!plain, "a sound %d x %d DIB of %u bits was refused with code %u",
                   int(header.biWidth), int(header.biHeight), unsigned(header.biBitCount), code);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return 0;
}
