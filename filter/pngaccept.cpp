// SPDX-License-Identifier: Zlib
// The reader's acceptance gate (see pngaccept.h): the read callback through
// which libpng reads the probe's and the reader's files.  GateRead hands
// libpng, in whatever amounts it asks for, the bytes that the step of the
// gate's phase reads or makes.

#include "pngaccept.h"

#include <zlib.h>

#include <cstring>

#include "byteorder.h"
#include "codec.h"

namespace zezazu {
namespace {

[[noreturn]] void Refuse(png_structp png, PNGGATE& gate, REFUSAL reason) {
    gate.refusal = reason;
    png_error(png, "Refused by the acceptance gate");
}

void ReadOrRefuse(png_structp png, CODECSTREAM* stream, void* data, std::size_t length) {
    if (!ReadStreamBytes(stream, data, length)) Refuse(png, stream->gate, REFUSAL_FILE_SHORT);
}

const unsigned char* ChunkType(const CHUNKHEADER& header) { return header.bytes + 4; }

bool IsType(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// ---- reading a chunk header, checking a checksum ----

void ReadChunkHeader(png_structp png, CODECSTREAM* stream, CHUNKHEADER* header) {
    ReadOrRefuse(png, stream, header->bytes, sizeof header->bytes);
    header->length = LoadBigEndian32(header->bytes);
}

// The chunk's data is read next: its checksum starts with its type.
void StartChunkData(PNGGATE& gate, const CHUNKHEADER& header) {
    gate.bytesLeft = header.length;
    gate.bytesPassed = 0;
    gate.crc = std::uint32_t(crc32(crc32(0L, Z_NULL, 0), ChunkType(header), 4));
}

void AddToChecksum(PNGGATE& gate, const unsigned char* data, std::size_t length) {
    gate.crc = std::uint32_t(crc32(gate.crc, data, uInt(length)));
}

// Reads the checksum stored after the chunk's data into `stored` and
// refuses the file unless it is the one computed over the chunk.
void CompareChecksum(png_structp png, PNGGATE& gate, const unsigned char* stored) {
    if (LoadBigEndian32(stored) != gate.crc) Refuse(png, gate, REFUSAL_CHECKSUM);
}

void CheckChecksum(png_structp png, CODECSTREAM* stream, unsigned char* stored) {
    ReadOrRefuse(png, stream, stored, 4);
    CompareChecksum(png, stream->gate, stored);
}

// ---- applying the list of rules, to every chunk's header in file order ----

// The chunks whose meaning rests on their coming before the image data.
bool MustPrecedeImageData(const unsigned char* type) {
    static const char* const kTypes[] = {"IHDR", "PLTE", "gAMA", "sBIT", "cHRM",
                                         "tRNS", "bKGD", "hIST", "pHYs", "oFFs"};
    for (const char* name : kTypes)
        if (IsType(type, name)) return true;
    return false;
}

void ApplyChunkRules(png_structp png, PNGGATE& gate, const CHUNKHEADER& header) {
    const unsigned char* type = ChunkType(header);
    if (header.length > PNG_UINT_31_MAX) Refuse(png, gate, REFUSAL_CHUNK_LENGTH);
    if (IsType(type, "IDAT"))
        gate.seenImageData = true;
    else if (gate.seenImageData)
        gate.pastImageData = true;
    if (gate.pastImageData) {
        if (MustPrecedeImageData(type)) Refuse(png, gate, REFUSAL_CHUNK_AFTER_IMAGE);
        if (IsType(type, "IDAT") && header.length > 0)
            Refuse(png, gate, REFUSAL_IMAGE_DATA_AFTER_IMAGE);
    }
    if (IsType(type, "tRNS") && (gate.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                                 gate.colorType == PNG_COLOR_TYPE_RGB_ALPHA))
        Refuse(png, gate, REFUSAL_TRNS_WITH_ALPHA);
}

// ---- bytes the gate makes for libpng ----

void MakeChunkHeader(PNGGATE& gate, std::uint32_t length, const char* type) {
    StoreBigEndian32(gate.madeBytes, length);
    std::memcpy(gate.madeBytes + 4, type, 4);
    gate.madeNext = 0;
    gate.madeEnd = 8;
}

// libpng does not check the checksums of the regrouped chunks (the gate has
// checked the file's own): these are zero.
void MakeUncheckedChecksum(PNGGATE& gate) {
    std::memset(gate.madeBytes + gate.madeEnd, 0, 4);
    gate.madeEnd += 4;
}

std::size_t GiveMadeBytes(PNGGATE& gate, unsigned char* data, std::size_t length) {
    std::size_t n = gate.madeEnd - gate.madeNext;
    if (n > length) n = length;
    std::memcpy(data, gate.madeBytes + gate.madeNext, n);
    gate.madeNext += n;
    return n;
}

// ---- chunks passed on unchanged: header, data, checksum ----

std::size_t PassSignature(png_structp png, CODECSTREAM* stream, unsigned char* data,
                          std::size_t length) {
    PNGGATE& gate = stream->gate;
    const std::size_t n = length < gate.bytesLeft ? length : gate.bytesLeft;
    ReadOrRefuse(png, stream, data, n);
    gate.bytesLeft -= std::uint32_t(n);
    if (gate.bytesLeft == 0) gate.phase = GATE_CHUNK_HEADER;
    return n;
}

// A chunk small enough is read ahead, data and checksum at once; its
// checksum is computed when the file holds all of its data.  libpng takes
// every byte of such a chunk before it looks at the next one, except for
// image data: the probe stops at the first IDAT chunk's header, and reads
// nothing of the file beyond it.
void PassChunk(CODECSTREAM* stream, const CHUNKHEADER& header) {
    PNGGATE& gate = stream->gate;
    std::memcpy(gate.madeBytes, header.bytes, 8);
    gate.madeNext = 0;
    gate.madeEnd = 8;
    std::memcpy(gate.chunkType, ChunkType(header), 4);
    StartChunkData(gate, header);
    gate.readAhead = std::size_t(header.length) + 4 <= kChunkAhead &&
                     !IsType(ChunkType(header), "IDAT");
    if (gate.readAhead) {
        gate.aheadCount = ReadStreamSome(stream, gate.ahead, header.length + 4);
        if (gate.aheadCount >= header.length) AddToChecksum(gate, gate.ahead, header.length);
    }
    gate.phase = gate.bytesLeft > 0 ? GATE_CHUNK_DATA : GATE_CHUNK_CHECKSUM;
}

// The next `n` bytes of a chunk passed on, data or checksum: from the copy
// read ahead, or from the file; short either way, the file is refused as
// short.
void TakeChunkBytes(png_structp png, CODECSTREAM* stream, unsigned char* data, std::size_t n) {
    PNGGATE& gate = stream->gate;
    if (!gate.readAhead) return ReadOrRefuse(png, stream, data, n);
    if (gate.bytesPassed + n > gate.aheadCount) Refuse(png, gate, REFUSAL_FILE_SHORT);
    std::memcpy(data, gate.ahead + gate.bytesPassed, n);
}

std::size_t PassChunkData(png_structp png, CODECSTREAM* stream, unsigned char* data,
                          std::size_t length) {
    PNGGATE& gate = stream->gate;
    const std::size_t n = length < gate.bytesLeft ? length : gate.bytesLeft;
    TakeChunkBytes(png, stream, data, n);
    // What was read ahead is in the checksum already.
    if (!gate.readAhead) AddToChecksum(gate, data, n);
    // IHDR's colour type, for the tRNS rule.
    const std::uint32_t kColorTypeAt = 9;
    if (IsType(gate.chunkType, "IHDR") && gate.bytesPassed <= kColorTypeAt &&
        gate.bytesPassed + n > kColorTypeAt)
        gate.colorType = data[kColorTypeAt - gate.bytesPassed];
    gate.bytesPassed += std::uint32_t(n);
    gate.bytesLeft -= std::uint32_t(n);
    if (gate.bytesLeft == 0) gate.phase = GATE_CHUNK_CHECKSUM;
    return n;
}

void PassChecksum(png_structp png, CODECSTREAM* stream) {
    PNGGATE& gate = stream->gate;
    TakeChunkBytes(png, stream, gate.madeBytes, 4);
    CompareChecksum(png, gate, gate.madeBytes);
    gate.madeNext = 0;
    gate.madeEnd = 4;
    gate.phase = GATE_CHUNK_HEADER;
}

// ---- the reader's image data ----
//
// libpng stops inflating once the last row is complete and takes at most
// one more buffer of image data, so the stream's own end (its checksum, say)
// may lie in data that it then skips, and a stream cut short after the last
// row may go unnoticed.  The gate therefore hands libpng the image data
// regrouped into IDAT chunks of kImageDataPiece bytes, each read in one
// buffer, and holds the last piece back until the run of IDAT chunks has
// ended, so that the final chunk libpng sees holds at least kImageDataPiece
// bytes and with them the end of the last row and all that follows it.
// libpng then inflates every byte of the stream in the buffer of the last
// row: it refuses a stream that ends too early, and warns about data after
// its end (FinishDecodingRows refuses the file then); image data it leaves
// unread is refused by CheckStreamEnd.

// The gate's one buffer, which fails the read when it cannot allocate.  It
// is always written before it is read, so it is not zero-filled.
void AllocateRing(png_structp png, PNGGATE& gate) {
    gate.ring = static_cast<unsigned char*>(CodecScratch(png, kImageDataRing));
}

// At the first IDAT chunk, libpng is shown an empty one, so that the header
// part ends where the probe's does without any image data being read; the
// regrouped chunks follow it.
void StartImageData(PNGGATE& gate, const CHUNKHEADER& header) {
    StartChunkData(gate, header);
    MakeChunkHeader(gate, 0, "IDAT");
    MakeUncheckedChecksum(gate);
    gate.phase = GATE_PIECE_HEADER;
}

// Reads the data of the run of IDAT chunks into the ring, checking each
// chunk's checksum and the rules for the chunk after it, until the ring is
// full or the run has ended.
void FillRing(png_structp png, CODECSTREAM* stream) {
    PNGGATE& gate = stream->gate;
    if (!gate.ring) AllocateRing(png, gate);
    while (gate.ringCount < kImageDataRing && !gate.imageDataEnded) {
        if (gate.bytesLeft > 0) {
            const std::size_t at = (gate.ringStart + gate.ringCount) % kImageDataRing;
            // The free bytes from `at` on, up to the ring's end or its start.
            std::size_t n = at >= gate.ringStart ? kImageDataRing - at : gate.ringStart - at;
            if (n > gate.bytesLeft) n = gate.bytesLeft;
            ReadOrRefuse(png, stream, gate.ring + at, n);
            AddToChecksum(gate, gate.ring + at, n);
            gate.ringCount += n;
            gate.bytesLeft -= std::uint32_t(n);
            continue;
        }
        unsigned char stored[4];
        CheckChecksum(png, stream, stored);
        CHUNKHEADER header;
        ReadChunkHeader(png, stream, &header);
        ApplyChunkRules(png, gate, header);
        if (IsType(ChunkType(header), "IDAT")) {
            StartChunkData(gate, header);
        } else {
            gate.imageDataEnded = true;
            gate.chunkAfterImageData = header;
        }
    }
}

// libpng takes all of the compressed stream before the rows are complete:
// image data it asks for after that lies beyond the stream's end.
void CheckStreamEnd(png_structp png, PNGGATE& gate) {
    if (gate.rowsComplete) Refuse(png, gate, REFUSAL_DATA_AFTER_ROWS);
}

// The next regrouped chunk: while the ring is full, one piece, the rest held
// back; at the run's end, all that is left, in one chunk.  Once the ring is
// empty, the chunk after the image data follows, unchanged.
void StartPiece(png_structp png, CODECSTREAM* stream) {
    PNGGATE& gate = stream->gate;
    FillRing(png, stream);
    if (gate.ringCount == 0) {
        PassChunk(stream, gate.chunkAfterImageData);
        return;
    }
    CheckStreamEnd(png, gate);
    gate.pieceBytesLeft = gate.imageDataEnded ? gate.ringCount : kImageDataPiece;
    MakeChunkHeader(gate, std::uint32_t(gate.pieceBytesLeft), "IDAT");
    gate.phase = GATE_PIECE_DATA;
}

std::size_t FeedImageData(PNGGATE& gate, unsigned char* data, std::size_t length) {
    std::size_t n = kImageDataRing - gate.ringStart;
    if (n > gate.pieceBytesLeft) n = gate.pieceBytesLeft;
    if (n > length) n = length;
    std::memcpy(data, gate.ring + gate.ringStart, n);
    gate.ringStart = (gate.ringStart + n) % kImageDataRing;
    gate.ringCount -= n;
    gate.pieceBytesLeft -= n;
    if (gate.pieceBytesLeft == 0) {
        gate.madeNext = gate.madeEnd = 0;
        MakeUncheckedChecksum(gate);
        gate.phase = GATE_PIECE_HEADER;
    }
    return n;
}

// ---- the read callback ----

// A chunk boundary of the file: the reader's first IDAT chunk starts the
// regrouped image data, every other chunk is passed on.
void StartChunk(png_structp png, CODECSTREAM* stream) {
    PNGGATE& gate = stream->gate;
    CHUNKHEADER header;
    ReadChunkHeader(png, stream, &header);
    const bool firstImageData =
        gate.regroupImageData && !gate.seenImageData && IsType(ChunkType(header), "IDAT");
    ApplyChunkRules(png, gate, header);
    if (firstImageData)
        StartImageData(gate, header);
    else
        PassChunk(stream, header);
}

void GateRead(png_structp png, png_bytep data, std::size_t length) {
    CODECSTREAM* stream = static_cast<CODECSTREAM*>(png_get_io_ptr(png));
    PNGGATE& gate = stream->gate;
    while (length > 0) {
        // Bytes the gate has made go first; a step that makes bytes gives
        // none itself.
        std::size_t given = GiveMadeBytes(gate, data, length);
        if (given == 0) {
            switch (gate.phase) {
                case GATE_SIGNATURE: given = PassSignature(png, stream, data, length); break;
                case GATE_CHUNK_HEADER: StartChunk(png, stream); break;
                case GATE_CHUNK_DATA: given = PassChunkData(png, stream, data, length); break;
                case GATE_CHUNK_CHECKSUM: PassChecksum(png, stream); break;
                case GATE_PIECE_HEADER: StartPiece(png, stream); break;
                case GATE_PIECE_DATA: given = FeedImageData(gate, data, length); break;
            }
        }
        data += given;
        length -= given;
    }
}

}  // namespace

void AttachGate(png_structp png, CODECSTREAM* stream) {
    PNGGATE& gate = stream->gate;
    gate.phase = GATE_SIGNATURE;
    gate.bytesLeft = 8;
    gate.colorType = -1;
    // The gate verifies every checksum; libpng need not compute them again,
    // and must not check those of the regrouped chunks.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    // The MD5 check of sRGB profiles costs time and decides nothing here.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    // Each regrouped chunk in one buffer, the last and largest included.
    png_set_compression_buffer_size(png, kImageDataRing);
    png_set_read_fn(png, stream, GateRead);
}

void StartDecodingRows(CODECSTREAM* stream) { stream->gate.decodingRows = true; }

// libpng's complaints while it decodes the rows concern the image data (data
// after the end of the compressed stream, a damaged end): they fail the read.
void FinishDecodingRows(png_structp png, CODECSTREAM* stream) {
    PNGGATE& gate = stream->gate;
    gate.decodingRows = false;
    if (gate.warnedWhileDecoding) Refuse(png, gate, REFUSAL_DECODING_WARNING);
    gate.rowsComplete = true;
}

void NoteReadWarning(CODECSTREAM* stream) {
    if (stream && stream->gate.decodingRows) stream->gate.warnedWhileDecoding = true;
}

void ReleaseGate(png_structp png, CODECSTREAM* stream) {
    png_free(png, stream->gate.ring);
    stream->gate.ring = nullptr;
}

}  // namespace zezazu
