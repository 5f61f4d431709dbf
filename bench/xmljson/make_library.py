#!/usr/bin/env python3
"""Writes a music-library XML file of about the given size, for benchmarking xmljson.

The library mixes what converters meet in practice: attributes, a namespace prefix, repeated
elements (tracks, tags, cue points, playlist entries), entities, non-ASCII names, CDATA and
mixed content, indented two spaces per level. The same seed always gives the same file.

Usage: make_library.py SIZE_MB OUTPUT [SEED]
"""
import random
import sys

GENRES = ["House", "Techno", "Drum & Bass", "Disco", "Ambient", "Hip-Hop", "Jazz", "Dub"]
WORDS = ["night", "river", "echo", "blue", "motion", "signal", "gold", "static", "bloom",
         "drift", "velvet", "north", "pulse", "glass", "orbit", "Señor", "Über", "café", "Ñu",
         "Tōkyō", "Øresund", "naïve", "Ωmega", "déjà", "vu"]
KEYS = [f"{n}{m}" for n in range(1, 13) for m in "AB"]
FORMATS = ["mp3", "flac", "wav", "aiff", "m4a"]


class Writer:
    def __init__(self, out):
        self.out = out
        self.parts = []
        self.size = 0

    def line(self, depth, text):
        piece = "  " * depth + text + "\n"
        self.parts.append(piece)
        self.size += len(piece.encode())
        if len(self.parts) >= 20000:
            self.flush()

    def flush(self):
        self.out.write("".join(self.parts))
        self.parts = []


def words(rng, low, high):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(low, high))).capitalize()


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def write_track(w, rng, depth, track_id, number):
    rating = f' dj:rating="{rng.randint(1, 5)}"' if rng.random() < 0.6 else ""
    w.line(depth, f'<track id="t{track_id}" number="{number}" bpm="{rng.uniform(70, 175):.2f}" '
                  f'key="{rng.choice(KEYS)}"{rating}>')
    w.line(depth + 1, f"<title>{escape(words(rng, 1, 5))}</title>")
    w.line(depth + 1, f"<duration>{rng.randint(90, 720)}</duration>")
    fmt = rng.choice(FORMATS)
    w.line(depth + 1, f'<file path="/music/{track_id % 97:02d}/{track_id}.{fmt}" '
                      f'size="{rng.randint(2_000_000, 90_000_000)}" format="{fmt}"/>')
    for _ in range(rng.randint(0, 4)):
        w.line(depth + 1, f"<tag>{rng.choice(WORDS).lower()}</tag>")
    roll = rng.random()
    if roll < 0.3:
        w.line(depth + 1, f"<comment>Recorded <b>live</b> at {escape(words(rng, 1, 3))} "
                          f"&amp; mixed by <i>{escape(words(rng, 1, 2))}</i></comment>")
    elif roll < 0.4:
        w.line(depth + 1, f"<comment><![CDATA[{words(rng, 3, 8)} <edit> & more]]></comment>")
    for cue in range(rng.randint(0, 3)):
        w.line(depth + 1, f'<cue type="{rng.choice(["hot", "loop", "memory"])}" '
                          f'start="{rng.uniform(0, 300):.3f}" name="Cue {cue + 1}"/>')
    w.line(depth, "</track>")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[-1])
    target = int(float(sys.argv[1]) * 1024 * 1024)
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) == 4 else 1)
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as out:
        w = Writer(out)
        w.line(0, '<?xml version="1.0" encoding="UTF-8"?>')
        w.line(0, "<!-- music library export -->")
        w.line(0, '<library xmlns:dj="urn:example:dj" version="3">')
        w.line(1, "<collection>")
        artist = album = track = 0
        playlist_budget = target // 20
        while w.size < target - playlist_budget:
            artist += 1
            w.line(2, f'<artist id="a{artist}" country="{rng.choice(["SE", "DE", "UK", "JP", "BR"])}">')
            w.line(3, f"<name>{escape(words(rng, 1, 3))}</name>")
            for _ in range(rng.randint(1, 4)):
                album += 1
                w.line(3, f'<album id="al{album}" year="{rng.randint(1965, 2024)}">')
                w.line(4, f"<title>{escape(words(rng, 1, 4))}</title>")
                w.line(4, f"<genre>{escape(rng.choice(GENRES))}</genre>")
                for number in range(1, rng.randint(4, 14)):
                    track += 1
                    write_track(w, rng, 4, track, number)
                w.line(3, "</album>")
            w.line(2, "</artist>")
        w.line(1, "</collection>")
        w.line(1, "<playlists>")
        while w.size < target:
            w.line(2, f'<playlist name="{escape(words(rng, 1, 3))}">')
            for _ in range(rng.randint(5, 40)):
                w.line(3, f'<entry ref="t{rng.randint(1, track)}"/>')
            w.line(2, "</playlist>")
        w.line(1, "</playlists>")
        w.line(0, "</library>")
        w.flush()


if __name__ == "__main__":
    main()
