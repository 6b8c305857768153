#!/usr/bin/env python3
"""Oracle for the block dispatcher's tests: unpacks blocks with Python's zlib
and bz2 modules and checks them against the plain bytes.

Usage: compression_oracle.py PLAIN BLOCK METHOD [BLOCK METHOD ...]
METHOD is "zlib" or "bz2". Exits 0 when every block unpacks to PLAIN.
"""
import bz2
import sys
import zlib


def main():
    plain = open(sys.argv[1], "rb").read()
    args = sys.argv[2:]
    bad = 0
    for block, method in zip(args[0::2], args[1::2]):
        data = open(block, "rb").read()
        out = zlib.decompress(data) if method == "zlib" else bz2.decompress(data)
        if out != plain:
            print("mismatch: %s (%s)" % (block, method))
            bad += 1
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
