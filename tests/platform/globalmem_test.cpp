// SPDX-License-Identifier: Zlib
// Handle semantics of the movable-memory layer.

#include <gtest/gtest.h>

#include <cstring>

#include "platform.h"

namespace {

// Checks movable memory blocks through their handles: allocation, nested locks, freeing, and
// refusal of handles that are dead or unknown. A handle is not an address, so data is reached only
// through GlobalLock, and each test frees the blocks it allocates, since the block counts are
// shared between tests.
TEST(GlobalMemory, HandleIsNotTheAddressAndZeroInitFills) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4096);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 4096u);
    unsigned char* data = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    EXPECT_NE(static_cast<void*>(data), block);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(data[i], 0) << "byte " << i;
    std::memset(data, 0xAB, 4096);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, LockCountsNest) {
    HGLOBAL block = GlobalAlloc(GHND, 16);
    ASSERT_NE(block, nullptr);
    void* first = GlobalLock(block);
    void* second = GlobalLock(block);
    EXPECT_EQ(first, second);
    // Counts locked blocks, not locks, so two locks on one block give 1. The exact value needs no
    // other block to be locked at this point.
    EXPECT_EQ(zezazu::GetGlobalBlockCounts().lockedBlocks, 1u);
    EXPECT_TRUE(GlobalUnlock(block));   // still locked once
    EXPECT_FALSE(GlobalUnlock(block));  // now unlocked
    EXPECT_FALSE(GlobalUnlock(block));  // was not locked
    EXPECT_EQ(zezazu::GetGlobalBlockCounts().lockedBlocks, 0u);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, FreedAndUnknownHandlesAreRefused) {
    const zezazu::GLOBALBLOCKCOUNTS before = zezazu::GetGlobalBlockCounts();
    HGLOBAL block = GlobalAlloc(GHND, 8);
    ASSERT_NE(block, nullptr);
    // Compared with the baseline, so blocks that already exist do not matter.
    EXPECT_EQ(zezazu::GetGlobalBlockCounts().blocks, before.blocks + 1);
    ASSERT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(zezazu::GetGlobalBlockCounts().blocks, before.blocks);

    // The freed slot is reused by the next block; the old handle stays dead.
    HGLOBAL reused = GlobalAlloc(GHND, 8);
    ASSERT_NE(reused, nullptr);
    EXPECT_NE(reused, block);

    int onStack = 0;
    HGLOBAL unknown[] = {block, reinterpret_cast<HGLOBAL>(&onStack),
                         reinterpret_cast<HGLOBAL>(~std::uintptr_t(0))};
    for (HGLOBAL handle : unknown) {
        EXPECT_EQ(GlobalLock(handle), nullptr);
        EXPECT_FALSE(GlobalUnlock(handle));
        EXPECT_EQ(GlobalSize(handle), 0u);
        // A failed free returns the handle it was given; null means success, as on the live block
        // below.
        EXPECT_EQ(GlobalFree(handle), handle);
    }
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    EXPECT_EQ(GlobalFree(reused), nullptr);
}

TEST(GlobalMemory, ZeroSizeBlockCannotBeLocked) {
    // A size of 0 still yields a handle that must be freed, though there is no memory to lock.
    HGLOBAL block = GlobalAlloc(GHND, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

}  // namespace
