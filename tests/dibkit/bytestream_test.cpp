// SPDX-License-Identifier: Zlib
// File removal and the byte-stream helpers over real file descriptors.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dibkit.h"
#include "testsupport.h"

namespace {

using zezazu::bytesleft;

class ByteStream : public ::testing::Test {
protected:
    void SetUp() override { zezazu::resetbuffer(); }
    void TearDown() override {
        for (int fd : fds) close(fd);
    }

    std::string Path(const std::string& name) { return scratch.Path(name); }

    // Writes `bytes` to a new file and opens it for reading.
    int OpenWith(const std::string& name, const std::vector<unsigned char>& bytes) {
        int fd = open(Path(name).c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        EXPECT_GE(fd, 0);
        if (!bytes.empty()) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        }
        lseek(fd, 0, SEEK_SET);
        fds.push_back(fd);
        return fd;
    }

    int OpenEmpty(const std::string& name, int flags) {
        int fd = open(Path(name).c_str(), O_CREAT | O_TRUNC | flags, 0600);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }

    static off_t Position(int fd) { return lseek(fd, 0, SEEK_CUR); }

    zztest::TempDir scratch;
    const std::string& dir = scratch.path;
    std::vector<int> fds;
};

// Every byte value, 0xFF included, at a position-dependent place.
std::vector<unsigned char> Content(std::size_t size, unsigned seed = 0) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + seed);
    return bytes;
}

TEST_F(ByteStream, BufferedReadFillsOncePer2048BytesAndEndsWithMinusOne) {
    // After call i the file has been read to the end of the fill that
    // delivered byte i, and the buffer holds the rest of that fill.
    const std::size_t sizes[] = {0, 1, 2047, 2048, 2049, 2048 + 100, 2048 + 2047, 4096, 5000};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> bytes = Content(size);
        int fd = OpenWith("read" + std::to_string(size), bytes);
        zezazu::resetbuffer();
        for (std::size_t i = 1; i <= size; ++i) {
            int got = zezazu::getbufferedbyte(fd);
            ASSERT_EQ(got, bytes[i - 1]) << "call " << i;
            std::size_t filled = std::min(size, (i + 2047) / 2048 * 2048);
            ASSERT_EQ(Position(fd), off_t(filled)) << "call " << i;
            ASSERT_EQ(bytesleft, filled - i) << "call " << i;
        }
        for (int extra = 0; extra < 3; ++extra) {
            EXPECT_EQ(zezazu::getbufferedbyte(fd), -1);
            EXPECT_EQ(bytesleft, 0u);
        }
    }
}

TEST_F(ByteStream, ByteFFIsNeverMinusOne) {
    int fd = OpenWith("ff", {0xFF, 0x00, 0xFF});
    EXPECT_EQ(zezazu::getbyte(fd), 255);
    EXPECT_EQ(zezazu::getbyte(fd), 0);
    EXPECT_EQ(zezazu::getbufferedbyte(fd), 255);
    EXPECT_EQ(zezazu::getbufferedbyte(fd), -1);
    EXPECT_EQ(zezazu::getbyte(fd), -1);
}

TEST_F(ByteStream, FailedReadIsTreatedLikeEndOfFile) {
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);  // read() fails: EISDIR
    ASSERT_GE(dirFd, 0);
    fds.push_back(dirFd);
    char byte;
    for (int fd : {dirFd, -1}) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(_lread(fd, &byte, 1), 0xFFFFFFFFu);
        EXPECT_EQ(zezazu::getbyte(fd), -1);
        EXPECT_EQ(zezazu::getbufferedbyte(fd), -1);
        EXPECT_EQ(bytesleft, 0u);
    }
}

TEST_F(ByteStream, UnreadBytesOfAnEarlierStreamComeFirstUntilReset) {
    const std::vector<unsigned char> first = Content(3000, 1), second = Content(3000, 2);
    int a = OpenWith("a", first);
    int b = OpenWith("b", second);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(zezazu::getbufferedbyte(a), first[i]);

    // Without resetbuffer the second file yields what was left of the first
    // fill (bytes 10 to 2047 of the first file), then its own bytes.
    for (int i = 10; i < 2048; ++i) ASSERT_EQ(zezazu::getbufferedbyte(b), first[i]) << i;
    EXPECT_EQ(Position(b), 0);
    EXPECT_EQ(zezazu::getbufferedbyte(b), second[0]);

    // With it, the stream starts afresh.
    lseek(b, 0, SEEK_SET);
    zezazu::resetbuffer();
    EXPECT_EQ(zezazu::getbufferedbyte(b), second[0]);
    EXPECT_EQ(zezazu::getbufferedbyte(b), second[1]);
}

TEST_F(ByteStream, BufferedWriteWritesAFullBufferOnlyWhenTheNextByteArrives) {
    int fd = OpenEmpty("write", O_RDWR);
    const std::vector<unsigned char> bytes = Content(2049);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(zezazu::putbufferedbyte(bytes[i], fd), bytes[i]);
    EXPECT_EQ(Position(fd), 0);
    EXPECT_EQ(bytesleft, 2048u);

    EXPECT_EQ(zezazu::putbufferedbyte(bytes[2048], fd), bytes[2048]);
    EXPECT_EQ(Position(fd), 2048);
    EXPECT_EQ(bytesleft, 1u);

    EXPECT_EQ(zezazu::putbufferedbyte(0xFFFF, fd), 65535);
    EXPECT_EQ(Position(fd), 2049);
    EXPECT_EQ(bytesleft, 0u);
    // A flush of an empty buffer writes nothing and still succeeds.
    EXPECT_EQ(zezazu::putbufferedbyte(0xFFFF, fd), 65535);
    EXPECT_EQ(Position(fd), 2049);

    std::vector<unsigned char> back(2049);
    ASSERT_EQ(pread(fd, back.data(), back.size(), 0), 2049);
    EXPECT_EQ(back, bytes);
}

TEST_F(ByteStream, ValuesAbove255WriteTheirLowByteAndComeBackWhole) {
    int fd = OpenEmpty("low", O_RDWR);
    EXPECT_EQ(zezazu::putbyte(0x1FF, fd), 511);
    EXPECT_EQ(zezazu::putbufferedbyte(0x1FF, fd), 511);
    EXPECT_EQ(zezazu::putbufferedbyte(0xFFFE, fd), 0xFFFE);
    EXPECT_EQ(zezazu::putbufferedbyte(0xFFFF, fd), 65535);
    unsigned char back[4] = {};
    EXPECT_EQ(pread(fd, back, sizeof back, 0), 3);
    EXPECT_EQ(back[0], 0xFF);
    EXPECT_EQ(back[1], 0xFF);
    EXPECT_EQ(back[2], 0xFE);
}

TEST_F(ByteStream, FailedWritesReturnMinusOneAndKeepTheBuffer) {
    int fd = OpenEmpty("readonly", O_RDONLY);
    EXPECT_EQ(_lwrite(fd, "x", 1), 0xFFFFFFFFu);
    EXPECT_EQ(zezazu::putbyte('x', fd), -1);

    // A failed flush keeps the bytes and the count.
    ASSERT_EQ(zezazu::putbufferedbyte('a', fd), 'a');
    EXPECT_EQ(zezazu::putbufferedbyte(0xFFFF, fd), -1);
    EXPECT_EQ(bytesleft, 1u);
    EXPECT_EQ(zezazu::bytebuffer[0], 'a');

    // A byte for a full buffer whose write fails is not stored.
    for (int i = 1; i < 2048; ++i) ASSERT_EQ(zezazu::putbufferedbyte('b', fd), 'b');
    EXPECT_EQ(zezazu::putbufferedbyte('c', fd), -1);
    EXPECT_EQ(bytesleft, 2048u);
    EXPECT_EQ(zezazu::bytebuffer[2047], 'b');

    // The same bytes reach a writable file with the next flush.
    int good = OpenEmpty("good", O_RDWR);
    EXPECT_EQ(zezazu::putbufferedbyte(0xFFFF, good), 65535);
    EXPECT_EQ(Position(good), 2048);
}

TEST_F(ByteStream, WritesThenReadsWithoutResetStayInsideTheBuffer) {
    // A buffered read of 2000 bytes, then buffered writes that fill the
    // buffer: a read now must not take bytes from beyond its end.
    int fd = OpenWith("mixed", Content(4096));
    for (int i = 0; i < 2000; ++i) ASSERT_NE(zezazu::getbufferedbyte(fd), -1);
    zezazu::resetbuffer();
    int sink = OpenEmpty("sink", O_RDWR);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(zezazu::putbufferedbyte(0x33, sink), 0x33);
    for (int i = 2000; i < 2048; ++i) ASSERT_EQ(zezazu::getbufferedbyte(fd), 0x33);
    EXPECT_EQ(zezazu::getbufferedbyte(fd), Content(4096)[2048]);  // a fresh fill
    EXPECT_EQ(bytesleft, 2047u);
}

TEST_F(ByteStream, DeleteFileRemovesOnlyANameThatFitsItsCopy) {
    // Build paths of exactly 259 and 260 characters: the first fits the
    // 260-byte copy with its zero, the second does not.
    std::string deep = Path(std::string(60, 'd'));
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    deep += "/" + std::string(60, 'e');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    deep += "/";
    ASSERT_LT(deep.size(), 259u - 1);
    for (std::size_t length : {std::size_t(259), std::size_t(260), std::size_t(300)}) {
        SCOPED_TRACE(length);
        std::string name = deep + std::string(length - deep.size(), 'f');
        ASSERT_EQ(name.size(), length);
        OpenWith(name.substr(dir.size() + 1), {1, 2, 3});
        zezazu::DeleteFileA(name.c_str());
        EXPECT_EQ(access(name.c_str(), F_OK) == 0, length >= 260);
    }

    // A missing name changes nothing; a short one is removed.
    int keep = OpenWith("keep", {1});
    (void)keep;
    zezazu::DeleteFileA(Path("missing").c_str());
    zezazu::DeleteFileA(nullptr);
    EXPECT_EQ(access(Path("keep").c_str(), F_OK), 0);
    zezazu::DeleteFileA(Path("keep").c_str());
    EXPECT_NE(access(Path("keep").c_str(), F_OK), 0);
}

TEST(ByteTables, MasksAndTheOrder8BayerMatrix) {
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(zezazu::masktable[i], 0x80 >> i);
        EXPECT_EQ(zezazu::bittable[i], 1 << i);
    }
    // M(2n)(y, x) = 4 M(n)(y mod n, x mod n) + Q(y div n, x div n), from
    // M(1) = 0, with Q = (0 2; 3 1).
    const int q[2][2] = {{0, 2}, {3, 1}};
    std::vector<int> m = {0};
    for (int n = 1; n < 8; n *= 2) {
        std::vector<int> next(4 * n * n);
        for (int y = 0; y < 2 * n; ++y)
            for (int x = 0; x < 2 * n; ++x)
                next[y * 2 * n + x] = 4 * m[(y % n) * n + x % n] + q[y / n][x / n];
        m = next;
    }
    for (int i = 0; i < 64; ++i) EXPECT_EQ(zezazu::bayerPattern[i], m[i]) << "entry " << i;
    EXPECT_EQ(zezazu::bayerPattern[8], 48);  // row 1 begins 48, 16
}

}  // namespace
