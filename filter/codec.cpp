// SPDX-License-Identifier: Zlib
// The binding of a file operation to libpng.
//
// Errors: the hook drops libpng's message and jumps straight back to the
// recovery point that RunCodec armed.  Warnings: ignored, except that the
// reader's acceptance gate notes those raised while the rows are decoded.
// Memory: zero-filled blocks from the heap; a null result makes libpng raise
// an error.  Our own scratch blocks, which are written before they are read,
// are not zero-filled.  Streams: our own callbacks over the operation's
// FILE*, so that a short read or write is an error; the reader's pass
// through its acceptance gate (pngaccept.cpp).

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

void* CodecScratch(png_structp png, std::size_t bytes) {
    void* block = ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_CODEC_LIBRARY)
                      ? nullptr
                      : std::malloc(bytes ? bytes : 1);
    if (!block) png_error(png, "Out of memory");
    ZEZAZU_NOTE_CODEC_BLOCK(+1);
    return block;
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

void ReadWarningHook(png_structp png, png_const_charp /*message*/) {
    NoteReadWarning(static_cast<CODECSTREAM*>(png_get_error_ptr(png)));
}

png_voidp MallocHook(png_structp /*png*/, png_alloc_size_t bytes) {
    if (ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_CODEC_LIBRARY)) return nullptr;
    return AllocateZeroed(bytes);
}

void FreeHook(png_structp /*png*/, png_voidp block) { CodecFree(block); }

// A write codec's stream is the caller's own FILE* field.
FILE* WrittenFile(png_structp png) { return *static_cast<FILE**>(png_get_io_ptr(png)); }

void WriteHook(png_structp png, png_bytep data, std::size_t length) {
    if (ZEZAZU_FWRITE(data, length, WrittenFile(png), SITE_STREAM_WRITE) != length)
        png_error(png, "Write error");
}

void FlushHook(png_structp png) {
    if (ZEZAZU_FFLUSH(WrittenFile(png), SITE_STREAM_FLUSH) != 0)
        png_error(png, "Write error");
}

}  // namespace

bool ReadStreamBytes(CODECSTREAM* stream, void* data, std::size_t length) {
    return ZEZAZU_FREAD(data, length, stream->file, SITE_STREAM_READ) == length;
}

std::size_t ReadStreamSome(CODECSTREAM* stream, void* data, std::size_t length) {
    return ZEZAZU_FREAD(data, length, stream->file, SITE_STREAM_READ);
}

png_structp CreateReadCodec(CODECSTREAM* stream) {
    png_structp png = png_create_read_struct_2(
        PNG_LIBPNG_VER_STRING, stream, ErrorHook, ReadWarningHook, nullptr,
        MallocHook, FreeHook);
    if (!png) return nullptr;
    // A palette index beyond the file's palette is not an error: the DIB's
    // colour table always has 2^depth entries.
    png_set_check_for_invalid_index(png, 0);
    png_set_user_limits(png, kPngMaxDimension, kPngMaxDimension);
    AttachGate(png, stream);
    return png;
}

png_structp CreateWriteCodec(FILE** file) {
    png_structp png = png_create_write_struct_2(
        PNG_LIBPNG_VER_STRING, nullptr, ErrorHook, WarningHook, nullptr,
        MallocHook, FreeHook);
    if (!png) return nullptr;
    png_set_write_fn(png, file, WriteHook, FlushHook);
    return png;
}

bool RunCodec(png_structp png, void (*work)(png_structp png, void* context),
              void* context) {
    if (setjmp(png_jmpbuf(png))) return false;
    work(png, context);
    return true;
}

}  // namespace zezazu
