// SPDX-License-Identifier: Zlib
// The x86 widening loops: every kind in SSSE3 byte shuffles, chosen at run
// time when the processor has SSSE3, and the 2-bit kind (the cheapest format
// to decode, so the one where widening weighs most) in AVX2 and in SSE2
// besides (SSE2 is the baseline of the x86 builds: the x86-64 ABI, and
// libpng's row filters on 32-bit x86).
//
// Each loop widens whole blocks of 16 pixels (16 or 32 input bytes for 2
// bits) from the right, after the scalar loop (widenscalar.cpp) has taken
// the pixels right of the last whole block.  A block loads all its input
// before it stores.

#include "widenloops.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZEZAZU_WIDEN_X86 1
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

namespace zezazu {

#ifdef ZEZAZU_WIDEN_X86

namespace {

// The 32-bit build's own code is compiled for processors without SSE2 (the
// DLL's libpng needs SSE2 all the same): the vector functions carry their
// instruction sets themselves.
#define ZEZAZU_SSE2 __attribute__((target("sse2")))
#define ZEZAZU_SSSE3 __attribute__((target("ssse3")))
#define ZEZAZU_AVX2 __attribute__((target("avx2")))

ZEZAZU_SSE2 inline __m128i Load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
ZEZAZU_SSE2 inline void Store(unsigned char* at, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
}

// ---- 2 bits to 4 ----

// Input byte b (zero-extended to 16 bits) as the 16-bit word whose low byte
// holds b's pixels 0 and 1 and whose high byte its pixels 2 and 3, one per
// nibble.
ZEZAZU_SSE2 inline __m128i Spread2To4(__m128i w) {
    const __m128i m0 = _mm_set1_epi16(0x00C0), m1 = _mm_set1_epi16(0x0030);
    const __m128i m2 = _mm_set1_epi16(0x000C), m3 = _mm_set1_epi16(0x0003);
    return _mm_or_si128(_mm_or_si128(_mm_srli_epi16(_mm_and_si128(w, m0), 2),
                                     _mm_srli_epi16(_mm_and_si128(w, m1), 4)),
                        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(w, m2), 10),
                                     _mm_slli_epi16(_mm_and_si128(w, m3), 8)));
}

ZEZAZU_SSE2 void Widen2To4Sse2Blocks(unsigned char* row, png_uint_32 blocks) {
    const __m128i zero = _mm_setzero_si128();
    for (png_uint_32 k = blocks; k-- > 0;) {
        __m128i in = Load(row + 16 * k);
        __m128i lo = Spread2To4(_mm_unpacklo_epi8(in, zero));
        __m128i hi = Spread2To4(_mm_unpackhi_epi8(in, zero));
        Store(row + 32 * k, lo);
        Store(row + 32 * k + 16, hi);
    }
}

// Each nibble of an input byte (two pixels) becomes one output byte, the
// high nibble first, through this 16-entry table.
alignas(16) const signed char kNibblePairs[16] = {0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13,
                                                  0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33};

ZEZAZU_SSSE3 void Widen2To4Ssse3Blocks(unsigned char* row, png_uint_32 blocks) {
    const __m128i table = Load(reinterpret_cast<const unsigned char*>(kNibblePairs));
    const __m128i low4 = _mm_set1_epi8(0x0F);
    for (png_uint_32 k = blocks; k-- > 0;) {
        __m128i in = Load(row + 16 * k);
        __m128i high = _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(in, 4), low4));
        __m128i low = _mm_shuffle_epi8(table, _mm_and_si128(in, low4));
        Store(row + 32 * k, _mm_unpacklo_epi8(high, low));
        Store(row + 32 * k + 16, _mm_unpackhi_epi8(high, low));
    }
}

// The SSSE3 loop on 32 input bytes at a time.  vpshufb and the unpacking
// work within each 16-byte half: the halves of the two interleaved results
// are put back in order at the end.
ZEZAZU_AVX2 void Widen2To4Avx2Blocks(unsigned char* row, png_uint_32 blocks) {
    const __m256i table = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibblePairs)));
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    for (png_uint_32 k = blocks; k-- > 0;) {
        __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32 * k));
        __m256i high = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(in, 4), low4));
        __m256i low = _mm256_shuffle_epi8(table, _mm256_and_si256(in, low4));
        __m256i first = _mm256_unpacklo_epi8(high, low);   // output bytes 0-15, 32-47
        __m256i second = _mm256_unpackhi_epi8(high, low);  // output bytes 16-31, 48-63
        unsigned char* out = row + 64 * k;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
}

void Widen2To4Sse2(unsigned char* row, png_uint_32 width) {
    Widen2To4Framed(row, width, 16, Widen2To4Sse2Blocks);
}
void Widen2To4Ssse3(unsigned char* row, png_uint_32 width) {
    Widen2To4Framed(row, width, 16, Widen2To4Ssse3Blocks);
}
void Widen2To4Avx2(unsigned char* row, png_uint_32 width) {
    Widen2To4Framed(row, width, 32, Widen2To4Avx2Blocks);
}

// ---- grey, grey + alpha and blue-green-red: SSSE3 shuffles ----

// Byte i of the result is byte mask[i] of a, or 0 where mask[i] is -1.
ZEZAZU_SSSE3 inline __m128i Pick(__m128i a, const signed char* mask) {
    return _mm_shuffle_epi8(a, Load(reinterpret_cast<const unsigned char*>(mask)));
}

ZEZAZU_SSSE3 void GreyToBgrSsse3(unsigned char* row, png_uint_32 width) {
    static const signed char s[3][16] = {
        {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
        {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
        {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};
    const png_uint_32 blocks = width / 16;
    GreyToBgr(row, 16 * blocks, width);
    for (png_uint_32 k = blocks; k-- > 0;) {
        __m128i in = Load(row + 16 * k);
        unsigned char* out = row + 48 * k;
        Store(out, Pick(in, s[0]));
        Store(out + 16, Pick(in, s[1]));
        Store(out + 32, Pick(in, s[2]));
    }
}

ZEZAZU_SSSE3 void GreyAlphaToBgrSsse3(unsigned char* row, png_uint_32 width) {
    // Pixels 0-7 in a, 8-15 in b; each grey at an even byte.
    static const signed char sa0[16] = {0, 0, 0, 2, 2, 2, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10};
    static const signed char sa1[16] = {10, 10, 12, 12, 12, 14, 14, 14,
                                        -1, -1, -1, -1, -1, -1, -1, -1};
    static const signed char sb1[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                        0, 0, 0, 2, 2, 2, 4, 4};
    static const signed char sb2[16] = {4, 6, 6, 6, 8, 8, 8, 10, 10, 10, 12, 12, 12, 14, 14, 14};
    const png_uint_32 blocks = width / 16;
    GreyAlphaToBgr(row, 16 * blocks, width);
    for (png_uint_32 k = blocks; k-- > 0;) {
        __m128i a = Load(row + 32 * k), b = Load(row + 32 * k + 16);
        unsigned char* out = row + 48 * k;
        Store(out, Pick(a, sa0));
        Store(out + 16, _mm_or_si128(Pick(a, sa1), Pick(b, sb1)));
        Store(out + 32, Pick(b, sb2));
    }
}

ZEZAZU_SSSE3 void GreyAlphaToBgraSsse3(unsigned char* row, png_uint_32 width) {
    static const signed char s[2][16] = {
        {0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7},
        {8, 8, 8, 9, 10, 10, 10, 11, 12, 12, 12, 13, 14, 14, 14, 15}};
    const png_uint_32 blocks = width / 16;
    GreyAlphaToBgra(row, 16 * blocks, width);
    for (png_uint_32 k = blocks; k-- > 0;) {
        __m128i a = Load(row + 32 * k), b = Load(row + 32 * k + 16);
        unsigned char* out = row + 64 * k;
        Store(out, Pick(a, s[0]));
        Store(out + 16, Pick(a, s[1]));
        Store(out + 32, Pick(b, s[0]));
        Store(out + 48, Pick(b, s[1]));
    }
}

ZEZAZU_SSSE3 void BgrToBgraSsse3(unsigned char* row, png_uint_32 width) {
    // Four pixels from the first 12 of 16 loaded bytes; the last load of a
    // block reads 4 bytes past the block's input, which lie inside the
    // row's widened length.
    static const signed char s[16] = {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1};
    const png_uint_32 blocks = width / 16;
    BgrToBgra(row, 16 * blocks, width);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (png_uint_32 k = blocks; k-- > 0;) {
        const unsigned char* in = row + 48 * k;
        __m128i p0 = Load(in), p1 = Load(in + 12), p2 = Load(in + 24), p3 = Load(in + 36);
        unsigned char* out = row + 64 * k;
        Store(out, _mm_or_si128(Pick(p0, s), alpha));
        Store(out + 16, _mm_or_si128(Pick(p1, s), alpha));
        Store(out + 32, _mm_or_si128(Pick(p2, s), alpha));
        Store(out + 48, _mm_or_si128(Pick(p3, s), alpha));
    }
}

// ---- the sets: each set's own loops; the others are those of the set
// below it ----

const WIDENFN kSse2Loops[WIDEN_KINDS] = {Widen2To4Sse2, nullptr, nullptr, nullptr, nullptr};
const WIDENFN kSsse3Loops[WIDEN_KINDS] = {Widen2To4Ssse3, GreyToBgrSsse3, GreyAlphaToBgrSsse3,
                                          GreyAlphaToBgraSsse3, BgrToBgraSsse3};
const WIDENFN kAvx2Loops[WIDEN_KINDS] = {Widen2To4Avx2, nullptr, nullptr, nullptr, nullptr};

bool Has(WIDENSET set) {
    static const bool sse2 = __builtin_cpu_supports("sse2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    switch (set) {
        case WIDEN_SSE2: return sse2;
        case WIDEN_SSSE3: return ssse3;
        case WIDEN_AVX2: return avx2;
        default: return false;
    }
}

}  // namespace

const WIDENFN* X86Loops(WIDENSET set) {
    if (!Has(set)) return nullptr;
    switch (set) {
        case WIDEN_SSE2: return kSse2Loops;
        case WIDEN_SSSE3: return kSsse3Loops;
        case WIDEN_AVX2: return kAvx2Loops;
        default: return nullptr;
    }
}

#else

const WIDENFN* X86Loops(WIDENSET) { return nullptr; }

#endif  // ZEZAZU_WIDEN_X86

}  // namespace zezazu
