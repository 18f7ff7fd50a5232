// SPDX-License-Identifier: Zlib
// Movable global memory over the C heap.
//
// Handles come from the layer's handle table (handletable.h), never
// addresses, so a handle that was freed (or never issued) is recognised and
// refused instead of being dereferenced.  Large blocks come from calloc: a
// huge zero-filled block costs nothing until its pages are touched.

#include "platform.h"
#include "faults.h"
#include "handletable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

namespace {

struct BLOCK {
    void* data;
    SIZE_T size;
    UINT lockCount;
};

enum { KIND_BLOCK = 1 };

constexpr SIZE_T kSmallBlock = 1024;

std::mutex tableLock;
zezazu::HANDLETABLE<BLOCK> blocks;

// The live block a handle names, or null.  Called with the lock held.
BLOCK* FindBlock(HGLOBAL handle) {
    return zezazu::FindHandle(&blocks, handle, KIND_BLOCK);
}

// A large block's pages are mapped and zeroed by the kernel when first
// touched, one fault per 4 KB page; on a virtual machine that costs about as
// much as decoding the bytes in it.  Transparent huge pages take one fault
// per 2 MB; where the kernel has them off, the advice changes nothing.
void AdviseHugePages(void* data, SIZE_T bytes) {
    const std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (bytes < 2 * kHuge) return;
    std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT /*flags*/, SIZE_T bytes) {
    // Every block is zero-filled (a block without GMEM_ZEROINIT may hold
    // anything, zeros included): a large one by calloc, which gets fresh
    // pages cleared for free; a small one here, since glibc serves malloc
    // from its per-thread cache and calloc bypasses it.
    if (ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_GLOBAL_ALLOC)) return nullptr;
    const SIZE_T allocated = bytes ? bytes : 1;
    void* data = allocated <= kSmallBlock ? std::malloc(allocated) : std::calloc(1, allocated);
    if (!data) return nullptr;
    if (allocated <= kSmallBlock) std::memset(data, 0, allocated);
    AdviseHugePages(data, bytes);
    std::lock_guard<std::mutex> guard(tableLock);
    HGLOBAL handle = zezazu::NewHandle(&blocks, KIND_BLOCK);
    if (!handle) {
        std::free(data);
        return nullptr;
    }
    BLOCK* block = FindBlock(handle);
    block->data = data;
    block->size = bytes;
    return handle;
}

LPVOID GlobalLock(HGLOBAL handle) {
    if (ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_GLOBAL_LOCK)) return nullptr;
    std::lock_guard<std::mutex> guard(tableLock);
    BLOCK* block = FindBlock(handle);
    if (!block || block->size == 0) return nullptr;
    ++block->lockCount;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL handle) {
    std::lock_guard<std::mutex> guard(tableLock);
    BLOCK* block = FindBlock(handle);
    if (!block || block->lockCount == 0) return FALSE;
    --block->lockCount;
    return block->lockCount != 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> guard(tableLock);
    BLOCK* block = FindBlock(handle);
    if (!block) return handle;
    std::free(block->data);
    zezazu::FreeHandle(&blocks, handle, KIND_BLOCK);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL handle) {
    std::lock_guard<std::mutex> guard(tableLock);
    BLOCK* block = FindBlock(handle);
    return block ? block->size : 0;
}

}  // extern "C"

namespace zezazu {

GLOBALBLOCKCOUNTS GetGlobalBlockCounts() {
    std::lock_guard<std::mutex> guard(tableLock);
    GLOBALBLOCKCOUNTS counts = {0, 0};
    for (const auto& slot : blocks.slots) {
        if (slot.kind != KIND_BLOCK) continue;
        ++counts.blocks;
        if (slot.object.lockCount) ++counts.lockedBlocks;
    }
    return counts;
}

}  // namespace zezazu
