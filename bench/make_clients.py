#!/usr/bin/env python3
"""Two versions of a made-up game client for patch day: OUT_DIR/old and OUT_DIR/new, the
second with a given share of the files changed (same names and sizes, other bytes), the
same folders for the same parameters.

    make_clients.py OUT_DIR TOTAL_BYTES FILE_COUNT CHANGED_PERCENT [--seed N]

Files go under Data/ and Bin/ in folders of at most 200, with sizes spread around the
mean; a quarter of each file compresses well, the rest is random, as packed game data is.
Prints the files and bytes that changed.
"""

import argparse
import os
import random

FOLDER_FILES = 200
PIECE = 1 << 20


def file_bytes(rng, size):
    """A quarter repeated records, then random bytes, made in pieces."""
    pattern = rng.randbytes(64)
    table = size // 4
    out = bytearray()
    while len(out) < table:
        out += pattern
    del out[table:]
    while len(out) < size:
        out += rng.randbytes(min(PIECE, size - len(out)))
    return bytes(out)


def layout(count, total, rng):
    """(relative path, size) of each file; the sizes add up to about `total`."""
    weights = [rng.uniform(0.2, 1.8) for _ in range(count)]
    scale = total / sum(weights)
    files = []
    for k, weight in enumerate(weights):
        top = "Bin" if k % 10 == 0 else "Data/Local"
        folder = f"{top}/Pack{k // FOLDER_FILES:03d}"
        files.append((f"{folder}/file{k:06d}.bmd", max(1, int(weight * scale))))
    return files


def write(root, path, data):
    target = os.path.join(root, path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as out:
        out.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("total", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("changed", type=float)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    files = layout(args.count, args.total, rng)
    changed = set(rng.sample(range(len(files)), round(len(files) * args.changed / 100)))
    changed_bytes = 0
    for k, (path, size) in enumerate(files):
        data = file_bytes(rng, size)
        write(os.path.join(args.out, "old"), path, data)
        if k in changed:
            data = file_bytes(rng, size)
            changed_bytes += size
        write(os.path.join(args.out, "new"), path, data)
    print(f"changed={len(changed)} files, {changed_bytes} bytes of {len(files)} files")


if __name__ == "__main__":
    main()
