#!/usr/bin/python3
# SPDX-License-Identifier: Zlib
"""Pillow as a host would use it to trade packed DIBs, timed on the corpus.

    pillow_bench.py LIBZEZAZU32.SO CORPUS_DIR OUT_DIR RESULT.json [--min-time S] [--filter REGEX]

Reads: Image.open and load, then the packed DIB of the filter's layout
(header, colour table, bottom-up rows padded to 4 bytes, blue-green-red),
converting where Pillow keeps another mode.  Writes: the filter's DIB of
the image (read once through the library, untimed) as Pillow's image, then
saved as PNG with Pillow's defaults.  Every result is checked first with the
library itself (through ctypes): a read must give the filter's DIB, a
written file must read back as the DIB written.  Times are CPU time per
call, the median of batches of at least --min-time seconds; the results
are written as Google Benchmark JSON (read/IMAGE/pillow, write/IMAGE/pillow)
for bench_table.py.  2-bit images are left out: Pillow scales them to 8-bit
greys.
"""

import ctypes
import io
import json
import os
import re
import struct
import sys
import time

from PIL import Image, __version__ as pillow_version


def library(path):
    lib = ctypes.CDLL(path)
    lib.PNGReadGraphicFile.restype = ctypes.c_void_p
    lib.PNGReadGraphicFile.argtypes = [ctypes.c_char_p]
    lib.GlobalLock.restype = ctypes.c_void_p
    lib.GlobalLock.argtypes = [ctypes.c_void_p]
    lib.GlobalUnlock.argtypes = [ctypes.c_void_p]
    lib.GlobalSize.restype = ctypes.c_size_t
    lib.GlobalSize.argtypes = [ctypes.c_void_p]
    lib.GlobalFree.argtypes = [ctypes.c_void_p]
    return lib


def filter_dib(lib, path):
    """The packed DIB the filter reads from a file, as bytes, or None."""
    handle = lib.PNGReadGraphicFile(path.encode())
    if not handle:
        return None
    size = lib.GlobalSize(handle)
    data = ctypes.string_at(lib.GlobalLock(handle), size)
    lib.GlobalUnlock(handle)
    lib.GlobalFree(handle)
    return data


def stride(width, bits):
    return (width * bits + 31) // 32 * 4


def grey_table(levels):
    return b"".join(bytes((g, g, g, 0)) for g in levels)


def packed_dib(im, bits, table):
    """Header, colour table (2^bits entries up to 8 bits) and rows of `im`,
    whose mode is the raw layout of those rows."""
    width, height = im.size
    rawmode = {"RGB": "BGR", "RGBA": "BGRA", "P": "P", "L": "L", "1": "1"}[im.mode]
    rows = im.tobytes("raw", (rawmode, stride(width, bits), -1))
    colours = 1 << bits if bits <= 8 else 0
    table = table.ljust(4 * colours, b"\0")[: 4 * colours]
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 0, 0,
                         colours, colours)
    return header + table + rows


def png_format(path):
    """The bit depth and colour type of a PNG file's header."""
    with open(path, "rb") as f:
        head = f.read(26)
    return head[24], head[25]


def pillow_read(path, wide_rgb):
    """Decode with Pillow and build the filter's DIB.  16-bit RGB opens as
    8-bit RGB (the high bytes), which the filter's DIB holds as 32 bits with
    opaque alpha (`wide_rgb`)."""
    im = Image.open(path)
    im.load()
    mode = im.mode
    if mode == "RGB":
        return packed_dib(im.convert("RGBA"), 32, b"") if wide_rgb else packed_dib(im, 24, b"")
    if mode == "RGBA":
        return packed_dib(im, 32, b"")
    if mode == "P":
        palette = im.getpalette() or []
        table = b"".join(bytes((palette[i + 2], palette[i + 1], palette[i], 0))
                         for i in range(0, len(palette) - 2, 3))
        return packed_dib(im, 8, table)
    if mode == "L":
        return packed_dib(im, 8, grey_table(range(256)))
    if mode == "1":
        return packed_dib(im, 1, grey_table((0, 255)))
    if mode == "LA":
        return packed_dib(im.convert("RGB"), 24, b"")
    if mode in ("I", "I;16", "I;16B"):
        # 16-bit grey: the high byte of each sample, widened to colour.
        grey = im.point(lambda v: v * (1 / 256)).convert("L")
        return packed_dib(grey.convert("RGB"), 24, b"")
    return None


def dib_image(dib):
    """Pillow's image of a packed DIB, as a host would make it for a save."""
    _, width, height, _, bits = struct.unpack_from("<IiiHH", dib)
    colours = 1 << bits if bits <= 8 else 0
    rows = dib[40 + 4 * colours:]
    if bits == 24:
        return Image.frombuffer("RGB", (width, height), rows, "raw", "BGR", stride(width, 24), -1)
    if bits == 32:
        return Image.frombuffer("RGBA", (width, height), rows, "raw", "BGRA", stride(width, 32), -1)
    mode = {1: "P;1", 4: "P;4", 8: "P"}[bits]
    im = Image.frombuffer("P", (width, height), rows, "raw", mode, stride(width, bits), -1)
    table = dib[40:40 + 4 * colours]
    im.putpalette(b"".join(bytes((table[i + 2], table[i + 1], table[i])) for i in range(0, len(table), 4)))
    return im


def timed(call, min_time):
    """Median CPU seconds per call over 5 batches of at least min_time / 5."""
    batches = []
    for _ in range(5):
        count, start = 0, time.process_time()
        while True:
            call()
            count += 1
            elapsed = time.process_time() - start
            if elapsed >= min_time / 5:
                break
        batches.append(elapsed / count)
    batches.sort()
    return batches[len(batches) // 2]


def record(name, seconds, dib_bytes, **extra):
    run = {"name": name, "run_name": name, "run_type": "iteration", "cpu_time": seconds * 1e9,
           "real_time": seconds * 1e9, "time_unit": "ns", "bytes_per_second": dib_bytes / seconds,
           "dib_bytes": dib_bytes}
    run.update(extra)
    return run


def main(argv):
    args = argv[1:]
    min_time, pattern = 0.5, None
    while len(args) > 4:
        if args[-2] == "--min-time":
            min_time = float(args[-1])
        elif args[-2] == "--filter":
            pattern = re.compile(args[-1])
        else:
            print(__doc__, file=sys.stderr)
            return 2
        args = args[:-2]
    if len(args) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    lib_path, corpus, out, result = args
    lib = library(lib_path)
    os.makedirs(out, exist_ok=True)
    runs = []
    failures = 0
    with open(os.path.join(corpus, "manifest.txt")) as manifest:
        entries = [line.split() for line in manifest if line.strip()]
    for file_name, roles in entries:
        path = os.path.join(corpus, file_name)
        image = file_name[:-4]
        roles = roles.split(",")
        reference = filter_dib(lib, path)
        if "read" in roles and png_format(path)[0] != 2:
            name = f"read/{image}/pillow"
            if not pattern or pattern.search(name):
                depth, colour_type = png_format(path)
                read = lambda p=path, w=(depth == 16 and colour_type == 2): pillow_read(p, w)
                dib = read()
                if dib is None or reference is None or dib[40:] != reference[40:len(dib)] or \
                        len(dib) != len(reference):
                    runs.append({"name": name, "run_name": name, "error_occurred": True,
                                 "error_message": "the DIB differs from the filter's"})
                    failures += 1
                else:
                    runs.append(record(name, timed(read, min_time), len(dib)))
        if "write" in roles:
            name = f"write/{image}/pillow"
            if pattern and not pattern.search(name):
                continue
            target = os.path.join(out, f"{image}-pillow.png")
            write = lambda t=target, d=reference: dib_image(d).save(t, "PNG")
            write()
            back = filter_dib(lib, target)
            if back is None or back[40:] != reference[40:]:
                runs.append({"name": name, "run_name": name, "error_occurred": True,
                             "error_message": "the file written does not read back as the DIB"})
                failures += 1
                continue
            runs.append(record(name, timed(write, min_time), len(reference),
                               file_bytes=os.path.getsize(target)))
    with open(result, "w") as f:
        json.dump({"context": {"pillow": pillow_version}, "benchmarks": runs}, f, indent=1)
    print(f"pillow {pillow_version}: {len(runs) - failures} benchmarks, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
