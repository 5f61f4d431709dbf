#!/usr/bin/env python3
"""Writes an XML file of about the given size in one of two shapes, for benchmarking xmljson.

records: a flat export of small records, about 60,000 elements and 30,000 attributes per MB:
         short tags, two or three attributes per record, short texts, some repeated children.
deep:    a narrow, deep document: chains of elements nested hundreds of levels deep, each
         level holding an attribute, a short text child and the next level.

The same seed always gives the same file.

Usage: make_shapes.py records|deep SIZE_MB OUTPUT [SEED]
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


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[1] not in ("records", "deep"):
        sys.exit(__doc__.strip().splitlines()[-1])
    target = int(float(sys.argv[2]) * 1024 * 1024)
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) == 5 else 1)
    with open(sys.argv[3], "w", encoding="utf-8", newline="\n") as out:
        w = Writer(out)
        (write_records if sys.argv[1] == "records" else write_deep)(w, rng, target)
        w.flush()


if __name__ == "__main__":
    main()
