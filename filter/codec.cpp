// The binding of a file operation to libpng.
//
// Errors: the hook drops libpng's message and jumps straight back to the
// recovery point that RunCodec armed.  Warnings: ignored.  Memory: zero-filled
// blocks from the heap; a null result makes libpng raise an error.  Streams:
// our own callbacks over the operation's FILE*, so that a short read or write
// is an error, and so that the reader sees every chunk header libpng reads.

#include "codec.h"
#include "faults.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zezazu {

namespace {

void* AllocateZeroed(std::size_t bytes) {
    void* block = std::calloc(1, bytes ? bytes : 1);
    if (block) ZEZAZU_NOTE_CODEC_BLOCK(+1);
    return block;
}

}  // namespace

void* CodecAlloc(std::size_t bytes) {
    if (ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_CODEC_TABLE)) return nullptr;
    return AllocateZeroed(bytes);
}

void CodecFree(void* block) {
    if (block) ZEZAZU_NOTE_CODEC_BLOCK(-1);
    std::free(block);
}

namespace {

// The largest dimension a PNG header may state.  libpng's default limit is
// lower; raising it lets the filter itself refuse wide images with its own
// code instead of a header error.
constexpr png_uint_32 kPngMaxDimension = 0x7FFFFFFF;

[[noreturn]] void ErrorHook(png_structp png, png_const_charp /*message*/) {
    png_longjmp(png, 1);
}

void WarningHook(png_structp /*png*/, png_const_charp /*message*/) {}

png_voidp MallocHook(png_structp /*png*/, png_alloc_size_t bytes) {
    if (ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_CODEC_LIBRARY)) return nullptr;
    return AllocateZeroed(bytes);
}

void FreeHook(png_structp /*png*/, png_voidp block) { CodecFree(block); }

std::uint32_t BigEndian32(const png_byte* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

void ReadHook(png_structp png, png_bytep data, std::size_t length) {
    CODECSTREAM* stream = static_cast<CODECSTREAM*>(png_get_io_ptr(png));
    if (ZEZAZU_FREAD(data, length, stream->file, SITE_STREAM_READ) != length)
        png_error(png, "Read error");
    // Every chunk header libpng reads passes here: note image data that
    // comes after the last row.
    if (stream->imageComplete && length == 8 &&
        (png_get_io_state(png) & PNG_IO_CHUNK_HDR) != 0 &&
        std::memcmp(data + 4, "IDAT", 4) == 0 && BigEndian32(data) != 0)
        stream->dataAfterImage = true;
}

void WriteHook(png_structp png, png_bytep data, std::size_t length) {
    CODECSTREAM* stream = static_cast<CODECSTREAM*>(png_get_io_ptr(png));
    if (ZEZAZU_FWRITE(data, length, stream->file, SITE_STREAM_WRITE) != length)
        png_error(png, "Write error");
}

void FlushHook(png_structp png) {
    CODECSTREAM* stream = static_cast<CODECSTREAM*>(png_get_io_ptr(png));
    if (ZEZAZU_FFLUSH(stream->file, SITE_STREAM_FLUSH) != 0)
        png_error(png, "Write error");
}

}  // namespace

png_structp CreateReadCodec(CODECSTREAM* stream) {
    png_structp png = png_create_read_struct_2(
        PNG_LIBPNG_VER_STRING, nullptr, ErrorHook, WarningHook, nullptr,
        MallocHook, FreeHook);
    if (!png) return nullptr;
    // Every checksum is verified, ancillary chunks included.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Misplaced, duplicate or invalid chunks, tRNS with an alpha channel and
    // extra compressed data fail the read instead of being warned about.
    png_set_benign_errors(png, 0);
    // A palette index beyond the file's palette is not an error: the DIB's
    // colour table always has 2^depth entries.
    png_set_check_for_invalid_index(png, 0);
    png_set_user_limits(png, kPngMaxDimension, kPngMaxDimension);
    png_set_read_fn(png, stream, ReadHook);
    return png;
}

png_structp CreateWriteCodec(CODECSTREAM* stream) {
    png_structp png = png_create_write_struct_2(
        PNG_LIBPNG_VER_STRING, nullptr, ErrorHook, WarningHook, nullptr,
        MallocHook, FreeHook);
    if (!png) return nullptr;
    png_set_write_fn(png, stream, WriteHook, FlushHook);
    return png;
}

bool RunCodec(png_structp png, void (*work)(png_structp png, void* context),
              void* context) {
    if (setjmp(png_jmpbuf(png))) return false;
    work(png, context);
    return true;
}

}  // namespace zezazu
