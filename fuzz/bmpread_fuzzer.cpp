// SPDX-License-Identifier: Zlib
// Fuzz harness of the tool's BMP reader, the first step of `zezazu topng`:
// the input is a BMP file's content, from anyone.
//
// The reader must either refuse the file with code 2 (not a sound BMP), 5
// (no PNG form the filter reads back: 16-bit pixels, OS/2 headers, sides
// beyond 65535 pixels and the like) or 4 (a DIB that would not fit a BMP,
// or no memory for it), with a reason, and leave no block; or give one
// unlocked packed DIB of the layout ParseBmp worked out, which the filter's
// writer writes (result 1, code 0) into a private scratch file and the
// filter's reader reads back to the same image.  Nothing leaks: the count
// of live blocks is where it was once the DIBs are freed.

#include "bmpfile.h"
#include "fuzzcheck.h"

namespace {

using namespace zzfuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = ScratchPath("output.png");
    zztool::BMPLAYOUT layout;
    zztool::FAILURE failure = zztool::Failure(0);
    const bool parsed = zztool::ParseBmp(data, size, &layout, &failure);
    if (!parsed) {
        const unsigned code = failure.code;
        FUZZ_CHECK(code == 2 || code == 4 || code == 5, "refused with code %u", code);
        FUZZ_CHECK(failure.reason != nullptr, "refused with code %u and no reason", code);
    } else {
        FUZZ_CHECK(layout.width >= 1 && layout.width <= 0xFFFF && layout.height >= 1 && layout.height <= 0xFFFF,
                   "a BMP of %u x %u pixels taken", unsigned(layout.width), unsigned(layout.height));
        // Parsed, but not built: the reader itself takes DIBs up to 4 GiB.
        if (layout.blockSize > kMaxBlock) return 0;
    }

    const zezazu::GLOBALBLOCKCOUNTS before = zezazu::GetGlobalBlockCounts();
    HGLOBAL dib = nullptr;
    failure = zztool::Failure(0);
    const bool read = zztool::ReadBmp(data, size, &dib, &failure);
    if (!read) {
        const zezazu::GLOBALBLOCKCOUNTS after = zezazu::GetGlobalBlockCounts();
        FUZZ_CHECK(after.blocks == before.blocks, "%zu blocks left by a refusal",
                   std::size_t(after.blocks - before.blocks));
        FUZZ_CHECK(dib == nullptr, "a refusal returned a block");
        // What ParseBmp took, only its RLE data can still refuse (or the
        // allocation fail).
        FUZZ_CHECK(!parsed || (failure.code == 2 && layout.rle) || failure.code == 4,
                   "a parsed BMP refused with code %u", unsigned(failure.code));
        return 0;
    }
    FUZZ_CHECK(parsed, "ReadBmp took a file that ParseBmp refused");
    FUZZ_CHECK(GlobalSize(dib) == layout.blockSize, "a block of %zu bytes for %llu", std::size_t(GlobalSize(dib)),
               static_cast<unsigned long long>(layout.blockSize));
    const zezazu::GLOBALBLOCKCOUNTS held = zezazu::GetGlobalBlockCounts();
    FUZZ_CHECK(held.blocks == before.blocks + 1 && held.lockedBlocks == 0, "%zu blocks (%zu locked) after the read",
               std::size_t(held.blocks - before.blocks), std::size_t(held.lockedBlocks));

    const std::uint8_t* block = static_cast<const std::uint8_t*>(GlobalLock(dib));
    FUZZ_CHECK(block != nullptr, "the DIB cannot be locked");
    const BITMAPINFOHEADER header = HeaderOf(block);
    FUZZ_CHECK(header.biWidth == LONG(layout.width) && header.biHeight == LONG(layout.height),
               "a DIB of %d x %d for %u x %u", int(header.biWidth), int(header.biHeight), unsigned(layout.width),
               unsigned(layout.height));
    FUZZ_CHECK(header.biCompression == BI_RGB || (header.biCompression == BI_BITFIELDS && header.biBitCount == 32),
               "a DIB of compression %u", unsigned(header.biCompression));
    const DIBLAYOUT dibLayout = LayoutOf(header);
    FUZZ_CHECK(dibLayout.known && dibLayout.size == layout.blockSize, "the DIB's layout is not the one parsed");
    const Bytes original(block, block + layout.blockSize);
    GlobalUnlock(dib);

    // Through the filter's writer, as topng does, and back.
    const WORD written = PNGWriteGraphicFile(path.c_str(), dib);
    FUZZ_CHECK(written == 1 && LastError() == 0, "the writer refused the DIB: result %u, code %u", unsigned(written),
               LastError());
    block = static_cast<const std::uint8_t*>(GlobalLock(dib));
    FUZZ_CHECK(Bytes(block, block + layout.blockSize) == original, "the writer modified the DIB");
    CheckReadBack(path, block, dibLayout);
    GlobalUnlock(dib);
    std::remove(path.c_str());
    GlobalFree(dib);

    const zezazu::GLOBALBLOCKCOUNTS after = zezazu::GetGlobalBlockCounts();
    FUZZ_CHECK(after.blocks == before.blocks && after.lockedBlocks == 0, "%zu blocks (%zu locked) at the end",
               std::size_t(after.blocks - before.blocks), std::size_t(after.lockedBlocks));
    return 0;
}
