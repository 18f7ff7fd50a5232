// SPDX-License-Identifier: Zlib
// The binding of a file operation to libpng.
//
// Errors: the hook drops libpng's message and jumps straight back to the
// recovery point that RunCodec armed.  Warnings: ignored, except that the
// reader's acceptance gate notes those raised while the rows are decoded.
// Memory: zero-filled blocks from the heap (on glibc, large ones the thread
// freed before, kept for it and cleared again); a null result makes libpng
// raise an error.  Our own scratch blocks, which are written before they are read,
// are not zero-filled.  Streams: our own callbacks over the operation's
// FILE*, so that a short read or write is an error; the reader's pass
// through its acceptance gate (pngaccept.cpp).

#include "codec.h"
#include "faults.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZEZAZU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEZAZU_ASAN 1
#endif
#endif
#if ZEZAZU_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zezazu {

namespace {

// Blocks of at most this size come from malloc and are cleared here:
// glibc serves them from its per-thread cache, which calloc bypasses.
constexpr std::size_t kSmallBlock = 1024;

void* ClearedBlock(void* block, std::size_t bytes) {
    if (block) std::memset(block, 0, bytes);
    return block;
}

#if defined(__GLIBC__)
#define ZEZAZU_BLOCK_CACHE 1

// The larger blocks a thread freed last, kept for its next call.  A write
// of a small image allocates zlib's tables (two 64 KB blocks with zlib,
// one of 130 KB or more with zlib-ng) and frees them again; without the
// cache glibc returns that memory to the system at every write and takes
// it back at the next, and the kernel clears the fresh pages at each of
// their first touches: about 11 us of a 30 us write.  A read's records and
// inflate state (1 to 40 KB) skip glibc's bins, which calloc takes without
// its per-thread cache.  A block taken from the cache is cleared as every
// block is, to the size asked for.  A thread keeps at most 512 KB, enough
// for the blocks of one write of any image; they go back to the heap when
// the thread ends.
constexpr std::size_t kCachedMin = kSmallBlock + 1;  // smaller ones: glibc's own cache
constexpr std::size_t kCacheBytes = 512 * 1024;     // held per thread at most
constexpr int kCachedBlocks = 16;

struct BLOCKCACHE {
    void* block[kCachedBlocks];
    std::size_t size[kCachedBlocks];  // each block's usable size
    int count;
    std::size_t bytes;                // their total
};

struct ThreadBlockCache {
    BLOCKCACHE cache{};
    ~ThreadBlockCache() {
        for (int i = 0; i < cache.count; ++i) std::free(cache.block[i]);
        cache.count = 0;
    }
};

thread_local ThreadBlockCache tBlocks;

// Under AddressSanitizer a block the thread keeps is poisoned, as the heap
// poisons a free one, and only the part handed out again is made
// addressable.
void Hide(void* block, std::size_t size) {
#if ZEZAZU_ASAN
    ASAN_POISON_MEMORY_REGION(block, size);
#else
    (void)block;
    (void)size;
#endif
}

void Show(void* block, std::size_t size) {
#if ZEZAZU_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
    (void)block;
    (void)size;
#endif
}

// Takes the cache's block `i` out of it (the last takes its place).
void* RemoveCached(BLOCKCACHE* cache, int i) {
    void* block = cache->block[i];
    cache->bytes -= cache->size[i];
    --cache->count;
    cache->block[i] = cache->block[cache->count];
    cache->size[i] = cache->size[cache->count];
    return block;
}

// The cached block that fits `bytes` best, no more than twice its size, or
// null.
void* TakeCached(std::size_t bytes) {
    BLOCKCACHE* cache = &tBlocks.cache;
    int best = -1;
    for (int i = 0; i < cache->count; ++i)
        if (cache->size[i] >= bytes && cache->size[i] / 2 <= bytes &&
            (best < 0 || cache->size[i] < cache->size[best]))
            best = i;
    if (best < 0) return nullptr;
    void* block = RemoveCached(cache, best);
    Show(block, bytes);
    return block;
}

// Keeps a freed block for the thread's next call if it is large enough to
// be worth keeping and fits; where the cache is full, the smaller blocks
// it holds go back to the heap to make room, since the largest cost most
// to take again.  True if kept.
bool KeepCached(void* block) {
    const std::size_t size = malloc_usable_size(block);
    if (size < kCachedMin || size > kCacheBytes) return false;
    BLOCKCACHE* cache = &tBlocks.cache;
    while (cache->count == kCachedBlocks || cache->bytes + size > kCacheBytes) {
        int smallest = 0;
        for (int i = 1; i < cache->count; ++i)
            if (cache->size[i] < cache->size[smallest]) smallest = i;
        if (cache->size[smallest] >= size) return false;
        std::free(RemoveCached(cache, smallest));
    }
    Hide(block, size);
    cache->block[cache->count] = block;
    cache->size[cache->count] = size;
    ++cache->count;
    cache->bytes += size;
    return true;
}
#endif

void* AllocateZeroed(std::size_t bytes) {
    if (!bytes) bytes = 1;
    void* block;
    if (bytes <= kSmallBlock) {
        block = ClearedBlock(std::malloc(bytes), bytes);
#if ZEZAZU_BLOCK_CACHE
    } else if ((block = TakeCached(bytes))) {
        ClearedBlock(block, bytes);
#endif
    } else {
        block = std::calloc(1, bytes);
    }
    if (block) ZEZAZU_NOTE_CODEC_BLOCK(+1);
    return block;
}

}  // namespace

void* CodecAlloc(std::size_t bytes) {
    if (ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_CODEC_TABLE)) return nullptr;
    return AllocateZeroed(bytes);
}

void* CodecScratch(png_structp png, std::size_t bytes) {
    if (!bytes) bytes = 1;
    void* block = nullptr;
    if (!ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_CODEC_LIBRARY)) {
#if ZEZAZU_BLOCK_CACHE
        if (bytes >= kCachedMin) block = TakeCached(bytes);
#endif
        if (!block) block = std::malloc(bytes);
    }
    if (!block) png_error(png, "Out of memory");
    ZEZAZU_NOTE_CODEC_BLOCK(+1);
    return block;
}

void CodecFree(void* block) {
    if (!block) return;
    ZEZAZU_NOTE_CODEC_BLOCK(-1);
#if ZEZAZU_BLOCK_CACHE
    if (KeepCached(block)) return;
#endif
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
