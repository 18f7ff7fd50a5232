#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Writes the reference DIB checksums of the PngSuite images.

Each valid image is decoded here, with Python's zlib and nothing else, and
turned into the packed DIB the filter's reader must produce: a 40-byte
header, a colour table (2^depth RGBQUADs up to 8 bits) and bottom-up rows
padded to 4 bytes.  The depth rule, the colour tables and the widening of the
narrower formats are those of the reader.  One line per image:

    NAME SIZE CRC32

Run from the repository root:
    python3 tests/scripts/pngsuite_reference.py > tests/data/pngsuite/reference.txt
A second argument NAME.png writes that image's DIB to stdout instead.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.join(HERE, "..", "data", "pngsuite")
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
         (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]  # x0, y0, dx, dy


def chunks(data):
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        if kind == b"IEND":
            return
        pos += 12 + length


def unfilter(raw, lines, rowbytes, bpp):
    out, prev, pos = [], bytearray(rowbytes), 0
    for _ in range(lines):
        kind, row = raw[pos], bytearray(raw[pos + 1:pos + 1 + rowbytes])
        pos += 1 + rowbytes
        for i in range(rowbytes):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                row[i] = (row[i] + pred) & 255
        out.append(row)
        prev = row
    return out, pos


def samples(row, count, depth):
    """The first `count` samples of a packed row, as integers."""
    if depth == 8:
        return list(row[:count])
    if depth == 16:
        return [row[2 * i] << 8 | row[2 * i + 1] for i in range(count)]
    per_byte = 8 // depth
    mask = (1 << depth) - 1
    return [(row[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & mask
            for i in range(count)]


def decode(data):
    """Width, height, depth, colour type, palette and pixels[y][x] = tuple."""
    ihdr = next(body for kind, body in chunks(data) if kind == b"IHDR")
    width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", ihdr)
    palette = b"".join(body for kind, body in chunks(data) if kind == b"PLTE")
    raw = zlib.decompress(b"".join(body for kind, body in chunks(data) if kind == b"IDAT"))
    channels = CHANNELS[ctype]
    bits = depth * channels
    bpp = max(1, bits // 8)
    pixels = [[None] * width for _ in range(height)]
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    pos = 0
    for x0, y0, dx, dy in passes:
        cols = (width - x0 + dx - 1) // dx if width > x0 else 0
        lines = (height - y0 + dy - 1) // dy if height > y0 else 0
        if not cols or not lines:
            continue
        rowbytes = (cols * bits + 7) // 8
        rows, used = unfilter(raw[pos:], lines, rowbytes, bpp)
        pos += used
        for j, row in enumerate(rows):
            values = samples(row, cols * channels, depth)
            for i in range(cols):
                pixels[y0 + j * dy][x0 + i * dx] = tuple(values[i * channels:(i + 1) * channels])
    return width, height, depth, ctype, palette, pixels


def adjust(bits):
    if bits == 1:
        return 1
    if 2 <= bits <= 4:
        return 4
    if 5 <= bits <= 8:
        return 8
    if 25 <= bits <= 32:
        return 32
    return 24


def dib(data):
    width, height, depth, ctype, palette, pixels = decode(data)
    requested = min(depth * CHANNELS[ctype], 32)
    dibdepth = adjust(requested)
    colors = 1 << dibdepth if dibdepth <= 8 else 0
    table = bytearray(4 * colors)
    if ctype == 0 and colors:
        greys = {1: [0, 255], 2: [0, 0x54, 0xA8, 0xFF], 4: [0x11 * i for i in range(16)]}
        for i, g in enumerate(greys.get(depth, range(256))):
            table[4 * i:4 * i + 3] = bytes([g, g, g])
    elif colors:
        for i in range(min(len(palette) // 3, colors)):
            r, g, b = palette[3 * i:3 * i + 3]
            table[4 * i:4 * i + 3] = bytes([b, g, r])
    stride = (dibdepth * width + 31) // 32 * 4
    high = (lambda v: v >> 8) if depth == 16 else (lambda v: v)
    rows = []
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x, px in enumerate(pixels[y]):
            if dibdepth <= 8:
                value, bit = px[0], x * dibdepth
                row[bit // 8] |= value << (8 - dibdepth - bit % 8)
            elif ctype == 0:
                row[3 * x:3 * x + 3] = bytes([high(px[0])] * 3)
            elif ctype == 4:
                g = high(px[0])
                if dibdepth == 24:
                    row[3 * x:3 * x + 3] = bytes([g, g, g])
                else:
                    row[4 * x:4 * x + 4] = bytes([g, g, g, high(px[1])])
            elif ctype == 2:
                r, g, b = (high(v) for v in px)
                if dibdepth == 24:
                    row[3 * x:3 * x + 3] = bytes([b, g, r])
                else:
                    row[4 * x:4 * x + 4] = bytes([b, g, r, 255])
            else:
                r, g, b, a = (high(v) for v in px)
                row[4 * x:4 * x + 4] = bytes([b, g, r, a])
        rows.append(bytes(row))
    image = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, dibdepth, 0,
                         len(image), 0, 0, colors, colors)
    return header + bytes(table) + image


def main():
    if len(sys.argv) > 1:
        with open(os.path.join(SUITE, sys.argv[1]), "rb") as f:
            sys.stdout.buffer.write(dib(f.read()))
        return
    for name in sorted(os.listdir(SUITE)):
        if not name.endswith(".png") or name.startswith("x"):
            continue
        with open(os.path.join(SUITE, name), "rb") as f:
            block = dib(f.read())
        print(name, len(block), "%08x" % zlib.crc32(block))


if __name__ == "__main__":
    main()
