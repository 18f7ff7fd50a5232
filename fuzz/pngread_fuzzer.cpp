// SPDX-License-Identifier: Zlib
// Fuzz harness of the probe and the reader: the input is a file's content.
// Each call must return either a packed DIB whose header, colour table and
// size agree, the read agreeing with the probe, or null with code 2
// (corrupt) or 4 (beyond the DIB's data model); nothing may stay allocated
// or locked.
//
// Every input is tried twice: as it is, and with the checksum of each
// complete chunk made right, so that mutations reach past the checksum
// test into the chunks' contents.

#include <zlib.h>

#include "fuzzcheck.h"

namespace {

using namespace zzfuzz;

Bytes WithChecksumsMadeRight(const std::uint8_t* data, std::size_t size) {
    Bytes png(data, data + size);
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint64_t length = std::uint64_t(png[pos]) << 24 | png[pos + 1] << 16 |
                                     png[pos + 2] << 8 | png[pos + 3];
        if (pos + 12 + length > png.size()) break;
        const std::size_t end = pos + 8 + std::size_t(length);
        const uLong crc = crc32(0, &png[pos + 4], uInt(4 + length));
        for (int i = 0; i < 4; ++i) png[end + i] = std::uint8_t(crc >> (24 - 8 * i));
        pos = end + 4;
    }
    return png;
}

void ProbeAndRead(const std::uint8_t* data, std::size_t size) {
    static const std::string path = ScratchPath("input.png");
    if (!WriteScratch(path, data, size)) std::abort();
    const zezazu::GLOBALBLOCKCOUNTS before = zezazu::GetGlobalBlockCounts();

    HGLOBAL info = PNGGetFileInformation(path.c_str());
    const std::uint16_t probeCode = LastError();
    Bytes probed;
    if (info) {
        FUZZ_CHECK(probeCode == 0, "probe returned a DIB with code %u", probeCode);
        probed = CheckedDib(info, false);
        GlobalFree(info);
    } else {
        FUZZ_CHECK(probeCode == 2 || probeCode == 4, "probe failed with code %u", probeCode);
    }

    HGLOBAL dib = PNGReadGraphicFile(path.c_str());
    const std::uint16_t readCode = LastError();
    if (dib) {
        FUZZ_CHECK(readCode == 0, "read returned a DIB with code %u", readCode);
        FUZZ_CHECK(info != nullptr, "read a file whose probe failed with code %u", probeCode);
        FUZZ_CHECK(CheckedDib(dib, true) == probed, "the read's header or table differs from the probe's");
        GlobalFree(dib);
    } else {
        FUZZ_CHECK(readCode == 2 || readCode == 4, "read failed with code %u", readCode);
        // The reader reads the header part as the probe does: a file whose
        // probe fails fails the read with the same code.
        FUZZ_CHECK(info || readCode == probeCode, "probe code %u, read code %u", probeCode,
                   readCode);
    }

    const zezazu::GLOBALBLOCKCOUNTS after = zezazu::GetGlobalBlockCounts();
    FUZZ_CHECK(after.blocks == before.blocks && after.lockedBlocks == 0,
               "%zu blocks (%zu locked) left", std::size_t(after.blocks - before.blocks),
               std::size_t(after.lockedBlocks));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ProbeAndRead(data, size);
    const Bytes repaired = WithChecksumsMadeRight(data, size);
    if (!std::equal(repaired.begin(), repaired.end(), data)) ProbeAndRead(repaired.data(), repaired.size());
    return 0;
}
