#!/usr/bin/env python3
"""The update package of the benchmark: a zip of a made-up game client of a given size
and file count, the same bytes for the same parameters.

    make_package.py OUT_DIR TOTAL_BYTES FILE_COUNT [--equal-sizes] [--seed N]

Writes OUT_DIR/update.zip and OUT_DIR/covered.txt (the members that a manifest covers,
one relative path a line, in archive order). Executables and libraries at the top and
under Bin/, models and textures under Data/Local/ (covered), and a share that the
manifest leaves out (music, other data, text). About a quarter of the bytes compress
well (tables of repeated records); the rest is random, as packed game data is, so
deflate does real work on one part and falls back to stored blocks on the other.
"""

import argparse
import os
import random
import sys
import zipfile

MEMBER_TIME = (2024, 1, 1, 0, 0, 0)
COMPRESSIBLE_SHARE = 0.25
# the kinds of file, by share of the count: (folder, extension, covered)
KINDS = [
    ("", ".exe", True, 0.01),
    ("", ".dll", True, 0.04),
    ("Bin", ".dll", True, 0.10),
    ("Data/Local/Models", ".bmd", True, 0.30),
    ("Data/Local/Textures", ".bmd", True, 0.25),
    ("Data/Local/Maps", ".bmd", True, 0.15),
    ("Data/Music", ".ogg", False, 0.05),
    ("Data/Other", ".bmd", False, 0.05),
    ("Data/Text", ".txt", False, 0.05),
]
# a folder holds at most this many files, as a real client's do
FOLDER_FILES = 200
# random bytes are made and compressed this much at a time: one call cannot give more than
# 256 MiB, and a 4 GiB set must not be held whole. A multiple of 4, so that the pieces are
# the very bytes one call would give.
PIECE = 1 << 20


def random_pieces(rng, size):
    for start in range(0, size, PIECE):
        yield rng.randbytes(min(PIECE, size - start))


def compressible(rng, size):
    """Records cut from a small table with a few random bytes between them: deflate
    finds long matches in its window, about 3 to 1 or better. Given in pieces of about
    PIECE bytes."""
    # a table small beside the file, so that even a 4 KiB file repeats itself
    table = rng.randbytes(max(512, min(8192, size // 8)))
    longest = min(256, len(table) // 2)
    parts = []
    held = 0
    length = 0
    while length < size:
        start = rng.randrange(0, len(table) - longest)
        parts.append(table[start:start + rng.randrange(longest // 3, longest)])
        parts.append(rng.randbytes(12))
        record = len(parts[-2]) + 12
        length += record
        held += record
        if held >= PIECE or length >= size:
            piece = b"".join(parts)
            yield piece[:len(piece) - max(0, length - size)]
            parts = []
            held = 0


def sizes(rng, total, count, equal):
    """Sizes spread over two orders of magnitude, scaled to the total, or all equal."""
    if equal:
        return [total // count] * count
    weights = [10 ** rng.uniform(0, 2.3) for _ in range(count)]
    scale = total / sum(weights)
    result = [max(1, int(w * scale)) for w in weights]
    result[0] += total - sum(result)
    return result


def plan(rng, total, count, equal):
    kinds = []
    for folder, ext, covered, share in KINDS:
        kinds += [(folder, ext, covered)] * max(1, round(share * count))
    kinds = kinds[:count]
    while len(kinds) < count:
        kinds.append(KINDS[3][:3])
    rng.shuffle(kinds)
    members = []
    per_folder = {}
    for index, ((folder, ext, covered), size) in enumerate(zip(kinds, sizes(rng, total, count, equal))):
        n = per_folder.get(folder, 0)
        per_folder[folder] = n + 1
        sub = folder
        if folder and n >= FOLDER_FILES:
            sub = f"{folder}/Part{n // FOLDER_FILES:03d}"
        name = f"{sub}/file{index:05d}{ext}" if sub else f"file{index:05d}{ext}"
        members.append((name, size, covered))
    # archive order: by folder, as a packer walks a tree
    members.sort(key=lambda m: (m[0].count("/") > 0, m[0]))
    return members


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("total_bytes", type=int)
    parser.add_argument("file_count", type=int)
    parser.add_argument("--seed", type=int, default=13)
    parser.add_argument("--equal-sizes", action="store_true", help="every file TOTAL/COUNT bytes")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    members = plan(rng, args.total_bytes, args.file_count, args.equal_sizes)
    os.makedirs(args.out_dir, exist_ok=True)
    partial = os.path.join(args.out_dir, "update.zip.part")
    folders_written = set()
    covered = []
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for name, size, is_covered in members:
            # folder members first, as zip tools write them
            parts = name.split("/")[:-1]
            for depth in range(1, len(parts) + 1):
                folder = "/".join(parts[:depth]) + "/"
                if folder not in folders_written:
                    folders_written.add(folder)
                    info = zipfile.ZipInfo(folder, MEMBER_TIME)
                    info.external_attr = (0o40755 << 16) | 0x10
                    archive.writestr(info, b"")
            pieces = (compressible(rng, size) if rng.random() < COMPRESSIBLE_SHARE
                      else random_pieces(rng, size))
            info = zipfile.ZipInfo(name, MEMBER_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            # the size known beforehand: a member past 4 GiB gets its ZIP64 record
            info.file_size = size
            with archive.open(info, "w") as member:
                for piece in pieces:
                    member.write(piece)
            if is_covered:
                covered.append(name)
    with open(os.path.join(args.out_dir, "covered.txt"), "w") as listing:
        listing.write("".join(path + "\n" for path in covered))
    os.replace(partial, os.path.join(args.out_dir, "update.zip"))
    print(f"{len(members)} files, {sum(m[1] for m in members)} bytes, {len(covered)} covered",
          file=sys.stderr)


if __name__ == "__main__":
    main()
