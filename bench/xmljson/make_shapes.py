#!/usr/bin/env python3
"""Writes an XML file of about the given size in one of three shapes, for benchmarking xmljson.

records: a flat export of small records, about 60,000 elements and 30,000 attributes per MB:
         short tags, two or three attributes per record, short texts, some repeated children.
deep:    a narrow, deep document: chains of elements nested hundreds of levels deep, each
         level holding an attribute, a short text child and the next level.
repeats: one element holding n empty elements of n different names, then n more of the first
         name (n = 150,000 gives 2.1 MB): every repeat of a key that many others follow.

The same seed always gives the same file.

Usage: make_shapes.py records|deep|repeats SIZE_MB OUTPUT [SEED]
"""
import random
import sys

WORDS = ["red", "blue", "gold", "river", "echo", "bolt", "nut", "M8", "café", "Ωmega", "naïve",
         "x", "y", "z", "north", "south", "A&B", "1<2"]


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Writer:
    def __init__(self, out):
        self.out = out
        self.parts = []
        self.size = 0

    def write(self, text):
        self.parts.append(text)
        self.size += len(text.encode())
        if len(self.parts) >= 20000:
            self.flush()

    def flush(self):
        self.out.write("".join(self.parts))
        self.parts = []


def write_records(w, rng, target):
    w.write('<?xml version="1.0" encoding="UTF-8"?>\n<export xmlns:e="urn:example:export">\n')
    number = 0
    while w.size < target:
        number += 1
        extra = f' e:st="{rng.choice("ABC")}"' if rng.random() < 0.3 else ""
        parts = [f'  <r id="{number}" t="{rng.randint(0, 9)}"{extra}>',
                 f"<n>{escape(rng.choice(WORDS))} {escape(rng.choice(WORDS))}</n>",
                 f"<q>{rng.randint(0, 999)}</q>"]
        for _ in range(rng.randint(0, 2)):
            parts.append(f"<g>{escape(rng.choice(WORDS))}</g>")
        if rng.random() < 0.3:
            parts.append("<e/>")
        parts.append("</r>\n")
        w.write("".join(parts))
    w.write("</export>\n")


def write_deep(w, rng, target):
    w.write('<?xml version="1.0" encoding="UTF-8"?>\n<forest>\n')
    while w.size < target:
        depth = rng.randint(100, 1000)
        for level in range(depth):
            w.write(f'<l n="{level}"><v>{escape(rng.choice(WORDS))}</v>\n')
        w.write("<leaf/>" + "</l>" * depth + "\n")
    w.write("</forest>\n")


def repeats_size(n):
    """Bytes of the repeats file of n names: each <kI/> is 4 bytes and I's digits, <k0/> is 5."""
    digits, width, start = 0, 1, 0
    while start < n:
        end = min(n, 10 ** width)
        digits += (end - start) * width
        start, width = end, width + 1
    return len("<r></r>") + 4 * n + digits + 5 * n


# <kI/> for I below n, then <k0/> n times, with the smallest n that reaches the target size.
def write_repeats(w, rng, target):
    low, high = 1, 1
    while repeats_size(high) < target:
        high *= 2
    while low < high:
        middle = (low + high) // 2
        low, high = (middle + 1, high) if repeats_size(middle) < target else (low, middle)
    w.write("<r>")
    for i in range(low):
        w.write(f"<k{i}/>")
    for _ in range(low):
        w.write("<k0/>")
    w.write("</r>")


SHAPES = {"records": write_records, "deep": write_deep, "repeats": write_repeats}


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[1] not in SHAPES:
        sys.exit(__doc__.strip().splitlines()[-1])
    target = int(float(sys.argv[2]) * 1024 * 1024)
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) == 5 else 1)
    with open(sys.argv[3], "w", encoding="utf-8", newline="\n") as out:
        w = Writer(out)
        SHAPES[sys.argv[1]](w, rng, target)
        w.flush()


if __name__ == "__main__":
    main()
