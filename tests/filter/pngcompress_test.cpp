// SPDX-License-Identifier: Zlib
// The bundled build's zlib-ng carries our patches: the search of levels 7 to
// 9, which the writer takes (level 8 searches as zlib's level 6 does, level
// 7 the same with shorter hash chains, level 9 with lazy matches up to 32
// and a hash of three bytes instead of four), and the inflate window
// allocated at the size its stream declares, as zlib allocates it.  The
// writer's memory level leaves the stream as it is at libpng's.

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "pngcompress.h"

namespace {

struct TUNE {
    int good, lazy, nice, chain;
};

// Deflates `input` in one call at `level`, with the matcher's parameters
// replaced by `tune` where one is given; Z_FILTERED, as libpng asks for
// filtered rows, unless told otherwise.
std::vector<unsigned char> Deflate(const std::vector<unsigned char>& input, int level,
                                   const TUNE* tune, int windowBits = 15, int memLevel = 8,
                                   int strategy = Z_FILTERED) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
    if (tune != nullptr) {
        EXPECT_EQ(deflateTune(&stream, tune->good, tune->lazy, tune->nice, tune->chain), Z_OK);
    }
    std::vector<unsigned char> output(deflateBound(&stream, uLong(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    stream.next_out = output.data();
    stream.avail_out = uInt(output.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

// Bytes of a four-letter alphabet: every hash chain grows long, so how deep
// the matcher follows it shows in the stream.
std::vector<unsigned char> CrowdedChains() {
    std::mt19937 random(7);
    std::vector<unsigned char> bytes(256 * 1024);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>('a' + random() % 4);
    return bytes;
}

// The stream inflates to `input`, byte for byte.
[[maybe_unused]] void ExpectInflatesTo(const std::vector<unsigned char>& stream,
                                       const std::vector<unsigned char>& input) {
    std::vector<unsigned char> back(input.size());
    uLongf length = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &length, stream.data(), uLong(stream.size())), Z_OK);
    EXPECT_EQ(length, input.size());
    EXPECT_TRUE(back == input);
}

TEST(BundledZlibng, LevelsSevenToNineSearchAsTheWriterExpects) {
#ifndef ZLIBNG_VERSION
    GTEST_SKIP() << "zlib's own levels: nothing of ours in them";
#else
    const std::vector<unsigned char> input = CrowdedChains();
    const TUNE zlibSix{8, 16, 128, 128};
    const TUNE shallower{8, 16, 128, 64};
    const TUNE lazier{8, 32, 128, 128};
    const std::vector<unsigned char> seven = Deflate(input, 7, nullptr);
    const std::vector<unsigned char> eight = Deflate(input, 8, nullptr);
    const std::vector<unsigned char> nine = Deflate(input, 9, nullptr);
    // Each level is the search the patch gives it...
    EXPECT_EQ(eight, Deflate(input, 7, &zlibSix)) << "level 8 is not zlib's level-6 search";
    EXPECT_EQ(seven, Deflate(input, 8, &shallower)) << "level 7 does not follow chains of 64";
    EXPECT_EQ(nine, Deflate(input, 9, &lazier)) << "level 9 is not lazy up to 32";
    // ...which the input tells apart: the depth, and the hash (level 8 with
    // level 9's search still hashes four bytes).
    EXPECT_NE(seven, eight);
    EXPECT_NE(nine, Deflate(input, 8, &lazier)) << "level 9 hashes as level 8 does";
    // Every stream is still plain deflate.
    for (const std::vector<unsigned char>* stream : {&seven, &eight, &nine})
        ExpectInflatesTo(*stream, input);
#endif
}

// Three-byte words drawn at random from 1,000: each recurs about 3,000
// bytes back, and the byte after it is any, so a repeat is three bytes
// long and a four-byte hash hardly ever finds one.
[[maybe_unused]] std::vector<unsigned char> ThreeByteWords() {
    std::mt19937 random(11);
    std::vector<unsigned char> words(3 * 1000);
    for (unsigned char& byte : words) byte = static_cast<unsigned char>(random());
    std::vector<unsigned char> bytes;
    while (bytes.size() < 128 * 1024) {
        const std::size_t word = random() % 1000;
        bytes.insert(bytes.end(), words.begin() + long(3 * word), words.begin() + long(3 * word + 3));
    }
    return bytes;
}

TEST(BundledZlibng, LevelNineFindsThreeByteRepeats) {
#ifndef ZLIBNG_VERSION
    GTEST_SKIP() << "zlib's own levels: nothing of ours in them";
#else
    const std::vector<unsigned char> input = ThreeByteWords();
    const TUNE lazier{8, 32, 128, 128};
    // The strategy of palette rows, which libpng does not filter: Z_FILTERED
    // would drop every match this short.
    const std::vector<unsigned char> nine =
        Deflate(input, 9, nullptr, 15, 8, Z_DEFAULT_STRATEGY);
    const std::vector<unsigned char> four =
        Deflate(input, 8, &lazier, 15, 8, Z_DEFAULT_STRATEGY);
    // Most words a three-byte match (about 17 bits) rather than three
    // literals (about 24): a tenth smaller at least.
    EXPECT_LT(nine.size(), four.size() * 9 / 10)
        << "level 9 misses three-byte repeats: " << nine.size() << " against " << four.size();
    ExpectInflatesTo(nine, input);
#endif
}

// Random bytes: hardly a match, so a stream of them has a symbol for
// nearly every byte, and a buffer of symbols one short of them ends a block.
std::vector<unsigned char> RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

// The writer's memory level, for images whose rows (with their filter
// bytes) fall on each side of a buffer's size: the stream is libpng's level
// 8 stream byte for byte, and the level below it would not be.
TEST(WriterMemoryLevel, KeepsTheStreamOfLibpngsLevel) {
    struct CASE {
        int colorType, bitDepth;
        std::uint32_t width, height;
    } cases[] = {
        {PNG_COLOR_TYPE_PALETTE, 8, 125, 1},  // 126 bytes: the smallest buffer
        {PNG_COLOR_TYPE_PALETTE, 8, 127, 1},  // 128: more than it holds
        {PNG_COLOR_TYPE_PALETTE, 1, 32, 32},  // 160
        {PNG_COLOR_TYPE_PALETTE, 8, 32, 32},  // 1,056
        {PNG_COLOR_TYPE_RGB, 8, 64, 64},      // 12,352
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, 64, 63},  // 16,191
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, 64, 64},  // 16,448: libpng's own level
    };
    for (const CASE& c : cases) {
        const int channels = c.colorType == PNG_COLOR_TYPE_RGB         ? 3
                             : c.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                       : 1;
        const std::size_t bytes =
            c.height * ((std::size_t(c.width) * channels * c.bitDepth + 7) / 8 + 1);
        const int memLevel = zezazu::ChooseMemoryLevel(c.colorType, c.bitDepth, c.width, c.height);
        const int level = zezazu::ChooseCompressionLevel(c.colorType, c.bitDepth, c.width, c.height);
        ASSERT_GE(memLevel, 1);
        ASSERT_LE(memLevel, 8);
#ifndef ZLIBNG_VERSION
        EXPECT_EQ(memLevel, 8) << "zlib's hash table depends on the memory level";
#endif
        const std::vector<unsigned char> input = RandomBytes(bytes, unsigned(bytes));
        const int zlibLevel = level == Z_DEFAULT_COMPRESSION ? 6 : level;
        EXPECT_EQ(Deflate(input, zlibLevel, nullptr, 15, memLevel),
                  Deflate(input, zlibLevel, nullptr, 15, 8))
            << bytes << " bytes at memory level " << memLevel;
        // zlib-ng's smallest: one level less, and the buffer ends a block.
        if (memLevel > 1 && memLevel < 8) {
            EXPECT_NE(Deflate(input, zlibLevel, nullptr, 15, memLevel - 1),
                      Deflate(input, zlibLevel, nullptr, 15, 8))
                << bytes << " bytes: memory level " << memLevel - 1 << " would do";
        }
    }
}

// The writer's level by the bytes of the rows (each with its filter byte),
// on each side of every limit: what the sweep chose, whatever the bit depth
// that makes up the bytes.
TEST(WriterCompressionLevel, FollowsTheBytesOfTheRows) {
    struct CASE {
        int colorType, bitDepth;
        std::uint32_t width, height;
        int level;  // beneath zlib-ng
    } cases[] = {
        {PNG_COLOR_TYPE_PALETTE, 4, 106, 106, 9},      // 5,724 bytes: an icon
        {PNG_COLOR_TYPE_PALETTE, 8, 1023, 1024, 9},    // 1,048,576: 1 MB
        {PNG_COLOR_TYPE_PALETTE, 8, 1024, 1024, 6},    // 1,049,600
        {PNG_COLOR_TYPE_PALETTE, 1, 8192, 1024, 6},    // the same bytes in 1 bit
        {PNG_COLOR_TYPE_PALETTE, 8, 4096, 4096, 6},    // a photograph
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, 1023, 1, 9},     // 4,093
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, 1024, 1, 8},     // 4,097
        {PNG_COLOR_TYPE_RGB, 8, 16, 16, 8},
        {PNG_COLOR_TYPE_RGB, 8, 1023, 683, 8},         // 2,096,810: below 2 MB
        {PNG_COLOR_TYPE_RGB, 8, 1024, 683, 7},         // 2,098,859
    };
    for (const CASE& c : cases) {
        const int level = zezazu::ChooseCompressionLevel(c.colorType, c.bitDepth, c.width, c.height);
#ifdef ZLIBNG_VERSION
        EXPECT_EQ(level, c.level) << c.colorType << "/" << c.bitDepth << " " << c.width << " x "
                                  << c.height;
#else
        EXPECT_EQ(level, Z_DEFAULT_COMPRESSION) << "the default build writes as libpng does";
#endif
    }
}

// ---- inflate's window ----

// An allocator that counts the bytes it hands out and fails the allocation
// numbered `failAt` (from 1; 0: none).
struct COUNTINGHEAP {
    std::size_t bytes;
    int calls;
    int failAt;
};

voidpf CountingAlloc(voidpf opaque, uInt items, uInt size) {
    COUNTINGHEAP* heap = static_cast<COUNTINGHEAP*>(opaque);
    if (++heap->calls == heap->failAt) return Z_NULL;
    heap->bytes += std::size_t(items) * size;
    return std::calloc(items, size);
}

void CountingFree(voidpf, voidpf block) { std::free(block); }

void InitInflate(z_stream* stream, COUNTINGHEAP* heap) {
    *stream = z_stream{};
    stream->zalloc = CountingAlloc;
    stream->zfree = CountingFree;
    stream->opaque = heap;
    // 0: the window the stream's header declares, as libpng asks.
    ASSERT_EQ(inflateInit2(stream, 0), Z_OK);
}

// Inflates `input` into `out`, at most `chunk` bytes of output per call, as
// libpng asks for one row at a time; returns the last code.
int InflateInChunks(z_stream* stream, const std::vector<unsigned char>& input,
                    std::vector<unsigned char>& out, std::size_t chunk) {
    stream->next_in = const_cast<Bytef*>(input.data());
    stream->avail_in = uInt(input.size());
    int code = Z_OK;
    while (code == Z_OK) {
        const std::size_t at = out.size();
        out.resize(at + chunk);
        stream->next_out = out.data() + at;
        stream->avail_out = uInt(chunk);
        code = inflate(stream, Z_NO_FLUSH);
        out.resize(at + chunk - stream->avail_out);
    }
    return code;
}

// Text with repeats far back: a window smaller than the distances would
// not decode it.
std::vector<unsigned char> FarRepeats(std::size_t count) {
    std::vector<unsigned char> bytes = RandomBytes(count, 3);
    for (std::size_t i = 20000; i < count; i += 97)
        for (std::size_t k = 0; k < 40 && i + k < count; ++k) bytes[i + k] = bytes[i + k - 20000];
    return bytes;
}

TEST(InflateWindow, IsAsLargeAsTheStreamDeclares) {
    // A 512-byte window: what libpng writes for a few hundred bytes of rows.
    const std::vector<unsigned char> small = CrowdedChains();
    const std::vector<unsigned char> part(small.begin(), small.begin() + 400);
    const std::vector<unsigned char> stream = Deflate(part, 6, nullptr, 9);
    ASSERT_EQ(stream[0] >> 4, 1) << "not a 512-byte window";
    COUNTINGHEAP heap{};
    z_stream inflater;
    InitInflate(&inflater, &heap);
    std::vector<unsigned char> out;
    EXPECT_EQ(InflateInChunks(&inflater, stream, out, 33), Z_STREAM_END);
    EXPECT_TRUE(out == part);
    // The state (some 7 KB) and 512 bytes of window, with padding: not a
    // window of 32 KB.
    EXPECT_LT(heap.bytes, 12u * 1024) << "the window is larger than the stream's";

    // The same decoder, reset, meets a stream of a 32 KB window: it grows
    // the window and decodes repeats 20000 bytes back.
    const std::vector<unsigned char> far = FarRepeats(100000);
    ASSERT_EQ(inflateReset2(&inflater, 0), Z_OK);
    out.clear();
    EXPECT_EQ(InflateInChunks(&inflater, Deflate(far, 6, nullptr, 15), out, 1000), Z_STREAM_END);
    EXPECT_TRUE(out == far);
    EXPECT_GT(heap.bytes, 32u * 1024);
    inflateEnd(&inflater);
}

TEST(InflateWindow, CopiesAndFailuresKeepTheirPromises) {
    const std::vector<unsigned char> far = FarRepeats(100000);
    const std::vector<unsigned char> stream = Deflate(far, 6, nullptr, 15);

    // A copy taken halfway decodes the rest as the original does.
    COUNTINGHEAP heap{};
    z_stream original;
    InitInflate(&original, &heap);
    std::vector<unsigned char> first(50000);
    original.next_in = const_cast<Bytef*>(stream.data());
    original.avail_in = uInt(stream.size());
    original.next_out = first.data();
    original.avail_out = uInt(first.size());
    ASSERT_EQ(inflate(&original, Z_NO_FLUSH), Z_OK);
    ASSERT_EQ(original.avail_out, 0u);
    z_stream copy;
    ASSERT_EQ(inflateCopy(&copy, &original), Z_OK);
    for (z_stream* s : {&original, &copy}) {
        std::vector<unsigned char> rest(far.size() - first.size());
        s->next_out = rest.data();
        s->avail_out = uInt(rest.size());
        EXPECT_EQ(inflate(s, Z_FINISH), Z_STREAM_END);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), far.begin() + long(first.size())));
        inflateEnd(s);
    }
    EXPECT_TRUE(std::equal(first.begin(), first.end(), far.begin()));

    // A window that cannot be allocated is a memory error, not a crash.
    COUNTINGHEAP failing{0, 0, 2};
    z_stream inflater;
    InitInflate(&inflater, &failing);
    std::vector<unsigned char> out;
    EXPECT_EQ(InflateInChunks(&inflater, stream, out, 1000), Z_MEM_ERROR);
    inflateEnd(&inflater);
}

}  // namespace
