#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Writes the crafted seed files of the fuzz harnesses into fuzz/seeds/.

pngread: small PNG files for the formats and rules the reader handles
(narrow formats, short or missing palettes, interlacing, split image data,
chunks after the image, the limits of the DIB's data model).
pngwrite: packed DIBs of every depth the writer takes, behind the 4-byte
size rule of pngwrite_fuzzer.cpp.
bmpread: small BMP files of each kind the tool's BMP reader takes (every
depth, RLE8 and RLE4 with each escape, top-down rows, masks, the longer
headers, a short colour table) and the first it refuses beyond 65535 pixels.

The files are checked in; run this again only to change them.
"""
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(4)


def chunk(kind, data):
    body = kind.encode() + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def ihdr(width, height, depth, color, interlace=0):
    return chunk("IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, interlace))


def png(*chunks):
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunks) + chunk("IEND", b"")


def scanlines(width, height, bits, random_rows=True):
    row = (width * bits + 7) // 8
    return b"".join(b"\0" + (bytes(rng.randrange(256) for _ in range(row)) if random_rows
                             else bytes(row)) for _ in range(height))


def simple(width, height, depth, color, extra=b"", after=b""):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    data = zlib.compress(scanlines(width, height, depth * channels))
    return png(ihdr(width, height, depth, color), extra, chunk("IDAT", data), after)


def split_idat(width, height, depth, color, piece):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    data = zlib.compress(scanlines(width, height, depth * channels))
    return png(ihdr(width, height, depth, color),
               *[chunk("IDAT", data[i:i + piece]) for i in range(0, len(data), piece)])


def interlaced(width, height, depth, color):
    # Adam7: passes of the image, each a set of filtered scanlines.
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        cols = len(range(x0, width, dx))
        rows = len(range(y0, height, dy))
        if cols and rows:
            raw += scanlines(cols, rows, depth * channels)
    return png(ihdr(width, height, depth, color, 1), chunk("IDAT", zlib.compress(raw)))


def declaring(width, height, depth, color):
    return png(ihdr(width, height, depth, color), chunk("IDAT", zlib.compress(bytes(64))))


def palette(entries):
    return chunk("PLTE", bytes(rng.randrange(256) for _ in range(3 * entries)))


READ_SEEDS = {
    "grey2-odd-width.png": simple(5, 3, 2, 0),
    "grey16.png": simple(3, 2, 16, 0),
    "grey-alpha8.png": simple(3, 3, 8, 4),
    "grey-alpha16.png": simple(2, 2, 16, 4),
    "rgb16.png": simple(3, 2, 16, 2),
    "palette4-short-table.png": simple(7, 2, 4, 3, palette(3)),
    "palette2-no-table.png": simple(6, 2, 2, 3),
    "palette8-transparency.png": simple(4, 4, 8, 3, palette(256) + chunk("tRNS", b"\0\x80")),
    "interlaced-grey2.png": interlaced(5, 5, 2, 0),
    "interlaced-rgba16.png": interlaced(9, 3, 16, 6),
    "split-one-byte-chunks.png": split_idat(4, 4, 8, 2, 1),
    "text-after-image.png": simple(2, 2, 8, 0, after=chunk("tEXt", b"k\0v") +
                                   chunk("zTXt", b"k\0\0" + zlib.compress(b"value"))),
    "wide-65535.png": png(ihdr(65535, 1, 1, 0), chunk("IDAT", zlib.compress(bytes(8193)))),
    "tall-65535.png": png(ihdr(1, 65535, 8, 0), chunk("IDAT", zlib.compress(bytes(2 * 65535)))),
    "wide-65536.png": declaring(65536, 1, 8, 0),
    "dib-beyond-4gib.png": declaring(32768, 32768, 8, 6),
    "bomb.png": declaring(20000, 20000, 8, 6),
}


def dib(width, height, depth, header_size=40, compression=0, masks=b""):
    colors = 1 << depth if depth <= 8 else 0
    stride = (depth * width + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, depth, compression,
                         stride * height, 0, 0, colors, colors)
    header += bytes(header_size - 40) if header_size > 40 else b""
    table = b"".join(bytes([rng.randrange(256), rng.randrange(256), rng.randrange(256), 0])
                     for _ in range(colors))
    rows = bytes(rng.randrange(256) for _ in range(stride * height))
    return header + masks + table + rows


def rule(mode, value=0):
    return bytes([mode, value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF])


BITFIELDS = struct.pack("<III", 0x00FF0000, 0x0000FF00, 0x000000FF)

WRITE_SEEDS = {
    "dib1.bin": rule(0) + dib(33, 3, 1),
    "dib2.bin": rule(0) + dib(5, 2, 2),
    "dib4.bin": rule(0) + dib(3, 3, 4),
    "dib8.bin": rule(0) + dib(31, 2, 8),
    "dib24.bin": rule(0) + dib(5, 3, 24),
    "dib32.bin": rule(0) + dib(2, 2, 32),
    "dib8-header124.bin": rule(0) + dib(3, 2, 8, header_size=124),
    "dib32-bitfields.bin": rule(0) + dib(3, 2, 32, compression=3, masks=BITFIELDS),
    "dib24-block-one-short.bin": rule(1, 0xFF) + dib(5, 3, 24),
    "dib4-block-longer.bin": rule(1, 0x40) + dib(3, 3, 4),
    "dib8-block-of-50.bin": rule(2, 50) + dib(4, 4, 8),
    "dib24-rle.bin": rule(0) + dib(2, 2, 24, compression=1),
}


def bmp(width, height, depth, compression=0, header_size=40, masks=b"", colors=None, rows=None,
        alpha_mask=None):
    """A BMP file: the 14-byte file header, then the DIB."""
    table_entries = (1 << depth if depth <= 8 else 0) if colors is None else colors
    stride = (depth * width + 31) // 32 * 4
    if rows is None:
        rows = bytes(rng.randrange(256) for _ in range(stride * abs(height)))
    extra = bytes(header_size - 40) if header_size > 40 else b""
    if alpha_mask is not None and header_size >= 56:
        extra = struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, alpha_mask) + extra[16:]
    header = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, depth, compression,
                         len(rows), 0, 0, colors or 0, 0) + extra
    table = b"".join(bytes([rng.randrange(256), rng.randrange(256), rng.randrange(256), 0])
                     for _ in range(table_entries))
    offset = 14 + len(header) + len(masks) + len(table)
    return (b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + header + masks + table
            + rows)


# RLE data: runs, an absolute run (padded to 16 bits), a move, ends of line
# and the end of the bitmap.
RLE8 = bytes([3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 2, 9, 0, 2, 1, 1, 0, 0, 4, 5, 0, 1])
RLE4 = bytes([5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 2, 1, 3, 0x67, 0, 0, 6, 0x89, 0, 1])

BMP_SEEDS = {
    "bmp1.bmp": bmp(9, 3, 1),
    "bmp2.bmp": bmp(5, 2, 2),
    "bmp4.bmp": bmp(7, 3, 4),
    "bmp8-short-table.bmp": bmp(5, 2, 8, colors=3),
    "bmp24-odd-width.bmp": bmp(5, 3, 24),
    "bmp24-top-down.bmp": bmp(3, -2, 24),
    "bmp32-alpha.bmp": bmp(3, 2, 32),
    "bmp32-no-alpha.bmp": bmp(2, 2, 32, rows=bytes([9, 8, 7, 0] * 4)),
    "bmp32-bitfields.bmp": bmp(3, 2, 32, compression=3, masks=BITFIELDS),
    "bmp32-header108-alpha-mask.bmp": bmp(2, 2, 32, compression=3, header_size=108,
                                          alpha_mask=0xFF000000),
    "bmp8-header124.bmp": bmp(3, 2, 8, header_size=124),
    "rle8.bmp": bmp(6, 4, 8, compression=1, rows=RLE8),
    "rle4.bmp": bmp(7, 4, 4, compression=2, rows=RLE4),
    "rle4-taller-than-65535.bmp": bmp(127, 8323136, 4, compression=2, rows=bytes([0, 1])),
}


def main():
    for name, seeds in (("pngread", READ_SEEDS), ("pngwrite", WRITE_SEEDS), ("bmpread", BMP_SEEDS)):
        folder = os.path.join(HERE, "seeds", name)
        os.makedirs(folder, exist_ok=True)
        for file, content in seeds.items():
            with open(os.path.join(folder, file), "wb") as out:
                out.write(content)


if __name__ == "__main__":
    main()
