#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Draws the benchmark's chart: the filter's speed against each peer by size
class, both builds, reads and writes.

    chart.py OUT.png --reads READS.tsv... [--levels LEVELS.tsv...]
             [--writes WRITES.tsv...]

READS: zezazu_readcount --list lines of both builds; LEVELS: zezazu_levels
lines (zlib's 6/- of Debian's build, the writer's choice of the bundled one);
WRITES: zezazu_readcount --writes lines.  Each point is a ratio of total CPU
times over the images of one size class (the other's time over the
filter's: above 1, the filter is faster).  Needs matplotlib (Debian's
python3-matplotlib).
"""

import sys

CLASSES = [(32 * 32, "≤ 32²"), (64 * 64, "≤ 64²"), (256 * 256, "≤ 256²"),
           (1024 * 1024, "≤ 1024²"), (float("inf"), "larger")]


def class_of(pixels):
    for i, (limit, _) in enumerate(CLASSES):
        if pixels <= limit:
            return i
    return len(CLASSES) - 1


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def lines(paths, fields):
    for path in paths:
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == fields:
                    yield parts


def build_of(zlib):
    return "bundled" if zlib.startswith("zlib-ng") else "debian"


def timings(rows):
    """{(build, codec): {path: (pixels, [times])}} from (zlib, path, w, h, codec, time)."""
    runs = {}
    for zlib, path, width, height, codec, time in rows:
        if time == "-":
            continue
        entry = runs.setdefault((build_of(zlib), codec), {}).setdefault(
            path, (int(width) * int(height), []))
        entry[1].append(float(time))
    return runs


def ratios(runs, peer, filt):
    """Per size class: the peer's total time over the filter's, on the images
    both have."""
    p, f = runs.get(peer, {}), runs.get(filt, {})
    totals = [[0.0, 0.0] for _ in CLASSES]
    for path, (pixels, times) in f.items():
        if path in p:
            c = class_of(pixels)
            totals[c][0] += median(p[path][1])
            totals[c][1] += median(times)
    return [a / b if b else None for a, b in totals]


def take(args, name):
    out, rest, current = [], [], None
    for arg in args:
        if arg.startswith("--"):
            current = arg
        elif current == name:
            out.append(arg)
        else:
            rest.append(arg)
    return out


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out, args = argv[1], argv[2:]
    reads = timings((z, p, w, h, c, t) for z, g, p, w, h, d, c, t in
                    lines(take(args, "--reads"), 8))
    levels = timings((z, p, w, h, "chosen" if c.startswith("chosen") else c, ms)
                     for z, g, p, dep, w, h, c, size, ms in lines(take(args, "--levels"), 9))
    writes = timings((z, p, w, h, c, t) for z, g, p, w, h, d, c, t, size in
                     lines(take(args, "--writes"), 9))

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2), sharey=True)
    x = list(range(len(CLASSES)))
    series = [
        (left, reads, ("debian", "libpng"), ("debian", "zezazu"), "Debian: vs libpng"),
        (left, reads, ("bundled", "libpng"), ("bundled", "zezazu"), "bundled: vs its libpng"),
        (left, reads, ("debian", "libpng"), ("bundled", "zezazu"), "bundled: vs Debian's libpng"),
        (left, reads, ("bundled", "spng"), ("bundled", "zezazu"), "bundled: vs libspng"),
        (left, reads, ("bundled", "stb"), ("bundled", "zezazu"), "bundled: vs stb_image"),
        (right, levels, ("debian", "6/-"), ("bundled", "chosen"),
         "bundled writer's level vs zlib 6 (no file)"),
        (right, writes, ("debian", "libpng"), ("debian", "zezazu"), "Debian: vs libpng (files)"),
        (right, writes, ("bundled", "libpng"), ("bundled", "zezazu"),
         "bundled: vs its libpng (files)"),
    ]
    for axis, runs, peer, filt, label in series:
        values = ratios(runs, peer, filt)
        if any(v is not None for v in values):
            axis.plot([i for i, v in zip(x, values) if v is not None],
                      [v for v in values if v is not None], marker="o", label=label)
    for axis, title in ((left, "Reads"), (right, "Writes")):
        axis.axhline(1.0, color="grey", linewidth=0.8)
        axis.set_xticks(x)
        axis.set_xticklabels([name for _, name in CLASSES])
        axis.set_title(title)
        axis.set_xlabel("image size (pixels)")
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize=7)
    left.set_ylabel("the other's CPU time / the filter's")
    fig.tight_layout()
    fig.savefig(out, dpi=90)
    print(f"chart: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
