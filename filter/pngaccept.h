// SPDX-License-Identifier: Zlib
// The reader's acceptance gate: libpng reads the probe's and the reader's
// files through it, and it refuses what libpng would only warn about:
//
// - a wrong checksum in any chunk, critical or ancillary;
// - IHDR, PLTE, gAMA, sBIT, cHRM, tRNS, bKGD, hIST, pHYs or oFFs after the
//   image data, or a non-empty IDAT chunk after another chunk has followed it;
// - tRNS in a grey-with-alpha or RGB-with-alpha image;
// - a compressed stream that does not end exactly where the image data ends.
//
// An unknown critical chunk fails in libpng itself; everything else libpng
// only warns about is read and has no effect on the DIB.  The gate reads the
// file once, front to back, so pipes and FIFOs work.
#pragma once

#include <cstddef>
#include <cstdint>

#include <png.h>

namespace zezazu {

struct CODECSTREAM;

// The reader hands libpng the image data regrouped into IDAT chunks of this
// many bytes, the last one excepted, which holds up to twice as much.  The
// compressed stream may go on for at most this many bytes after the last
// byte of the image (far beyond what any encoder writes) for its end to be
// checked.
constexpr std::size_t kImageDataPiece = 4096;
constexpr std::size_t kImageDataRing = 2 * kImageDataPiece;

// A chunk passed on unchanged, other than image data, whose data and
// checksum fit in this many bytes (a palette of 256 entries, any
// transparency table) is read ahead, its data and checksum in one read of
// the file, and handed to libpng from the gate's own copy: libpng asks for
// a palette three bytes at a time.
constexpr std::size_t kChunkAhead = 1024;

// Why a probe or a read was refused with code 2.  Hosts see only the code;
// the reason is the library's own, for its tests.
enum REFUSAL {
    REFUSAL_NONE,                 // not refused with code 2
    REFUSAL_FILE_SHORT,           // the file ends early, or cannot be read
    REFUSAL_CHECKSUM,             // a chunk's checksum is wrong
    REFUSAL_CHUNK_LENGTH,         // a chunk's length is beyond 2^31 - 1
    REFUSAL_CHUNK_AFTER_IMAGE,    // a chunk that must precede the image data follows it
    REFUSAL_IMAGE_DATA_AFTER_IMAGE,  // image data after a chunk that followed the image data
    REFUSAL_TRNS_WITH_ALPHA,      // tRNS in an image with an alpha channel
    REFUSAL_DATA_AFTER_ROWS,      // image data is left once the last row is complete
    REFUSAL_DECODING_WARNING,     // libpng warned while it decoded the rows
    REFUSAL_CODEC                 // libpng's own error: the header, an unknown critical
                                  // chunk, a stream cut short or not inflatable
};

// Where the gate is in the file.
enum GATEPHASE {
    GATE_SIGNATURE,       // inside the 8 signature bytes
    GATE_CHUNK_HEADER,    // at a chunk boundary of the file
    GATE_CHUNK_DATA,      // inside the data of a chunk passed on unchanged
    GATE_CHUNK_CHECKSUM,  // at that chunk's checksum
    GATE_PIECE_HEADER,    // reader: at the boundary of a regrouped IDAT chunk
    GATE_PIECE_DATA       // reader: inside one
};

// A chunk's header as the file holds it (length and type), and its length.
struct CHUNKHEADER {
    unsigned char bytes[8];
    std::uint32_t length;
};

struct PNGGATE {
    // Set by the reader (the probe leaves them false).
    bool regroupImageData;     // before the first read
    bool decodingRows;         // while libpng decodes the rows
    bool warnedWhileDecoding;  // libpng warned meanwhile
    bool rowsComplete;         // once the last row is decoded

    GATEPHASE phase;
    REFUSAL refusal;  // the rule that refused the file, if one did

    // The chunk of the file being read: one passed on unchanged, or the
    // reader's current IDAT chunk (for the signature, only `bytesLeft`).
    unsigned char chunkType[4]; // of a chunk passed on
    std::uint32_t bytesLeft;    // of its data still to read
    std::uint32_t bytesPassed;  // of its data passed on
    std::uint32_t crc;          // of its type and the data read so far

    // A chunk passed on that is read ahead: its data and checksum, of which
    // the file held `aheadCount` bytes.  A request beyond them fails as the
    // read of the file itself would have.
    bool readAhead;
    std::size_t aheadCount;
    unsigned char ahead[kChunkAhead];

    // What the rules need to know of the chunks so far.
    int colorType;             // from IHDR; -1 before it
    bool seenImageData;        // an IDAT chunk has come
    bool pastImageData;        // a chunk other than IDAT has followed one

    // Bytes the gate has made for libpng and not yet handed over: a chunk
    // header and a checksum at most.
    unsigned char madeBytes[12];
    std::size_t madeNext, madeEnd;

    // Reader: the image data read and not yet handed over, in a ring of
    // kImageDataRing bytes, and what is left of the piece being handed over.
    unsigned char* ring;
    std::size_t ringStart, ringCount;
    std::size_t pieceBytesLeft;
    bool imageDataEnded;              // the chunk after the image data is read:
    CHUNKHEADER chunkAfterImageData;  // its header
};

// Makes libpng read `stream` through the gate, with the settings the gate's
// rules rest on.  `stream->gate.regroupImageData` must be set before the
// first read.
void AttachGate(png_structp png, CODECSTREAM* stream);

// The reader calls these around png_read_image.  The second fails the read
// when libpng warned while it decoded the rows.
void StartDecodingRows(CODECSTREAM* stream);
void FinishDecodingRows(png_structp png, CODECSTREAM* stream);

// The read codec's warning hook calls this.
void NoteReadWarning(CODECSTREAM* stream);

// Releases the gate's buffer; called before the codec is destroyed.
void ReleaseGate(png_structp png, CODECSTREAM* stream);

// The reason of the calling thread's last probe or read (pngread.cpp).
REFUSAL LastRefusal();

}  // namespace zezazu
