// SPDX-License-Identifier: Zlib
// File removal, the byte-stream helpers and the constant bit and dither
// tables.

#include <cstdio>
#include <cstring>

#include "dibkit.h"

namespace zezazu {

unsigned char bytebuffer[BYTEBUFFER_SIZE];
std::uint32_t bytesleft = 0;
std::uint32_t nextbyte = 0;

const unsigned char masktable[8] = {0x80, 0x40, 0x20, 0x10,
                                    0x08, 0x04, 0x02, 0x01};
const unsigned char bittable[8] = {0x01, 0x02, 0x04, 0x08,
                                   0x10, 0x20, 0x40, 0x80};

// The Bayer matrix of order 8: each value 0 to 63 once.
const unsigned char bayerPattern[64] = {
    0,  32, 8,  40, 2,  34, 10, 42,  //
    48, 16, 56, 24, 50, 18, 58, 26,  //
    12, 44, 4,  36, 14, 46, 6,  38,  //
    60, 28, 52, 20, 62, 30, 54, 22,  //
    3,  35, 11, 43, 1,  33, 9,  41,  //
    51, 19, 59, 27, 49, 17, 57, 25,  //
    15, 47, 7,  39, 13, 45, 5,  37,  //
    63, 31, 55, 23, 61, 29, 53, 21,
};

void DeleteFileA(const char* name) {
    if (!name) return;
    // A name too long for the copy is not truncated: the shortened name
    // could be that of another file.
    if (std::memchr(name, 0, MAX_PATH) == nullptr) return;
    char copy[MAX_PATH];
    lstrcpyA(copy, name);
    std::remove(copy);
}

int getbyte(int file) {
    unsigned char byte;
    return _lread(file, &byte, 1) == 1 ? byte : -1;
}

int putbyte(unsigned short value, int file) {
    unsigned char byte = static_cast<unsigned char>(value & 0xFF);
    return _lwrite(file, reinterpret_cast<LPCCH>(&byte), 1) == 1 ? value : -1;
}

void resetbuffer() { bytesleft = 0; }

int getbufferedbyte(int file) {
    // A buffer last used for writing, not reset, can hold more bytes than a
    // fill left behind `nextbyte`: it is refilled rather than read beyond
    // its end.
    if (bytesleft == 0 || nextbyte >= BYTEBUFFER_SIZE) {
        UINT got = _lread(file, bytebuffer, BYTEBUFFER_SIZE);
        // End of file, and a failed read alike: nothing to deliver.
        if (got == 0 || got > BYTEBUFFER_SIZE) {
            bytesleft = 0;
            return -1;
        }
        bytesleft = got;
        nextbyte = 0;
    }
    --bytesleft;
    return bytebuffer[nextbyte++];
}

namespace {

// Writes what the buffer holds; false when the write fell short, the buffer
// and its count then unchanged.
bool WriteBuffer(int file) {
    if (_lwrite(file, reinterpret_cast<LPCCH>(bytebuffer), bytesleft) != bytesleft)
        return false;
    bytesleft = 0;
    return true;
}

}  // namespace

int putbufferedbyte(unsigned short value, int file) {
    if (value == FLUSH_BYTE_STREAM) return WriteBuffer(file) ? value : -1;
    if (bytesleft >= BYTEBUFFER_SIZE && !WriteBuffer(file)) return -1;
    bytebuffer[bytesleft++] = static_cast<unsigned char>(value & 0xFF);
    return value;
}

}  // namespace zezazu
