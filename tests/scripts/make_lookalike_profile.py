#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Writes tests/data/icc/srgb-lookalike.icc: a 3144-byte RGB display
profile, with no tags, whose length, rendering intent (perceptual), Adler-32
and CRC-32 are those libpng lists for a widespread sRGB profile that it
reports as "known incorrect".  libpng identifies that profile by those four
values alone, so a PNG carrying this one gets the same warning; the reader's
tests use it to show that such files are read.

The free bytes after the header are set so that the two checksums come out
right: first the Adler-32, then the CRC-32 through changes that leave the
Adler-32 as it is (a byte raised by d between two lowered by d/2 each, or
rather the pattern +d, -2d, +d, which changes neither of its sums)."""
import os
import struct
import zlib

LENGTH, INTENT = 3144, 0
ADLER, CRC = 0xF784F3FB, 0x182EA552
MOD = 65521

p = bytearray(LENGTH)
struct.pack_into(">I", p, 0, LENGTH)
p[8] = 2  # version 2
p[12:16], p[16:20], p[20:24], p[36:40] = b"mntr", b"RGB ", b"XYZ ", b"acsp"
struct.pack_into(">I", p, 64, INTENT)
struct.pack_into(">III", p, 68, 0xF6D6, 0x10000, 0xD32D)  # D50
struct.pack_into(">I", p, 128, 0)  # no tags
FREE = 132
for i in range(FREE, LENGTH):
    p[i] = 128


def sums(data):
    a, b = 1, 0
    for x in data:
        a = (a + x) % MOD
        b = (b + a) % MOD
    return a, b


# Adler-32: the low half is 1 + the byte sum, the high half the sum of the
# byte i weighted by LENGTH - i (plus LENGTH).
a, b = sums(p)
want_a, want_b = ADLER & 0xFFFF, ADLER >> 16
da = (want_a - a) % MOD
if da > MOD // 2:
    da -= MOD
pos = 200
while da:
    step = max(-100, min(100, da))
    p[pos] += step
    da -= step
    pos += 1
a, b = sums(p)
assert a == want_a
db = (want_b - b) % MOD
if db > MOD // 2:
    db -= MOD
# +u at i and -u at i + k change the high half by u * k, the low half not.
k = 2000
u, rest = divmod(abs(db), k)
sign = 1 if db > 0 else -1
at = 600
while u:
    step = min(u, 100)
    p[at] += sign * step
    p[at + k] -= sign * step
    u -= step
    at += 1
if rest:
    p[at] += sign
    p[at + rest] -= sign
assert sums(p) == (want_a, want_b)
assert zlib.adler32(bytes(p)) == ADLER

# CRC-32 through +d, -2d, +d patterns, met in the middle.
base = bytes(p)
zero_crc = zlib.crc32(bytes(LENGTH))
need = CRC ^ zlib.crc32(base)  # the XOR of the patterns' own parts
starts = [140 + 4 * t for t in range(5)]


def options(start):
    out = []
    for d in range(-63, 64):
        if d == 0:
            continue
        e = bytearray(LENGTH)
        new = (128 + d, 128 - 2 * d, 128 + d)
        for j in range(3):
            e[start + j] = base[start + j] ^ new[j]
        out.append((zlib.crc32(bytes(e)) ^ zero_crc, d))
    return out


opts = [options(s) for s in starts]
left = {}
for c0, d0 in opts[0]:
    for c1, d1 in opts[1]:
        for c2, d2 in opts[2]:
            left[c0 ^ c1 ^ c2] = (d0, d1, d2)
found = None
for c3, d3 in opts[3]:
    for c4, d4 in opts[4]:
        hit = left.get(need ^ c3 ^ c4)
        if hit:
            found = hit + (d3, d4)
            break
    if found:
        break
assert found, "no combination found"
for s, d in zip(starts, found):
    p[s], p[s + 1], p[s + 2] = 128 + d, 128 - 2 * d, 128 + d
assert zlib.adler32(bytes(p)) == ADLER and zlib.crc32(bytes(p)) == CRC

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "icc",
                   "srgb-lookalike.icc")
with open(out, "wb") as f:
    f.write(p)
print("wrote", os.path.normpath(out))
