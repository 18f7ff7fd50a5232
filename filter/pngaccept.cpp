// The reader's acceptance gate (see pngaccept.h): the read callback through
// which libpng reads the probe's and the reader's files.

#include "pngaccept.h"

#include <zlib.h>

#include <cstring>

#include "codec.h"

namespace zezazu {
namespace {

std::uint32_t BigEndian32(const unsigned char* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

void PutBigEndian32(unsigned char* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

bool IsType(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

std::uint32_t TypeCrc(const unsigned char* type) {
    return std::uint32_t(crc32(crc32(0L, Z_NULL, 0), type, 4));
}

// The chunks whose meaning rests on their coming before the image data.
bool MustPrecedeImageData(const unsigned char* type) {
    static const char* const kTypes[] = {"IHDR", "PLTE", "gAMA", "sBIT", "cHRM",
                                         "tRNS", "bKGD", "hIST", "pHYs", "oFFs"};
    for (const char* name : kTypes)
        if (IsType(type, name)) return true;
    return false;
}

void ReadOrFail(png_structp png, CODECSTREAM* stream, void* data, std::size_t length) {
    if (!ReadStreamBytes(stream, data, length)) png_error(png, "Read error");
}

// The rules a chunk's header decides, for every chunk of the file in order,
// whether libpng is shown the chunk or only its data.
void CheckChunk(png_structp png, PNGGATE& gate, std::uint32_t length, const unsigned char* type) {
    if (length > PNG_UINT_31_MAX) png_error(png, "Chunk length out of range");
    if (IsType(type, "IDAT"))
        gate.inImageData = true;
    else if (gate.inImageData)
        gate.afterImageData = true;
    if (gate.afterImageData) {
        if (MustPrecedeImageData(type)) png_error(png, "Chunk after the image data");
        if (IsType(type, "IDAT") && length > 0) png_error(png, "Image data after the image data");
    }
    if (IsType(type, "tRNS") && (gate.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                                 gate.colorType == PNG_COLOR_TYPE_RGB_ALPHA))
        png_error(png, "tRNS with an alpha channel");
}

// Hands libpng a chunk of the file unchanged, from its header on.
void PassChunk(PNGGATE& gate, const unsigned char* header) {
    std::memcpy(gate.made, header, 8);
    gate.madeAt = 0;
    gate.madeEnd = 8;
    std::memcpy(gate.type, header + 4, 4);
    gate.left = BigEndian32(header);
    gate.at = 0;
    gate.crc = TypeCrc(header + 4);
    gate.phase = gate.left > 0 ? GATE_DATA : GATE_CRC;
}

// A regrouped IDAT chunk's header, or its checksum, which libpng does not
// check (the gate has checked the file's own).
void MakeImageDataHeader(PNGGATE& gate, std::uint32_t length) {
    PutBigEndian32(gate.made, length);
    std::memcpy(gate.made + 4, "IDAT", 4);
    gate.madeAt = 0;
    gate.madeEnd = 8;
}

void MakeImageDataChecksum(PNGGATE& gate) {
    std::memset(gate.made, 0, 4);
    gate.madeAt = 0;
    gate.madeEnd = 4;
}

// Fills the window with the data of the run of IDAT chunks, checking each
// chunk's checksum, until it is full or the run has ended.
void FillWindow(png_structp png, CODECSTREAM* stream) {
    PNGGATE& gate = stream->gate;
    if (!gate.window) gate.window = static_cast<unsigned char*>(CodecScratch(png, kImageDataWindow));
    while (gate.windowCount < kImageDataWindow && !gate.runEnded) {
        if (gate.left > 0) {
            const std::size_t at = (gate.windowHead + gate.windowCount) % kImageDataWindow;
            // The free bytes from `at` on, up to the ring's end or its head.
            std::size_t n = at >= gate.windowHead ? kImageDataWindow - at : gate.windowHead - at;
            if (n > gate.left) n = gate.left;
            unsigned char* to = gate.window + at;
            ReadOrFail(png, stream, to, n);
            gate.crc = std::uint32_t(crc32(gate.crc, to, uInt(n)));
            gate.windowCount += n;
            gate.left -= std::uint32_t(n);
            continue;
        }
        // The checksum of the run's current chunk, and the next header.
        unsigned char bytes[12];
        ReadOrFail(png, stream, bytes, sizeof bytes);
        if (BigEndian32(bytes) != gate.crc) png_error(png, "CRC error");
        const unsigned char* header = bytes + 4;
        CheckChunk(png, gate, BigEndian32(header), header + 4);
        if (IsType(header + 4, "IDAT")) {
            gate.left = BigEndian32(header);
            gate.crc = TypeCrc(header + 4);
        } else {
            gate.runEnded = true;
            std::memcpy(gate.afterRun, header, 8);
        }
    }
}

void GateRead(png_structp png, png_bytep data, std::size_t length) {
    CODECSTREAM* stream = static_cast<CODECSTREAM*>(png_get_io_ptr(png));
    PNGGATE& gate = stream->gate;
    while (length > 0) {
        if (gate.madeAt < gate.madeEnd) {
            std::size_t n = gate.madeEnd - gate.madeAt;
            if (n > length) n = length;
            std::memcpy(data, gate.made + gate.madeAt, n);
            gate.madeAt += n;
            data += n;
            length -= n;
            continue;
        }
        switch (gate.phase) {
            case GATE_SIGNATURE:
            case GATE_DATA: {
                std::size_t n = length < gate.left ? length : gate.left;
                ReadOrFail(png, stream, data, n);
                if (gate.phase == GATE_DATA) {
                    gate.crc = std::uint32_t(crc32(gate.crc, data, uInt(n)));
                    // IHDR's colour type, for the tRNS rule.
                    if (IsType(gate.type, "IHDR") && gate.at <= 9 && gate.at + n > 9)
                        gate.colorType = data[9 - gate.at];
                    gate.at += std::uint32_t(n);
                }
                gate.left -= std::uint32_t(n);
                data += n;
                length -= n;
                if (gate.left == 0) gate.phase = gate.phase == GATE_DATA ? GATE_CRC : GATE_HEADER;
                break;
            }
            case GATE_CRC: {
                unsigned char stored[4];
                ReadOrFail(png, stream, stored, 4);
                if (BigEndian32(stored) != gate.crc) png_error(png, "CRC error");
                std::memcpy(gate.made, stored, 4);
                gate.madeAt = 0;
                gate.madeEnd = 4;
                gate.phase = GATE_HEADER;
                break;
            }
            case GATE_HEADER: {
                unsigned char header[8];
                ReadOrFail(png, stream, header, 8);
                const bool firstImageData =
                    gate.regroup && !gate.inImageData && IsType(header + 4, "IDAT");
                CheckChunk(png, gate, BigEndian32(header), header + 4);
                if (firstImageData) {
                    // libpng is shown an empty first IDAT chunk, so that the
                    // header part ends where the probe's does without any
                    // image data being read; the regrouped chunks follow it.
                    gate.left = BigEndian32(header);
                    gate.crc = TypeCrc(header + 4);
                    MakeImageDataHeader(gate, 0);
                    std::memset(gate.made + 8, 0, 4);
                    gate.madeEnd = 12;
                    gate.phase = GATE_WINDOW_HEADER;
                } else {
                    PassChunk(gate, header);
                }
                break;
            }
            case GATE_WINDOW_HEADER:
                FillWindow(png, stream);
                if (gate.windowCount > 0) {
                    // libpng takes all of the compressed stream before the
                    // rows are complete; what it leaves is extra data.
                    if (gate.imageComplete) png_error(png, "Extra image data");
                    // A full window: one piece, the rest held back; the run's
                    // end: all that is left, in one chunk.
                    gate.pieceLeft = gate.runEnded ? gate.windowCount : kImageDataPiece;
                    MakeImageDataHeader(gate, std::uint32_t(gate.pieceLeft));
                    gate.phase = GATE_WINDOW_DATA;
                } else {
                    PassChunk(gate, gate.afterRun);
                }
                break;
            case GATE_WINDOW_DATA: {
                std::size_t n = kImageDataWindow - gate.windowHead;
                if (n > gate.pieceLeft) n = gate.pieceLeft;
                if (n > length) n = length;
                std::memcpy(data, gate.window + gate.windowHead, n);
                gate.windowHead = (gate.windowHead + n) % kImageDataWindow;
                gate.windowCount -= n;
                gate.pieceLeft -= n;
                data += n;
                length -= n;
                if (gate.pieceLeft == 0) {
                    MakeImageDataChecksum(gate);
                    gate.phase = GATE_WINDOW_HEADER;
                }
                break;
            }
        }
    }
}

}  // namespace

void AttachGate(png_structp png, CODECSTREAM* stream) {
    PNGGATE& gate = stream->gate;
    gate.phase = GATE_SIGNATURE;
    gate.left = 8;
    gate.colorType = -1;
    // The gate verifies every checksum; libpng need not compute them again,
    // and must not check those of the regrouped chunks.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    // The MD5 check of sRGB profiles costs time and decides nothing here.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    // Each regrouped chunk in one buffer, the last and largest included.
    png_set_compression_buffer_size(png, kImageDataWindow);
    png_set_read_fn(png, stream, GateRead);
}

void NoteReadWarning(CODECSTREAM* stream) {
    if (stream && stream->gate.decoding) stream->gate.complained = true;
}

void ReleaseGate(png_structp png, CODECSTREAM* stream) {
    png_free(png, stream->gate.window);
    stream->gate.window = nullptr;
}

}  // namespace zezazu
