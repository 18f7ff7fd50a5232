// SPDX-License-Identifier: Zlib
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
