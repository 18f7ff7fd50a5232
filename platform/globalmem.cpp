// Movable global memory over the C heap.
//
// A handle is a slot number and the slot's generation, never an address, so
// a handle that was freed (or never issued) is recognised and refused instead
// of being dereferenced.  Blocks come from calloc: a huge zero-filled block
// costs nothing until its pages are touched.

#include "platform.h"
#include "faults.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/mman.h>

namespace {

struct Slot {
    void* data;
    SIZE_T size;
    UINT lockCount;
    std::uint32_t generation;  // bumped when the slot is freed
    bool used;
};

// Low bits of a handle: slot index + 1; high bits: the slot's generation.
constexpr unsigned kIndexBits = 24;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t(1) << kIndexBits) - 1;

std::mutex tableLock;
std::vector<Slot> slots;
std::vector<std::size_t> freeSlots;

HGLOBAL MakeHandle(std::size_t index, std::uint32_t generation) {
    std::uintptr_t value =
        (std::uintptr_t(generation) << kIndexBits) | std::uintptr_t(index + 1);
    return reinterpret_cast<HGLOBAL>(value);
}

// The live slot a handle names, or null.  Called with the lock held.
Slot* FindSlot(HGLOBAL handle) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    std::uintptr_t index = value & kIndexMask;
    if (index == 0 || index > slots.size()) return nullptr;
    Slot& slot = slots[index - 1];
    std::uintptr_t generationMask = ~std::uintptr_t(0) >> kIndexBits;
    if (!slot.used || (slot.generation & generationMask) != (value >> kIndexBits))
        return nullptr;
    return &slot;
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
    // Every block is zero-filled: calloc gives that for free, and a block
    // without GMEM_ZEROINIT may hold anything, zeros included.
    if (ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_GLOBAL_ALLOC)) return nullptr;
    void* data = std::calloc(1, bytes ? bytes : 1);
    if (!data) return nullptr;
    AdviseHugePages(data, bytes);
    std::lock_guard<std::mutex> guard(tableLock);
    std::size_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
    } else {
        if (slots.size() >= kIndexMask) {
            std::free(data);
            return nullptr;
        }
        try {
            slots.push_back(Slot{});
        } catch (...) {
            std::free(data);
            return nullptr;
        }
        index = slots.size() - 1;
    }
    Slot& slot = slots[index];
    slot.data = data;
    slot.size = bytes;
    slot.lockCount = 0;
    slot.used = true;
    return MakeHandle(index, slot.generation);
}

LPVOID GlobalLock(HGLOBAL handle) {
    if (ZEZAZU_FAULT(FAULT_ALLOCATION, SITE_GLOBAL_LOCK)) return nullptr;
    std::lock_guard<std::mutex> guard(tableLock);
    Slot* slot = FindSlot(handle);
    if (!slot || slot->size == 0) return nullptr;
    ++slot->lockCount;
    return slot->data;
}

BOOL GlobalUnlock(HGLOBAL handle) {
    std::lock_guard<std::mutex> guard(tableLock);
    Slot* slot = FindSlot(handle);
    if (!slot || slot->lockCount == 0) return FALSE;
    --slot->lockCount;
    return slot->lockCount != 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> guard(tableLock);
    Slot* slot = FindSlot(handle);
    if (!slot) return handle;
    std::free(slot->data);
    slot->data = nullptr;
    slot->size = 0;
    slot->lockCount = 0;
    slot->used = false;
    ++slot->generation;
    try {
        freeSlots.push_back(static_cast<std::size_t>(slot - slots.data()));
    } catch (...) {
        // The slot is only lost for reuse; the handle stays refused.
    }
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL handle) {
    std::lock_guard<std::mutex> guard(tableLock);
    Slot* slot = FindSlot(handle);
    return slot ? slot->size : 0;
}

}  // extern "C"

namespace zezazu {

GLOBALBLOCKCOUNTS GetGlobalBlockCounts() {
    std::lock_guard<std::mutex> guard(tableLock);
    GLOBALBLOCKCOUNTS counts = {0, 0};
    for (const Slot& slot : slots) {
        if (!slot.used) continue;
        ++counts.blocks;
        if (slot.lockCount) ++counts.lockedBlocks;
    }
    return counts;
}

}  // namespace zezazu
