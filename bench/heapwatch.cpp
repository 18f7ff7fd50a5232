// SPDX-License-Identifier: Zlib
// Counting replacements of malloc and its relatives.
//
// glibc lets a program define its own malloc, free, calloc and realloc (and
// the aligned variants); every library of the process then calls them.
// These forward to glibc's allocator through its __libc_ entry points and
// keep the bytes in use, measured as the usable size of each block, so that
// a block is counted the same when it is allocated and when it is freed.

#include "heapwatch.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* block, std::size_t bytes);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);
}

namespace {

std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> allocations{0};

void Grow(std::int64_t bytes) {
    std::int64_t now = inUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
}

void* Noted(void* block) {
    if (block) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        Grow(std::int64_t(malloc_usable_size(block)));
    }
    return block;
}

}  // namespace

extern "C" {

void* malloc(std::size_t bytes) { return Noted(__libc_malloc(bytes)); }

void* calloc(std::size_t count, std::size_t bytes) {
    return Noted(__libc_calloc(count, bytes));
}

void free(void* block) {
    if (!block) return;
    inUse.fetch_sub(std::int64_t(malloc_usable_size(block)), std::memory_order_relaxed);
    __libc_free(block);
}

void* realloc(void* block, std::size_t bytes) {
    if (!block) return malloc(bytes);
    std::int64_t before = std::int64_t(malloc_usable_size(block));
    void* moved = __libc_realloc(block, bytes);
    if (moved) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        Grow(std::int64_t(malloc_usable_size(moved)) - before);
    } else if (bytes == 0) {
        inUse.fetch_sub(before, std::memory_order_relaxed);  // freed
    }
    return moved;
}

void* memalign(std::size_t alignment, std::size_t bytes) {
    return Noted(__libc_memalign(alignment, bytes));
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
    return Noted(__libc_memalign(alignment, bytes));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = Noted(__libc_memalign(alignment, bytes));
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(std::size_t bytes) { return Noted(__libc_memalign(4096, bytes)); }

void* pvalloc(std::size_t bytes) {
    return Noted(__libc_memalign(4096, (bytes + 4095) & ~std::size_t(4095)));
}

}  // extern "C"

namespace zezazu_bench {

static std::int64_t startLevel = 0;

void HeapWatchStart() {
    startLevel = inUse.load(std::memory_order_relaxed);
    peak.store(startLevel, std::memory_order_relaxed);
    allocations.store(0, std::memory_order_relaxed);
}

HEAPUSE HeapWatchStop() {
    return HEAPUSE{peak.load(std::memory_order_relaxed) - startLevel,
                   allocations.load(std::memory_order_relaxed)};
}

}  // namespace zezazu_bench
