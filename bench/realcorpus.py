#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Builds the real-image corpus of the benchmarks, once, in a cache folder.

    realcorpus.py CACHE_DIR

Fetches a few Debian packages with `apt-get download` and unpacks them with
`dpkg-deb -x`: the PNGs of game data, icon themes, clip art and the
screenshots of documentation, and the JPEG photographs of a wallpaper
package, which Pillow decodes and saves as PNG at their own size and scaled
(centre square) to 1024 x 1024 and 4096 x 4096, in RGB, and at 4096 x 4096
also in grey and as 256-colour palette images.

Writes CACHE_DIR/manifest.tsv, one line per image:

    group  source  width  height  colour-type  bit-depth  path

group is palette, grey, rgb or rgba by the file's colour type (grey with
alpha counts as rgba) for the packages' PNGs, photo-own, photo-1024,
photo-4096, photo-grey-4096 and photo-pal-4096 for the photographs; paths
are relative to CACHE_DIR.  CACHE_DIR/packages.txt names every package and
version used.  A package's PNGs are deduplicated by content and, beyond
LIMIT of one group, sampled by the SHA-1 of their bytes (the same files on every
machine); files of more than MAX_PIXELS pixels are left out.  A finished
cache is used as it is: delete the folder to fetch again.
"""

import hashlib
import os
import struct
import subprocess
import sys
import zlib

# (package, kind)
PNG_PACKAGES = [
    ("pingus-data", "game data"),
    ("frozen-bubble-data", "game data"),
    ("tango-icon-theme", "icon theme"),
    ("oxygen-icon-theme", "icon theme"),
    ("openclipart-png", "clip art"),
    ("tuxpaint-data", "a drawing program's brushes and stamps"),
    ("gnome-user-docs", "documentation screenshots"),
    ("gimp-help-en", "documentation screenshots"),
]
# At most this many PNGs of one group from one package.
LIMIT = 400
PHOTO_PACKAGE = "mate-backgrounds"
PHOTO_FOLDER = "usr/share/backgrounds/mate/nature"
MAX_PIXELS = 4 * 1024 * 1024
# How many photographs at their own size and at 4096 x 4096 (every one at
# 1024 x 1024): a write of a 4096 x 4096 image takes seconds.
PHOTOS_OWN = 6
PHOTOS_4096 = 3

GROUPS = {0: "grey", 2: "rgb", 3: "palette", 4: "rgba", 6: "rgba"}


def run(command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def png_header(path):
    """(width, height, bit depth, colour type) of a PNG, or None."""
    with open(path, "rb") as f:
        head = f.read(33)
    if len(head) < 33 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    if zlib.crc32(head[12:29]) != struct.unpack(">I", head[29:33])[0]:
        return None
    return width, height, depth, colour


def fetch(cache, package):
    """Downloads and unpacks a package; returns (version, root folder)."""
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    found = [f for f in os.listdir(debs) if f.startswith(package + "_") and f.endswith(".deb")]
    if not found:
        run(["apt-get", "download", package], cwd=debs)
        found = [f for f in os.listdir(debs) if f.startswith(package + "_") and f.endswith(".deb")]
    deb = os.path.join(debs, sorted(found)[-1])
    version = subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True,
                             capture_output=True, text=True).stdout.strip()
    root = os.path.join(cache, "root", package)
    if not os.path.isdir(root):
        os.makedirs(root + ".part", exist_ok=True)
        run(["dpkg-deb", "-x", deb, root + ".part"])
        os.rename(root + ".part", root)
    return version, root


def package_pngs(cache, root):
    """Manifest lines of a package's PNGs."""
    seen = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.lower().endswith(".png"):
                continue
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            header = png_header(path)
            if not header or header[3] not in GROUPS or header[0] * header[1] > MAX_PIXELS:
                continue
            with open(path, "rb") as f:
                digest = hashlib.sha1(f.read()).hexdigest()
            seen.setdefault(digest, (path, header))
    lines = []
    taken = {}
    for digest in sorted(seen):
        path, (width, height, depth, colour) = seen[digest]
        group = GROUPS[colour]
        taken[group] = taken.get(group, 0) + 1
        if taken[group] <= LIMIT:
            lines.append((group, width, height, colour, depth, os.path.relpath(path, cache)))
    return lines


def photographs(cache, root):
    """Manifest lines of the photographs, made with Pillow."""
    from PIL import Image

    out = os.path.join(cache, "photos")
    os.makedirs(out, exist_ok=True)
    folder = os.path.join(root, PHOTO_FOLDER)
    jpegs = sorted(f for f in os.listdir(folder) if f.lower().endswith((".jpg", ".jpeg")))
    lines = []

    def save(image, group, name):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            image.save(path + ".part.png")
            os.rename(path + ".part.png", path)
        width, height = image.size
        colour = {"RGB": 2, "L": 0, "P": 3}[image.mode]
        lines.append((group, width, height, colour, 8, os.path.relpath(path, cache)))

    for index, jpeg in enumerate(jpegs):
        stem = os.path.splitext(jpeg)[0].lower()
        with Image.open(os.path.join(folder, jpeg)) as source:
            photo = source.convert("RGB")
        if index < PHOTOS_OWN:
            save(photo, "photo-own", f"{stem}-own.png")
        width, height = photo.size
        side = min(width, height)
        square = photo.crop(((width - side) // 2, (height - side) // 2,
                             (width - side) // 2 + side, (height - side) // 2 + side))
        save(square.resize((1024, 1024), Image.LANCZOS), "photo-1024", f"{stem}-1024.png")
        if index < PHOTOS_4096:
            large = square.resize((4096, 4096), Image.LANCZOS)
            save(large, "photo-4096", f"{stem}-4096.png")
            save(large.convert("L"), "photo-grey-4096", f"{stem}-grey-4096.png")
            save(large.quantize(256), "photo-pal-4096", f"{stem}-pal-4096.png")
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: realcorpus.py CACHE_DIR")
    cache = os.path.abspath(sys.argv[1])
    manifest = os.path.join(cache, "manifest.tsv")
    if os.path.exists(manifest):
        return
    os.makedirs(cache, exist_ok=True)
    lines = []
    packages = []
    for package, kind in PNG_PACKAGES:
        version, root = fetch(cache, package)
        found = package_pngs(cache, root)
        packages.append(f"{package}\t{version}\t{kind}\t{len(found)} PNGs")
        lines += [(group, package, *rest) for group, *rest in found]
    version, root = fetch(cache, PHOTO_PACKAGE)
    found = photographs(cache, root)
    packages.append(f"{PHOTO_PACKAGE}\t{version}\tphotographs (JPEG, via Pillow)\t{len(found)} PNGs")
    lines += [(group, PHOTO_PACKAGE, *rest) for group, *rest in found]
    import PIL
    packages.append(f"python3-pil\t{PIL.__version__}\tJPEG decoding, PNG encoding of the photographs\t")
    with open(os.path.join(cache, "packages.txt"), "w") as f:
        f.write("\n".join(packages) + "\n")
    with open(manifest + ".part", "w") as f:
        for line in lines:
            f.write("\t".join(str(x) for x in line) + "\n")
    os.rename(manifest + ".part", manifest)


if __name__ == "__main__":
    main()
