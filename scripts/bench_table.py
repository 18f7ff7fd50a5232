#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Prints the side-by-side tables of zezazu_bench JSON results.

    bench_table.py DEBIAN.json... [--bundled BUNDLED.json...] [--pillow PILLOW.json...]

The first files are runs linked with Debian's libpng and zlib, those after
--bundled runs linked with the bundled libpng and zlib-ng, those after
--pillow the runs of bench/pillow_bench.py, which join the Debian runs as
the peer "pillow".  Each figure is the median over every
run of a benchmark in the files (rounds, and repetitions within a file).
Throughput is in MB/s (10^6 bytes) of DIB bytes, from CPU time.  A ratio is
a throughput divided by that of libpng called directly in the same build, so
1.00 is "as fast as libpng" and larger is faster; a ratio of the zlib-ng
build to Debian's libpng direct is the median of the ratios within each
round (round k of both builds ran one after the other).  The tables are Markdown.

    bench_table.py --sweep SWEEP.tsv... [--per-file OUT.md]

prints the compression sweep of zezazu_levels (bench/levels.cpp): the lines
of every file given, Debian's zlib and zlib-ng alike, each image's time the
median over the files (rounds).  Per group of images and configuration of
zlib-ng: the total size relative to zlib's level 6, the speed relative to
it (total time of zlib's level 6 divided by the configuration's), the
largest growth of one file and how many files grew by more than 1%.
--per-file writes the table of every image under the writer's own choice.

    bench_table.py --reads READS.tsv... [--per-file OUT.md]

prints the reads of the real corpus by zezazu_readcount --list
(bench/readcount.cpp), Debian's build and the bundled one alike: per group,
MB/s of DIB bytes (the total of the DIBs over the total of the median
times) of the filter in both builds, how much faster each is than libpng
called directly in the same build, and how much faster the bundled
build's filter is than libspng and stb_image (the other's time over the
filter's, within the bundled build's run); then the same for the images
of at most 64 x 64 pixels.

    bench_table.py --writes WRITES.tsv...

prints the writes of zezazu_readcount --writes: per group and build, the
filter against libpng directly at zlib's default level, speed and size.
"""

import json
import sys

PEERS = ["spng", "stb", "lodepng", "freeimage", "pillow"]
READERS = ["zezazu", "libpng-fresh"] + PEERS
WRITERS = ["zezazu"] + PEERS
# Heap counts usable block sizes: a large block is rounded up to whole pages,
# a small one by a few bytes.
SLACK = 8192
# Formats whose rows libpng delivers narrower than the DIB's, by file stem.
NARROW = {"rgb16", "ga8", "grey16", "ga16", "grey2"}


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def load(paths):
    """The benchmarks of all files, each a run record whose time and
    throughput are the medians of its runs, and the first file's context."""
    samples = {}
    context = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for b in data["benchmarks"]:
            if b.get("run_type") == "aggregate":
                continue
            samples.setdefault(b.get("run_name", b["name"]), []).append(b)
    runs = {}
    for name, group in samples.items():
        failed = [b for b in group if b.get("error_occurred")]
        if failed:
            runs[name] = failed[0]
            continue
        run = dict(group[0])
        run["cpu_time"] = median([b["cpu_time"] for b in group])
        run["bytes_per_second"] = median([b.get("bytes_per_second", 0) for b in group])
        for counter in ("ratio", "codec_s", "baseline_s"):
            if counter in run:
                run[counter] = median([b[counter] for b in group])
        run["samples"] = len(group)
        runs[name] = run
    return context, runs


def load_rounds(paths):
    """The benchmarks of each file on its own, in the order given: round k of
    one build ran next to round k of the other."""
    rounds = []
    for path in paths:
        rounds.append(load([path])[1])
    return rounds


def round_ratio(debian_rounds, bundled_rounds, op, image, codec):
    """The median over rounds of the zlib-ng build's throughput of `codec`
    divided by Debian's libpng direct in the same round."""
    ratios = []
    for d, b in zip(debian_rounds, bundled_rounds):
        x = mbps(b.get(f"{op}/{image}/{codec}"))
        y = mbps(d.get(f"{op}/{image}/libpng"))
        if x and y:
            ratios.append(x / y)
    return median(ratios) if ratios else None


def parts(name):
    operation, image, codec = name.split("/")
    return operation, image, codec


ORDER = ["rgb8", "rgba8", "pal8", "grey8", "rgb8i", "grey1", "rgb16", "ga8", "grey16", "ga16",
         "grey2"]


def images(runs, operation):
    """The images of an operation, by format, then largest first."""
    seen = {parts(name)[1] for name in runs if parts(name)[0] == operation}

    def key(image):
        s = stem(image)
        return (-int(image.split("x")[-1]), ORDER.index(s) if s in ORDER else len(ORDER), image)

    return sorted(seen, key=key)


def mbps(run):
    if run is None or run.get("error_occurred"):
        return None
    return run.get("bytes_per_second", 0) / 1e6


def seconds(run):
    if run is None or run.get("error_occurred"):
        return None
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
    return run["cpu_time"] * scale


def cell(value, base):
    if value is None:
        return "–"
    if base:
        return f"{value:.1f} ({value / base:.2f}×)"
    return f"{value:.1f}"


def row(cells):
    return "| " + " | ".join(cells) + " |"


def table(header, rows):
    out = [row(header), row(["---"] * len(header))]
    out += [row(r) for r in rows]
    return "\n".join(out)


def stem(image):
    return image.split("-")[0]


def human_bytes(n):
    if n is None:
        return "–"
    for unit, size in (("MB", 1e6), ("KB", 1e3)):
        if n >= size:
            return f"{n / size:.1f} {unit}"
    return f"{n:.0f} B"


def read_table(runs):
    rows = []
    for image in images(runs, "read"):
        get = lambda codec: runs.get(f"read/{image}/{codec}")
        base = mbps(get("libpng"))
        rows.append([image, cell(base, None)] + [cell(mbps(get(c)), base) for c in READERS])
    return table(["image", "libpng direct"] + READERS, rows)


def pair_table(runs):
    rows = []
    reads = images(runs, "pair-read")
    for image in reads:
        z = runs.get(f"pair-read/{image}/zezazu") or {}
        f = runs.get(f"pair-read/{image}/libpng-fresh") or {}
        ms = lambda r, k: f"{r[k] * 1e3:.2f}" if r.get(k) else "–"
        ratio = lambda r: f"{r['ratio']:.3f}" if r.get("ratio") else "–"
        rows.append([image, ms(z, "baseline_s"), ms(z, "codec_s"), ratio(z), ms(f, "codec_s"),
                     ratio(f)])
    for image in images(runs, "pair-write"):
        z = runs.get(f"pair-write/{image}/zezazu") or {}
        ms = lambda r, k: f"{r[k] * 1e3:.2f}" if r.get(k) else "–"
        rows.append(["write " + image, ms(z, "baseline_s"), ms(z, "codec_s"),
                     f"{z['ratio']:.3f}" if z.get("ratio") else "–", "", ""])
    return table(["image", "libpng direct, ms", "zezazu, ms", "zezazu ratio",
                  "libpng into a fresh block, ms", "fresh-block ratio"], rows)


def probe_table(runs):
    rows = []
    for image in images(runs, "probe"):
        z = seconds(runs.get(f"probe/{image}/zezazu"))
        p = seconds(runs.get(f"probe/{image}/libpng"))
        fmt = lambda s: "–" if s is None else f"{s * 1e6:.1f}"
        ratio = f"{p / z:.2f}×" if z and p else "–"
        rows.append([image, fmt(p), fmt(z), ratio])
    return table(["image", "libpng direct, µs", "zezazu, µs", "ratio"], rows)


def write_table(runs):
    rows = []
    for image in images(runs, "write"):
        get = lambda codec: runs.get(f"write/{image}/{codec}")
        base = mbps(get("libpng"))
        base_size = (get("libpng") or {}).get("file_bytes")
        cells = [image, cell(base, None)]
        for c in WRITERS:
            r = get(c)
            text = cell(mbps(r), base)
            size = (r or {}).get("file_bytes")
            if text != "–" and size and base_size:
                text += f", size {size / base_size:.2f}"
            cells.append(text)
        rows.append(cells)
    return table(["image", "libpng direct (level 6)"] + WRITERS, rows)


def memory_table(runs):
    rows = []
    for image in images(runs, "read"):
        get = lambda codec: runs.get(f"read/{image}/{codec}") or {}
        z = get("zezazu")
        dib = z.get("dib_bytes")
        if not dib:
            continue
        height = int(image.split("x")[-1])
        table_bytes = 8 * height
        libpng_own = get("libpng").get("peak_heap")
        extra = z.get("peak_heap", 0) - dib
        peers = []
        for c in PEERS[:4]:
            peak = get(c).get("peak_heap")
            peers.append(f"{peak / dib:.2f}" if peak else "–")
        rows.append([image, human_bytes(dib), f"{z.get('peak_heap', 0) / dib:.3f}",
                     human_bytes(extra), human_bytes(table_bytes), human_bytes(libpng_own)] + peers)
    return table(["image", "DIB", "zezazu peak / DIB", "zezazu peak − DIB", "row table",
                  "libpng's own (direct)"] + [f"{c} peak / DIB" for c in PEERS[:4]], rows)


ROUNDS = {"debian": [], "bundled": []}


def paired_cell(value, op, image, codec):
    """A zlib-ng build's throughput with its ratio to Debian's libpng direct,
    the median of the per-round ratios (the rounds alternate the builds)."""
    if value is None:
        return "–"
    r = round_ratio(ROUNDS["debian"], ROUNDS["bundled"], op, image, codec)
    return f"{value:.1f} ({r:.2f}×)" if r else f"{value:.1f}"


def flavour_read_table(debian, bundled):
    """Every reader of both builds against Debian's libpng direct."""
    rows = []
    for image in images(debian, "read"):
        base = mbps(debian.get(f"read/{image}/libpng"))
        rows.append([image, cell(base, None),
                     cell(mbps(debian.get(f"read/{image}/zezazu")), base),
                     paired_cell(mbps(bundled.get(f"read/{image}/zezazu")), "read", image,
                                 "zezazu"),
                     paired_cell(mbps(bundled.get(f"read/{image}/libpng")), "read", image,
                                 "libpng")]
                    + [cell(mbps(debian.get(f"read/{image}/{c}")), base) for c in PEERS])
    return table(["image", "Debian libpng direct", "zezazu, Debian", "zezazu, zlib-ng",
                  "bundled libpng direct (zlib-ng)"] + PEERS, rows)


def flavour_write_table(debian, bundled):
    """Every writer of both builds against Debian's libpng direct, with the
    size of each file relative to that of libpng at zlib's default level."""
    rows = []
    for image in images(debian, "write"):
        base_run = debian.get(f"write/{image}/libpng") or {}
        base = mbps(base_run)
        base_size = base_run.get("file_bytes")

        def sized(run, codec=None):
            text = (paired_cell(mbps(run), "write", image, codec) if codec
                    else cell(mbps(run), base))
            size = (run or {}).get("file_bytes")
            if text != "–" and size and base_size:
                text += f", size {size / base_size:.4f}"
            return text

        rows.append([image, cell(base, None) + (f", {base_size:.0f} B" if base_size else ""),
                     sized(debian.get(f"write/{image}/zezazu")),
                     sized(bundled.get(f"write/{image}/zezazu"), "zezazu"),
                     sized(bundled.get(f"write/{image}/libpng"), "libpng")]
                    + [sized(debian.get(f"write/{image}/{c}")) for c in PEERS])
    return table(["image", "Debian libpng direct (zlib level 6)", "zezazu, Debian",
                  "zezazu, zlib-ng", "bundled libpng direct (zlib-ng level 6)"] + PEERS, rows)


def flavour_targets(debian, bundled):
    """The targets of the zlib-ng flavour, and those both flavours share."""
    lines = []

    def check(text, values, bound, higher=True):
        values = [(i, v) for i, v in values if v is not None]
        if not values:
            lines.append(f"- {text}: not measured")
            return
        image, worst = (min if higher else max)(values, key=lambda p: p[1])
        ok = worst >= bound if higher else worst <= bound
        lines.append(f"- {text}: worst {worst:.3f} ({image}), {'met' if ok else 'MISSED'}")

    def against_debian(op, image):
        return round_ratio(ROUNDS["debian"], ROUNDS["bundled"], op, image, "zezazu")

    reads = images(debian, "read")
    big = lambda i: int(i.split("x")[-1]) >= 1024
    check("zlib-ng read, RGB/RGBA/Adam7, zezazu / Debian libpng direct ≥ 1.30",
          [(i, against_debian("read", i)) for i in reads
           if stem(i) in ("rgb8", "rgba8", "rgb8i") and big(i)], 1.30)
    check("zlib-ng read, palette and grey 8, zezazu / Debian libpng direct ≥ 1.20",
          [(i, against_debian("read", i)) for i in reads
           if stem(i) in ("pal8", "grey8") and big(i)], 1.20)
    peers = []
    for i in reads:
        z = mbps(bundled.get(f"read/{i}/zezazu"))
        for c in PEERS:
            p = mbps(debian.get(f"read/{i}/{c}"))
            if z and p:
                peers.append((f"{i} vs {c}", z / p))
    check("zlib-ng read, zezazu / every peer > 1", peers, 1.0)
    writes = images(debian, "write")
    check("zlib-ng write, photo-like RGB/RGBA, zezazu / Debian libpng direct ≥ 2.0",
          [(i, against_debian("write", i)) for i in writes
           if stem(i) in ("rgb8", "rgba8") and big(i)], 2.0)
    check("zlib-ng write, palette, zezazu / Debian libpng direct ≥ 1.0",
          [(i, against_debian("write", i)) for i in writes if stem(i) in ("pal8", "grey1")], 1.0)
    sizes = []
    for i in writes:
        z = (bundled.get(f"write/{i}/zezazu") or {}).get("file_bytes")
        b = (debian.get(f"write/{i}/libpng") or {}).get("file_bytes")
        sizes.append((i, z / b if z and b else None))
    check("zlib-ng write, file size / zlib's default level ≤ 1.0", sizes, 1.0, higher=False)
    for name, runs in (("Debian", debian), ("zlib-ng", bundled)):
        narrow = [(i, (runs.get(f"pair-read/{i}/zezazu") or {}).get("ratio"))
                  for i in images(runs, "pair-read") if stem(i) in NARROW]
        check(f"{name} read, narrower formats, paired zezazu / libpng direct ≥ 0.95", narrow, 0.95)
        memory = []
        for i in images(runs, "read"):
            z = runs.get(f"read/{i}/zezazu") or {}
            base = runs.get(f"read/{i}/libpng") or {}
            if z.get("dib_bytes") and base.get("peak_heap") is not None:
                height = int(i.split("x")[-1])
                allowed = z["dib_bytes"] + 8 * height + base["peak_heap"] + SLACK
                memory.append((i, z["peak_heap"] / allowed))
        check(f"{name} read, zezazu peak heap / (DIB + row table + libpng's own + 8 KB) ≤ 1.0",
              memory, 1.0, higher=False)
    return "\n".join(lines)


def targets(runs, bundled):
    """One line per target: the worst case measured, and whether it holds."""
    lines = []

    def ratio(op, image, codec):
        # The paired measurement where there is one.
        pair = runs.get(f"pair-{op}/{image}/{codec}")
        if pair and pair.get("ratio"):
            return pair["ratio"]
        a = mbps(runs.get(f"{op}/{image}/{codec}"))
        b = mbps(runs.get(f"{op}/{image}/libpng"))
        return a / b if a and b else None

    def check(text, values, bound, higher=True):
        values = [(i, v) for i, v in values if v is not None]
        if not values:
            lines.append(f"- {text}: not measured")
            return
        image, worst = (min if higher else max)(values, key=lambda p: p[1])
        ok = worst >= bound if higher else worst <= bound
        lines.append(f"- {text}: worst {worst:.3f} ({image}), {'met' if ok else 'MISSED'}")

    reads = images(runs, "read")
    exact = [i for i in reads if stem(i) not in NARROW]
    narrow = [i for i in reads if stem(i) in NARROW]
    big = lambda i: int(i.split("x")[-1]) >= 1024
    check("read, exact formats, zezazu / libpng direct ≥ 0.98",
          [(i, ratio("read", i, "zezazu")) for i in exact if big(i)], 0.98)
    check("read, exact formats, small images, zezazu / libpng direct ≥ 0.98",
          [(i, ratio("read", i, "zezazu")) for i in exact if not big(i)], 0.98)
    # At most 5% more time: a throughput ratio of at least 1 / 1.05.
    check("read, narrower formats, zezazu / libpng direct ≥ 0.952 (≤ 5% more time)",
          [(i, ratio("read", i, "zezazu")) for i in narrow], 1 / 1.05)
    check("write, zezazu / libpng direct ≥ 0.98",
          [(i, ratio("write", i, "zezazu")) for i in images(runs, "write")], 0.98)
    peers = []
    for i in reads:
        z = mbps(runs.get(f"read/{i}/zezazu"))
        for c in PEERS:
            p = mbps(runs.get(f"read/{i}/{c}"))
            if z and p:
                peers.append((f"{i} vs {c}", z / p))
    check("read, zezazu / every peer's decode + convert > 1", peers, 1.0)
    probes = [seconds(runs.get(f"probe/{i}/zezazu")) for i in images(runs, "probe")]
    probes = [p for p in probes if p]
    if len(probes) >= 2:
        check("probe, slowest / fastest image ≤ 1.10", [("all", max(probes) / min(probes))],
              1.10, higher=False)
    memory = []
    for i in reads:
        z = runs.get(f"read/{i}/zezazu") or {}
        base = runs.get(f"read/{i}/libpng") or {}
        if z.get("dib_bytes") and base.get("peak_heap") is not None:
            height = int(i.split("x")[-1])
            allowed = z["dib_bytes"] + 8 * height + base["peak_heap"] + SLACK
            memory.append((i, z["peak_heap"] / allowed))
    check("read, zezazu peak heap / (DIB + row table + libpng's own + 8 KB) ≤ 1.0", memory, 1.0,
          higher=False)
    return "\n".join(lines)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "?"


# ---- the compression sweep (bench/levels.cpp) ----

SWEEP_GROUPS = ["palette", "grey", "rgb", "rgba", "photo-own", "photo-1024", "photo-4096",
                "photo-grey-4096", "photo-pal-4096", "synthetic"]
# The targets: speed against zlib's level 6 at no larger total, no file more
# than 1% larger.
# Every photograph is at least 1024 x 1024 pixels in area.
SWEEP_SPEED = {"photo-own": 2.0, "photo-1024": 2.0, "photo-4096": 2.0, "photo-grey-4096": 2.0,
               "photo-pal-4096": 2.0}
SWEEP_DEFAULT_SPEED = 1.5


def tsv_lines(paths, count):
    """The tab-separated lines of the files that have `count` fields."""
    for path in paths:
        with open(path) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == count:
                    yield fields


def load_sweep(paths):
    """{(zlib, config): {path: [group, depth, w, h, bytes, [ms...], config]}}"""
    runs = {}
    for fields in tsv_lines(paths, 9):
        zlib, group, image, depth, width, height, config, size, ms = fields
        kind = "zlib-ng" if zlib.startswith("zlib-ng") else "zlib"
        # The writer's own choice is one configuration, whatever level it
        # took for each image (kept as the entry's last).
        chosen = config.startswith("chosen=")
        entry = runs.setdefault((kind, "chosen" if chosen else config), {}).setdefault(
            image, [group, int(depth), int(width), int(height), int(size), [],
                    config[len("chosen="):] if chosen else config])
        entry[5].append(float(ms))
    return runs


def sweep_group_of(group):
    return "synthetic" if group.startswith("synthetic") else group


def sweep_table(runs):
    """Two tables: the groups with zlib's level 6 and their targets, then one
    row per zlib-ng configuration, one column per group."""
    base = runs.get(("zlib", "6/-"))
    if not base:
        return "no lines of zlib's level 6 (6/-)"
    configs = sorted((c for k, c in runs if k == "zlib-ng"),
                     key=lambda c: (c.startswith("chosen"), c))
    present = [g for g in SWEEP_GROUPS
               if any(sweep_group_of(e[0]) == g for e in base.values())]
    members = {g: [i for i, e in base.items() if sweep_group_of(e[0]) == g] for g in present}
    rows = []
    for g in present:
        images = members[g]
        rows.append([g, str(len(images)), human_bytes(sum(base[i][4] for i in images)),
                     f"{sum(median(base[i][5]) for i in images) / 1e3:.2f} s",
                     f"{SWEEP_SPEED.get(g, SWEEP_DEFAULT_SPEED):.1f}×"])
    out = [table(["group", "images", "zlib 6: bytes", "zlib 6: CPU time", "speed target"], rows)]
    out.append("\nEach cell: total size against zlib's level 6, speed against it, files more "
               "than 1% larger; bold where the group's targets are met.\n")
    rows = []
    for config in configs:
        c = runs[("zlib-ng", config)]
        cells = ["the writer's choice" if config == "chosen" else config]
        for g in present:
            images = [i for i in members[g] if i in c]
            if len(images) != len(members[g]):
                cells.append("–")
                continue
            size = sum(c[i][4] for i in images)
            ms = sum(median(c[i][5]) for i in images)
            base_bytes = sum(base[i][4] for i in images)
            base_ms = sum(median(base[i][5]) for i in images)
            over = sum(1 for i in images if c[i][4] > base[i][4] * 1.01)
            speed = base_ms / ms if ms else 0
            text = f"{size / base_bytes - 1:+.2%}, {speed:.2f}×, {over}"
            met = (size <= base_bytes and over == 0 and
                   speed >= SWEEP_SPEED.get(g, SWEEP_DEFAULT_SPEED))
            cells.append(f"**{text}**" if met else text)
        rows.append(cells)
    out.append(table(["zlib-ng level/strategy/memory level"] + present, rows))
    return "\n".join(out)


def short_path(image):
    """A real-corpus image by its path in the cache, another by its name."""
    return image.split("/zezazu-bench/real/")[-1] if "/zezazu-bench/real/" in image \
        else image.rsplit("/", 1)[-1]


def take_option(args, name):
    """The value of `name VALUE` in args, or None, and the args without it."""
    if name not in args:
        return None, args
    i = args.index(name)
    return args[i + 1], args[:i] + args[i + 2:]


def sweep_per_file(runs):
    base = runs.get(("zlib", "6/-"), {})
    chosen = {image: (e[6], e) for image, e in runs.get(("zlib-ng", "chosen"), {}).items()}
    rows = []
    for image in sorted(base, key=lambda i: (SWEEP_GROUPS.index(sweep_group_of(base[i][0]))
                                            if sweep_group_of(base[i][0]) in SWEEP_GROUPS
                                            else 99, i)):
        b = base[image]
        if image not in chosen:
            continue
        config, c = chosen[image]
        rows.append([b[0], short_path(image), f"{b[2]}×{b[3]}×{b[1]}", config, str(b[4]), str(c[4]),
                     f"{c[4] / b[4] - 1:+.2%}", f"{median(b[5]) / median(c[5]):.2f}×"])
    return table(["group", "image", "size × depth", "chosen", "zlib 6 bytes", "chosen bytes",
                  "size", "speed"], rows)


def larger_files(runs):
    """The line of the files the writer's choice makes more than 1% larger
    than zlib's level 6."""
    base = runs.get(("zlib", "6/-"), {})
    chosen = runs.get(("zlib-ng", "chosen"), {})
    images = [i for i in chosen if i in base]
    if not images:
        return ""
    over = sorted((chosen[i][4] / base[i][4], i) for i in images
                  if chosen[i][4] > base[i][4] * 1.01)
    line = (f"Files more than 1% larger than zlib's level 6 writes them, with the writer's "
            f"choice: {len(over)} of {len(images)}")
    if over:
        worst, image = over[-1]
        line += f"; the largest {worst - 1:+.2%} ({short_path(image)}, {chosen[image][6]})"
    return line + "."


def sweep_main(args):
    per_file, args = take_option(args, "--per-file")
    runs = load_sweep(args)
    print(sweep_table(runs))
    larger = larger_files(runs)
    if larger:
        print("\n" + larger)
    if per_file:
        with open(per_file, "w") as f:
            f.write(sweep_per_file(runs) + "\n")
    return 0


# ---- reads of the real corpus (bench/readcount.cpp --list) ----

READ_GROUPS = ["palette", "grey", "rgb", "rgba", "photo-own", "photo-1024", "photo-4096",
               "photo-grey-4096", "photo-pal-4096", "synthetic"]


def load_reads(paths):
    """{(build, codec): {path: [group, w, h, dib bytes, [us...]]}}"""
    runs = {}
    for fields in tsv_lines(paths, 8):
        if fields[7] == "-":
            continue
        zlib, group, image, width, height, dib, codec, us = fields
        build = "bundled" if zlib.startswith("zlib-ng") else "debian"
        entry = runs.setdefault((build, codec), {}).setdefault(
            image, [group, int(width), int(height), int(dib), []])
        entry[4].append(float(us))
    return runs


def read_group_table(runs, small):
    """Per group: each build's filter in MB/s and against its own libpng
    direct, and the peers against the bundled build's filter (their time
    over the filter's: above 1, the filter is faster)."""
    rows = []
    filt = runs.get(("debian", "zezazu"), {})
    for group in READ_GROUPS:
        images = [i for i, e in filt.items() if e[0] == group and
                  (not small or e[1] * e[2] <= 64 * 64)]
        if not images:
            continue

        def time_of(build, codec):
            r = runs.get((build, codec), {})
            if any(i not in r for i in images):
                return None
            return sum(median(r[i][4]) for i in images)

        dib = sum(filt[i][3] for i in images)
        cells = [group, str(len(images)), human_bytes(dib)]
        for build in ("debian", "bundled"):
            t = time_of(build, "zezazu")
            direct = time_of(build, "libpng")
            cells.append(f"{dib / t:.1f}" if t else "–")
            cells.append(f"{direct / t:.2f}×" if t and direct else "–")
        ng_t = time_of("bundled", "zezazu")
        for peer in ("spng", "stb"):
            v = time_of("bundled", peer)
            cells.append(f"{v / ng_t:.2f}×" if v and ng_t else "–")
        rows.append(cells)
    return table(["group", "images", "DIB bytes", "Debian MB/s", "Debian vs libpng",
                  "bundled MB/s", "bundled vs libpng", "bundled vs spng", "bundled vs stb"],
                 rows)


# ---- writes of small files (bench/readcount.cpp --writes) ----

def load_writes(paths):
    """{(build, codec): {path: [group, w, h, dib bytes, [us...], [bytes...]]}}"""
    runs = {}
    for fields in tsv_lines(paths, 9):
        if fields[7] == "-":
            continue
        zlib, group, image, width, height, dib, codec, us, size = fields
        build = "bundled" if zlib.startswith("zlib-ng") else "debian"
        entry = runs.setdefault((build, codec), {}).setdefault(
            image, [group, int(width), int(height), int(dib), [], []])
        entry[4].append(float(us))
        entry[5].append(int(size))
    return runs


def write_group_table(runs):
    """Per group and build: the filter's writes against libpng's at zlib's
    default level (its time over the filter's, and the filter's size over
    its), each under a new name."""
    rows = []
    filt = runs.get(("debian", "zezazu"), {}) or runs.get(("bundled", "zezazu"), {})
    for group in READ_GROUPS:
        images = [i for i, e in filt.items() if e[0] == group]
        if not images:
            continue
        cells = [group, str(len(images))]
        for build in ("debian", "bundled"):
            z = runs.get((build, "zezazu"), {})
            l = runs.get((build, "libpng"), {})
            if any(i not in z or i not in l for i in images):
                cells += ["–", "–"]
                continue
            zt = sum(median(z[i][4]) for i in images)
            lt = sum(median(l[i][4]) for i in images)
            zs = sum(z[i][5][-1] for i in images)
            ls = sum(l[i][5][-1] for i in images)
            cells += [f"{lt / zt:.2f}×", f"{zs / ls - 1:+.2%}"]
        rows.append(cells)
    return table(["group", "images", "Debian: speed vs libpng", "Debian: size vs libpng",
                  "bundled: speed vs libpng", "bundled: size vs libpng"], rows)


def writes_main(args):
    runs = load_writes(args)
    print("The filter's writes against libpng's own at zlib's default level, files on "
          "tmpfs under new names; speed: libpng's CPU time over the filter's (above 1: "
          "the filter is faster)\n")
    print(write_group_table(runs))
    return 0


def read_per_file(runs):
    filt = runs.get(("debian", "zezazu"), {})
    rows = []
    for image in sorted(filt, key=lambda i: (READ_GROUPS.index(filt[i][0])
                                            if filt[i][0] in READ_GROUPS else 99, i)):
        e = filt[image]
        cells = [e[0], short_path(image), f"{e[1]}×{e[2]}", str(e[3]), f"{median(e[4]):.1f}"]
        ng = runs.get(("bundled", "zezazu"), {}).get(image)
        cells.append(f"{median(ng[4]):.1f}" if ng else "–")
        for peer in ("spng", "stb"):
            p = runs.get(("bundled", peer), {}).get(image)
            cells.append(f"{median(p[4]):.1f}" if p else "–")
        rows.append(cells)
    return table(["group", "image", "size", "DIB bytes", "zezazu Debian µs", "zezazu zlib-ng µs",
                  "spng µs", "stb µs"], rows)


def reads_main(args):
    per_file, args = take_option(args, "--per-file")
    runs = load_reads(args)
    print("MB/s of DIB bytes; \"vs\": the other reader's CPU time over the filter's of the "
          "same build (above 1: the filter is faster)\n")
    print(read_group_table(runs, False))
    print("\nThe images of at most 64 × 64 pixels:\n")
    print(read_group_table(runs, True))
    if per_file:
        with open(per_file, "w") as f:
            f.write(read_per_file(runs) + "\n")
    return 0


def main(argv):
    args = argv[1:]
    if args and args[0] == "--sweep":
        return sweep_main(args[1:])
    if args and args[0] == "--reads":
        return reads_main(args[1:])
    if args and args[0] == "--writes":
        return writes_main(args[1:])
    if not args or args[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    groups = {"": [], "--bundled": [], "--pillow": []}
    current = ""
    for arg in args:
        if arg in groups:
            current = arg
        else:
            groups[current].append(arg)
    context, debian = load(groups[""])
    ROUNDS["debian"] = load_rounds(groups[""])
    ROUNDS["bundled"] = load_rounds(groups["--bundled"])
    pillow_version = None
    bundled_context, bundled = load(groups["--bundled"]) if groups["--bundled"] else ({}, None)
    if groups["--pillow"]:
        pillow_context, pillow = load(groups["--pillow"])
        pillow_version = pillow_context.get("pillow", "?")
        debian.update(pillow)
    rounds = max((r.get("samples", 1) for r in debian.values()), default=0)
    print(f"Machine: {cpu_model()}, {context.get('num_cpus', '?')} CPUs, "
          f"{context.get('mhz_per_cpu', '?')} MHz.  "
          f"Debian build: libpng {context.get('libpng', '?')}, zlib {context.get('zlib', '?')}"
          + (f"; bundled build: libpng {bundled_context.get('libpng', '?')}, "
             f"zlib-ng (zlib API {bundled_context.get('zlib', '?')})" if bundled else "")
          + f"; libspng {context.get('spng', '?')}, FreeImage {context.get('freeimage', '?')}"
          + (f", Pillow {pillow_version}" if pillow_version else "")
          + f".  Medians of {rounds} runs, {context.get('date', '?')}.")
    if bundled:
        print("\n### Reads, both builds and every peer: MB/s of DIB bytes "
              "(ratio to Debian's libpng direct)\n")
        print(flavour_read_table(debian, bundled))
        print("\n### Writes, both builds and every peer: MB/s of DIB bytes (ratio to Debian's "
              "libpng direct); file size relative to libpng's at zlib's default level\n")
        print(flavour_write_table(debian, bundled))
        print("\n### Paired, zlib-ng build: the filter and its libpng direct call after call; "
              "ratio = libpng's time / the other's (median of the pairs)\n")
        print(pair_table(bundled))
    print("\n### Paired, Debian build: the filter and libpng direct call after call; "
          "ratio = libpng's time / the other's (median of the pairs)\n")
    print(pair_table(debian))
    print("\n### Read, Debian build: MB/s of DIB bytes (ratio to libpng direct)\n")
    print(read_table(debian))
    print("\n### Write, Debian build: MB/s of DIB bytes (ratio to libpng direct; file size "
          "relative to libpng's)\n")
    print(write_table(debian))
    print("\n### Probe: time per call\n")
    print(probe_table(debian))
    print("\n### Peak heap of one read, Debian build\n")
    print(memory_table(debian))
    if bundled:
        print("\n### Peak heap of one read, zlib-ng build\n")
        print(memory_table(bundled))
    print("\n### Targets\n")
    print(targets(debian, bundled))
    if bundled:
        print(flavour_targets(debian, bundled))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
