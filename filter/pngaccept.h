// The reader's acceptance gate: every byte libpng reads for the probe or the
// reader passes through it.  It holds the rules by which a file is refused
// where libpng would only warn, and no other place does:
//
// - the checksum of every chunk, critical and ancillary, is verified;
// - any of IHDR, PLTE, gAMA, sBIT, cHRM, tRNS, bKGD, hIST, pHYs or oFFs after
//   the image data, or a non-empty IDAT chunk after it, fails;
// - tRNS in a grey-with-alpha or RGB-with-alpha image fails;
// - the image's compressed stream must end exactly where the image data
//   ends: neither extra compressed data nor extra image data is accepted,
//   and a missing end is an error.
//
// An unknown critical chunk fails in libpng itself.  Everything else libpng
// only warns about is read and has no effect on the DIB.
//
// The end of the compressed stream: libpng stops inflating once the last row
// is complete and takes at most one more buffer of image data, so the
// stream's own end (its checksum, say) may lie in data that it then skips,
// and a stream cut short after the last row may go unnoticed.  For the
// reader, the gate therefore hands libpng the image data regrouped into IDAT
// chunks of kImageDataPiece bytes, each read in one buffer, holding back
// the last piece until the run of IDAT chunks has ended, so that the final
// chunk libpng sees holds at least kImageDataPiece bytes and with them the
// end of the last row and all that follows it.  libpng then inflates every
// byte of the stream in the buffer of the last row: it refuses a stream that
// ends too early, warns about data after its end, and a warning while the
// rows are decoded fails the read, as does image data libpng leaves unread.
// The gate reads the file once, front to back, so pipes and FIFOs work; its
// one buffer holds two pieces and comes from libpng's memory hook.
#pragma once

#include <cstddef>
#include <cstdint>

#include <png.h>

namespace zezazu {

struct CODECSTREAM;

// The size of the IDAT chunks the reader hands libpng, the last one excepted,
// which holds up to twice as much.  The compressed stream may go on for at
// most this many bytes after the last byte of the image (far beyond what any
// encoder writes) for its end to be checked.
constexpr std::size_t kImageDataPiece = 4096;
constexpr std::size_t kImageDataWindow = 2 * kImageDataPiece;

// Where the gate is in the file.
enum GATEPHASE {
    GATE_SIGNATURE,      // the 8 signature bytes
    GATE_HEADER,         // at a chunk boundary of the file
    GATE_DATA,           // inside the data of a chunk passed on unchanged
    GATE_CRC,            // at its checksum
    GATE_WINDOW_HEADER,  // reader: at the boundary of a regrouped IDAT chunk
    GATE_WINDOW_DATA     // reader: inside one
};

struct PNGGATE {
    bool regroup;        // reader: regroup the image data; probe: pass it on
    bool decoding;       // set by the reader while libpng decodes the rows
    bool complained;     // libpng warned while `decoding` was set
    bool imageComplete;  // set by the reader once the rows are decoded
    GATEPHASE phase;
    std::uint32_t left;  // bytes of the current chunk still to read
    std::uint32_t crc;   // of the current chunk's type and data so far
    unsigned char type[4];  // of the chunk passed on unchanged
    std::uint32_t at;    // data bytes of that chunk passed on
    int colorType;       // from IHDR; -1 before it
    bool inImageData;    // the first IDAT chunk has been seen
    bool afterImageData; // a chunk other than IDAT has followed it
    // Bytes the gate has made for libpng and not yet handed over: a chunk
    // header and a checksum at most.
    unsigned char made[12];
    std::size_t madeAt, madeEnd;
    // Reader: the image data read and not yet handed over, in a ring of
    // kImageDataWindow bytes, and what is left of the regrouped chunk being
    // handed over.
    unsigned char* window;
    std::size_t windowHead, windowCount, pieceLeft;
    bool runEnded;                // the chunk after the run has been read
    unsigned char afterRun[8];    // that chunk's header
};

// Makes libpng read `stream` through the gate, with the settings the gate's
// rules rest on.  `stream->gate.regroup` must be set before the first read.
void AttachGate(png_structp png, CODECSTREAM* stream);

// The read codec's warning hook calls this.
void NoteReadWarning(CODECSTREAM* stream);

// Releases the gate's buffer; called before the codec is destroyed.
void ReleaseGate(png_structp png, CODECSTREAM* stream);

}  // namespace zezazu
