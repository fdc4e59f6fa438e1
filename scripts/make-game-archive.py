#!/usr/bin/env python3
"""Writes a game-like release archive for benchmarks: one top-level folder,
about 2,000 files in a realistic mix (large incompressible audio and images
stored, textures, meshes, levels and the executable deflated, many small text
files), about 485 MiB unpacked and about 195 MiB packed, below the launcher's
200 MiB limit. The same seed always gives the same archive."""

import argparse
import random
import zipfile

MIB = 1024 * 1024
MAX_ARCHIVE = 209_715_200

# name pattern, extension, count, smallest and largest size, data kind
KINDS = [
    ("audio/music/track_{:03d}", ".ogg", 23, 1 * MIB, 5 * MIB, "noise"),
    ("audio/sfx/sfx_{:04d}", ".ogg", 400, 8 * 1024, 120 * 1024, "noise"),
    ("textures/ui/icon_{:04d}", ".png", 300, 2 * 1024, 64 * 1024, "noise"),
    ("textures/world/tex_{:04d}", ".dds", 250, 256 * 1024, 2 * MIB, "mixed"),
    ("meshes/mesh_{:04d}", ".mesh", 240, 32 * 1024, 1 * MIB, "mixed"),
    ("levels/level_{:02d}/chunk_{:03d}", ".lvl", 120, 128 * 1024, 3 * MIB, "mixed"),
    ("scripts/mod_{:04d}", ".lua", 360, 1 * 1024, 48 * 1024, "text"),
    ("locale/strings_{:03d}", ".json", 60, 4 * 1024, 256 * 1024, "text"),
    ("shaders/shader_{:03d}", ".glsl", 180, 1 * 1024, 24 * 1024, "text"),
    ("bin/plugin_{:02d}", ".dll", 12, 256 * 1024, 4 * MIB, "mixed"),
]
EXECUTABLE_SIZE = 9 * MIB


def text_pool(rng, size):
    syllables = ["ka", "lo", "mer", "ti", "zu", "an", "bel", "qu", "or", "sen", "dra", "vi"]
    words = ["".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))) for _ in range(3000)]
    lines = []
    total = 0
    while total < size:
        indent = "  " * rng.randint(0, 3)
        line = indent + " ".join(rng.choice(words) for _ in range(rng.randint(2, 9)))
        line += " = " + str(rng.randint(0, 99999)) + "\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


def mixed_pool(rng, size):
    """Runs of noise between repeats and zero-like runs, packing to about a third."""
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(rng.randint(16, 160))
        if len(out) > 32768 and rng.random() < 0.7:
            # Repeats from within the last 32 KiB, where DEFLATE can find them.
            start = len(out) - rng.randint(1024, 32768)
            out += out[start:start + rng.randint(64, 512)]
        else:
            out += bytes([rng.randint(0, 3)]) * rng.randint(32, 256)
    return bytes(out[:size])


def plan(rng):
    files = []
    for pattern, extension, count, smallest, largest, kind in KINDS:
        for index in range(count):
            # Sizes spread evenly on a log scale, as asset sizes tend to be.
            size = int(smallest * (largest / smallest) ** rng.random())
            if "{:02d}/" in pattern:
                name = pattern.format(index // 12, index % 12)
            else:
                name = pattern.format(index)
            files.append((name + extension, size, kind))
    rng.shuffle(files)
    files.insert(0, ("quelby.exe", EXECUTABLE_SIZE, "mixed"))
    return files


def folders_of(names):
    folders = []
    seen = set()
    for name in names:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folder = "/".join(parts[:depth]) + "/"
            if folder not in seen:
                seen.add(folder)
                folders.append(folder)
    return folders


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--top", default="quelby-release")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiplies every file size (1.0: about 195 MiB packed)")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    pools = {
        "noise": rng.randbytes(48 * MIB),
        "mixed": mixed_pool(rng, 24 * MIB),
        "text": text_pool(rng, 8 * MIB),
    }
    files = plan(rng)
    top = args.top.rstrip("/") + "/"
    with zipfile.ZipFile(args.output, "w", compresslevel=6) as archive:
        date = (2024, 6, 1, 12, 0, 0)
        archive.writestr(zipfile.ZipInfo(top, date), b"")
        for folder in folders_of(name for name, _, _ in files):
            archive.writestr(zipfile.ZipInfo(top + folder, date), b"")
        unpacked = 0
        for name, size, kind in files:
            size = max(1, int(size * args.scale))
            pool = pools[kind]
            size = min(size, len(pool))
            start = rng.randint(0, len(pool) - size)
            info = zipfile.ZipInfo(top + name, date)
            info.external_attr = 0o644 << 16
            # Already-compressed formats are stored, as packers do when
            # deflating would not shrink them.
            info.compress_type = zipfile.ZIP_STORED if kind == "noise" else zipfile.ZIP_DEFLATED
            archive.writestr(info, pool[start:start + size])
            unpacked += size
    packed = open(args.output, "rb").seek(0, 2)
    print(f"{args.output}: {len(files)} files, {unpacked / MIB:.1f} MiB unpacked, "
          f"{packed / MIB:.1f} MiB packed")
    if packed > MAX_ARCHIVE:
        raise SystemExit(f"archive is larger than {MAX_ARCHIVE} bytes; use a smaller --scale")


if __name__ == "__main__":
    main()
