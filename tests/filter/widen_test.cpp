// The widening loops of every instruction set the processor runs give the
// scalar loops' bytes, at every width around their 16-pixel (64-pixel for 2
// bits) blocks; the scalar loops themselves are held against the pixel rule
// by the reader's tests (pngread_test.cpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "widen.h"

namespace {

using zezazu::WIDENFN;

// Input and output bytes of a kind's row of `width` pixels.
std::size_t InBytes(zezazu::WIDENKIND kind, png_uint_32 width) {
    switch (kind) {
        case zezazu::WIDEN_2_TO_4: return (width + 3) / 4;
        case zezazu::WIDEN_GREY_BGR: return width;
        case zezazu::WIDEN_BGR_BGRA: return 3 * std::size_t(width);
        default: return 2 * std::size_t(width);
    }
}

std::size_t OutBytes(zezazu::WIDENKIND kind, png_uint_32 width) {
    switch (kind) {
        case zezazu::WIDEN_2_TO_4: return (width + 1) / 2;
        case zezazu::WIDEN_GREY_BGR:
        case zezazu::WIDEN_GREYALPHA_BGR: return 3 * std::size_t(width);
        default: return 4 * std::size_t(width);
    }
}

TEST(Widening, EveryInstructionSetGivesTheScalarBytes) {
    const char* kindNames[] = {"2 to 4 bits", "grey to BGR", "grey + alpha to BGR",
                               "grey + alpha to BGRA", "BGR to BGRA"};
    int variants = 0;
    for (int k = 0; k < zezazu::WIDEN_KINDS; ++k) {
        const auto kind = static_cast<zezazu::WIDENKIND>(k);
        WIDENFN scalar = zezazu::WideningLoop(kind, zezazu::WIDEN_SCALAR);
        ASSERT_NE(scalar, nullptr);
        for (int set = zezazu::WIDEN_SSE2; set < zezazu::WIDEN_SETS; ++set) {
            WIDENFN loop = zezazu::WideningLoop(kind, static_cast<zezazu::WIDENSET>(set));
            if (!loop) continue;
            ++variants;
            std::uint32_t h = 0x9E3779B9u * std::uint32_t(k + 1);
            for (png_uint_32 width = 1; width <= 300; ++width) {
                SCOPED_TRACE(std::string(kindNames[k]) + ", set " + std::to_string(set) +
                             ", width " + std::to_string(width));
                // Room for the widened row and a guard behind it.
                std::vector<unsigned char> expected(OutBytes(kind, width) + 64, 0xA5);
                for (std::size_t i = 0; i < InBytes(kind, width); ++i)
                    expected[i] = static_cast<unsigned char>((h = h * 1103515245u + 12345u) >> 24);
                std::vector<unsigned char> actual = expected;
                scalar(expected.data(), width);
                loop(actual.data(), width);
                ASSERT_EQ(actual, expected);
            }
        }
    }
#if defined(__x86_64__)
    // Every x86-64 processor has SSE2: its loops at least were compared.
    EXPECT_GE(variants, zezazu::WIDEN_KINDS);
#endif
}

}  // namespace
