#!/usr/bin/env python3
"""Works out the key order of the golden sort test by hand-following the
sort: median-of-three quicksort leaving runs of at most five entries, one
final insertion sort, comparisons on the key with the IndexPos/SlotNo
tie-break (reversed when the key is descending).

Input lines: slot, IndexPos, key, tag (slot order). Prints the tags in
sorted order, ascending then descending, as C array bodies."""
import sys


def compare(x, y, desc):
    r = (x[2] > y[2]) - (x[2] < y[2])
    if desc:
        r = -r
    if r == 0:
        if x[1] < 0 and y[1] < 0:
            r = x[0] - y[0]
        elif x[1] < 0:
            r = -1
        elif y[1] < 0:
            r = 1
        if desc:
            r = -r
    return r


def quick(a, l, r, c):
    if r - l <= 4:
        return
    m = (l + r) // 2
    if c(a[l], a[m]) > 0:
        a[l], a[m] = a[m], a[l]
    if c(a[l], a[r]) > 0:
        a[l], a[r] = a[r], a[l]
    if c(a[m], a[r]) > 0:
        a[m], a[r] = a[r], a[m]
    a[m], a[r - 1] = a[r - 1], a[m]
    p = a[r - 1]
    i, j = l, r - 1
    while True:
        i += 1
        while c(a[i], p) < 0:
            i += 1
        j -= 1
        while c(a[j], p) > 0:
            j -= 1
        if i > j:
            break
        a[i], a[j] = a[j], a[i]
    a[i], a[r - 1] = a[r - 1], a[i]
    quick(a, l, j, c)
    quick(a, i + 1, r, c)


def insertion(a, c):
    for k in range(1, len(a)):
        v = a[k]
        j = k
        while j > 0 and c(a[j - 1], v) > 0:
            a[j] = a[j - 1]
            j -= 1
        a[j] = v


def main():
    rows = [tuple(int(v) for v in line.replace(",", " ").split())
            for line in sys.stdin if line.strip()]
    for desc in (False, True):
        a = list(rows)
        c = lambda x, y: compare(x, y, desc)
        quick(a, 0, len(a) - 1, c)
        insertion(a, c)
        print(", ".join(str(x[3]) for x in a))


main()
