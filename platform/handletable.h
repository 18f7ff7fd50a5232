// SPDX-License-Identifier: Zlib
// A table of handles for the layer's objects: global-memory blocks, device
// contexts and palettes.
//
// A handle is a slot number and the slot's generation, never an address.
// Each slot knows the kind of object it holds, and its generation is bumped
// when it is freed, so a handle that was freed, was never issued or names
// an object of another kind is recognised and refused instead of being
// dereferenced.  The table is plain data; its owner holds its own lock
// around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zezazu {

// Kind 0 marks a free slot; owners number their kinds from 1.
enum { HANDLE_FREE = 0 };

template <typename T>
struct HANDLETABLE {
    struct SLOT {
        T object;
        std::uint32_t generation;  // bumped when the slot is freed
        int kind;
    };
    std::vector<SLOT> slots;
    std::vector<std::size_t> freeSlots;
};

namespace handles {

// Low bits of a handle: slot index + 1; high bits: the slot's generation.
constexpr unsigned kIndexBits = 24;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t(1) << kIndexBits) - 1;
constexpr std::uintptr_t kGenerationMask = ~std::uintptr_t(0) >> kIndexBits;

// The slot index + 1 that a handle names; 0 names no slot.
inline std::uintptr_t IndexOf(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle) & kIndexMask;
}

inline bool SameGeneration(const void* handle, std::uint32_t generation) {
    return (generation & kGenerationMask) ==
           (reinterpret_cast<std::uintptr_t>(handle) >> kIndexBits);
}

}  // namespace handles

// Takes a free slot for a new object of `kind` (not HANDLE_FREE), its
// object value-initialised.  Returns the handle, or null when the table is
// full or cannot grow.
template <typename T>
void* NewHandle(HANDLETABLE<T>* table, int kind) {
    std::size_t index;
    if (!table->freeSlots.empty()) {
        index = table->freeSlots.back();
        table->freeSlots.pop_back();
    } else {
        if (table->slots.size() >= handles::kIndexMask) return nullptr;
        try {
            table->slots.push_back(typename HANDLETABLE<T>::SLOT{});
        } catch (...) {
            return nullptr;
        }
        index = table->slots.size() - 1;
    }
    typename HANDLETABLE<T>::SLOT& slot = table->slots[index];
    slot.object = T{};
    slot.kind = kind;
    std::uintptr_t value = (std::uintptr_t(slot.generation) << handles::kIndexBits) |
                           std::uintptr_t(index + 1);
    return reinterpret_cast<void*>(value);
}

// The live object of `kind` that a handle names, or null.  The pointer is
// good until the table next grows.
template <typename T>
T* FindHandle(HANDLETABLE<T>* table, const void* handle, int kind) {
    std::uintptr_t index = handles::IndexOf(handle);
    if (index == 0 || index > table->slots.size()) return nullptr;
    typename HANDLETABLE<T>::SLOT& slot = table->slots[index - 1];
    if (kind == HANDLE_FREE || slot.kind != kind ||
        !handles::SameGeneration(handle, slot.generation))
        return nullptr;
    return &slot.object;
}

// Frees the slot of a live handle of `kind`; from then on the handle is
// refused.  The owner releases what the object holds first.  Returns false,
// changing nothing, for a handle FindHandle would refuse.
template <typename T>
bool FreeHandle(HANDLETABLE<T>* table, const void* handle, int kind) {
    if (!FindHandle(table, handle, kind)) return false;
    std::size_t index = handles::IndexOf(handle) - 1;
    typename HANDLETABLE<T>::SLOT& slot = table->slots[index];
    slot.object = T{};
    slot.kind = HANDLE_FREE;
    ++slot.generation;
    try {
        table->freeSlots.push_back(index);
    } catch (...) {
        // The slot is only lost for reuse; its handle stays refused.
    }
    return true;
}

}  // namespace zezazu
