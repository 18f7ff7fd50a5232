// SPDX-License-Identifier: Zlib
// The codec binding's memory: every block libpng and zlib receive is zero
// when they receive it, a block handed out again after the thread freed it
// as much as one fresh from the heap.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "codec.h"

namespace {

bool AllZero(const void* block, std::size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i]) return false;
    return true;
}

// Blocks of every size class (glibc's small ones, those the thread keeps,
// those too large to keep) are dirtied, freed and asked for again: at the
// same size, smaller, a little larger, and several at once, more than a
// thread keeps.
TEST(CodecMemory, EveryBlockIsZeroWhenHandedOutAgain) {
    const std::size_t sizes[] = {1, 1024, 1025, 4096, 65536, 65536 + 24, 140000, 600000};
    for (std::size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        for (std::size_t again : {bytes, bytes / 2 + 1, bytes + 16}) {
            void* block = zezazu::CodecAlloc(bytes);
            ASSERT_NE(block, nullptr);
            ASSERT_TRUE(AllZero(block, bytes));
            std::memset(block, 0xA5, bytes);
            zezazu::CodecFree(block);
            block = zezazu::CodecAlloc(again);
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(AllZero(block, again)) << "asked again for " << again;
            std::memset(block, 0x5A, again);
            zezazu::CodecFree(block);
        }
    }
    std::vector<void*> blocks;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 12; ++i) {
            const std::size_t bytes = 2048 + std::size_t(i) * 20000;
            void* block = zezazu::CodecAlloc(bytes);
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(AllZero(block, bytes)) << "round " << round << ", block " << i;
            std::memset(block, 0xFF, bytes);
            blocks.push_back(block);
        }
        for (void* block : blocks) zezazu::CodecFree(block);
        blocks.clear();
    }
}

// Threads that take and free blocks at once each find theirs zero (and,
// under ThreadSanitizer, share nothing unguarded).
TEST(CodecMemory, ThreadsKeepTheirOwnBlocks) {
    auto churn = [](unsigned char fill, bool* clean) {
        *clean = true;
        for (int i = 0; i < 200; ++i) {
            const std::size_t bytes = 4096 + std::size_t(i % 7) * 9000;
            void* block = zezazu::CodecAlloc(bytes);
            if (!block || !AllZero(block, bytes)) *clean = false;
            if (block) std::memset(block, fill, bytes);
            zezazu::CodecFree(block);
        }
    };
    bool clean[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(churn, (unsigned char)(0x11 * (t + 1)), &clean[t]);
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(clean[t]) << "thread " << t;
}

}  // namespace
