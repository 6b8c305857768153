#!/usr/bin/env python3
"""Writes the compression test fixtures: plain inputs and the blocks that
Python's zlib and bz2 modules make of them, for the block dispatcher's tests
(Python-made blocks must unpack to the plain bytes).

Usage:
  tools/generators/gen_compression_testdata.py container/testdata/compression
"""
import bz2
import random
import sys
import zlib
from pathlib import Path

ZLIB_LEVELS = {1: 1, 2: 5, 5: 9}  # type code -> level
BZIP2_BLOCKS = {7: 2, 8: 6, 9: 9}  # type code -> block size


def table_text():
    rng = random.Random(936)
    lines = ["ID,Code,Name,Unit,Qty,Price"]
    for i in range(1, 1500):
        lines.append("%d,%05d-%03d,Item %d,m%d,%d.%02d,%d.%04d" % (
            i, rng.randrange(100000), rng.randrange(1000), rng.randrange(200),
            rng.randrange(1, 4), rng.randrange(1000), rng.randrange(100),
            rng.randrange(100000), rng.randrange(10000)))
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def random_bytes():
    rng = random.Random(2052)
    return bytes(rng.randrange(256) for _ in range(5000))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, plain in (("table", table_text()), ("random", random_bytes())):
        (out / (name + ".plain")).write_bytes(plain)
        for code, level in ZLIB_LEVELS.items():
            (out / ("%s.%d" % (name, code))).write_bytes(
                zlib.compress(plain, level))
        for code, block in BZIP2_BLOCKS.items():
            (out / ("%s.%d" % (name, code))).write_bytes(
                bz2.compress(plain, block))


if __name__ == "__main__":
    main()
