// The bundled build's zlib-ng carries our patch of the search of levels 7 to
// 9, which the writer takes: level 8 searches as zlib's level 6 does, level
// 7 the same with shorter hash chains, level 9 the same with zlib-ng's
// three-byte rolling hash.

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <vector>

namespace {

struct TUNE {
    int good, lazy, nice, chain;
};

// Deflates `input` in one call at `level`, with the matcher's parameters
// replaced by `tune` where one is given.
std::vector<unsigned char> Deflate(const std::vector<unsigned char>& input, int level,
                                   const TUNE* tune) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_FILTERED), Z_OK);
    if (tune != nullptr)
        EXPECT_EQ(deflateTune(&stream, tune->good, tune->lazy, tune->nice, tune->chain), Z_OK);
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

TEST(BundledZlibng, LevelsSevenToNineSearchAsTheWriterExpects) {
#ifndef ZLIBNG_VERSION
    GTEST_SKIP() << "zlib's own levels: nothing of ours in them";
#else
    const std::vector<unsigned char> input = CrowdedChains();
    const TUNE zlibSix{8, 16, 128, 128};
    const TUNE shallower{8, 16, 128, 64};
    const std::vector<unsigned char> seven = Deflate(input, 7, nullptr);
    const std::vector<unsigned char> eight = Deflate(input, 8, nullptr);
    const std::vector<unsigned char> nine = Deflate(input, 9, nullptr);
    // Each level is the search the patch gives it...
    EXPECT_EQ(eight, Deflate(input, 7, &zlibSix)) << "level 8 is not zlib's level-6 search";
    EXPECT_EQ(seven, Deflate(input, 8, &shallower)) << "level 7 does not follow chains of 64";
    EXPECT_EQ(nine, Deflate(input, 9, &zlibSix)) << "level 9 is not zlib's level-6 search";
    // ...which the input tells apart: the depth, and the hash.
    EXPECT_NE(seven, eight);
    EXPECT_NE(eight, nine);
    // Every stream is still plain deflate.
    for (const std::vector<unsigned char>* stream : {&seven, &eight, &nine}) {
        std::vector<unsigned char> back(input.size());
        uLongf length = uLongf(back.size());
        ASSERT_EQ(uncompress(back.data(), &length, stream->data(), uLong(stream->size())), Z_OK);
        EXPECT_EQ(length, input.size());
        EXPECT_TRUE(back == input);
    }
#endif
}

}  // namespace
