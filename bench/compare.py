#!/usr/bin/env python3
"""Compares two builds of trimbal in one run: bench_receive, bench_ui_desk and bench_startup of
both, interleaved (A B, then B A, ...) so that the machine's load falls on both alike, with the
same settings on both sides. Prints one table per benchmark: each key figure before and after, the
difference in %, the spread of each side over the rounds, and the machine's load average during
the runs, and names the figures that differ by more than the threshold.

Usage: bench/compare.py BEFORE_BUILD AFTER_BUILD [--rounds N] [--startup-runs N] [--threshold P]

Each benchmark runs in a network namespace of its own (its ports collide with no one's) under an
X server of its own (xvfb-run -a), so it needs root, unshare, xvfb-run and what the benchmarks
themselves need (oscdump for bench_receive). bench_startup times both builds' trimbal in the same
rounds, start by start, with the after build's harness, the two in swapped places each round.
"""

import argparse
import os
import re
import shlex
import statistics
import subprocess
import sys
import time

SCREEN = "1400x900x24"
# Short floods: a burst of channels, a host's mix and random bytes. Each row also waits 10 s
# after its flood for the memory reading, which sets most of the time a run takes.
RECEIVE_ARGUMENTS = ["--burst-rates", "200000", "--burst-seconds", "2", "--floods", "mix,random",
                     "--flood-rates", "100000", "--flood-seconds", "2"]
# The shipped desk at its three sizes, where the benchmark also runs the frozen older desks,
# which are peers, not under comparison.
DESK_CASES = [("10000", "3"), ("1000", "3"), ("4", "512")]
VIRTUALISED_DESK = "0"
# Figures where a smaller number is better; the others (rates, frames a second) are better high.
HIGHER_IS_BETTER = {"handled/s", "sweep fps", "scroll fps"}


def load_average():
    with open("/proc/loadavg", encoding="ascii") as load:
        return float(load.read().split()[0])


def find_program(build, name):
    """The executable `name` anywhere in the build folder, outside CMake's own files."""
    for folder, subfolders, files in os.walk(build):
        subfolders[:] = [sub for sub in subfolders if sub != "CMakeFiles"]
        if name in files:
            path = os.path.join(folder, name)
            if os.access(path, os.X_OK):
                return os.path.abspath(path)
    sys.exit("%s: no %s in it (built with the normal preset?)" % (build, name))


def has_frozen_desks(build):
    """Whether the build's bench_ui_desk still runs the frozen older desks beside the shipped one:
    it is then run one case of the shipped desk at a time ("--measure DESK FIXTURES CHANNELS"),
    and else whole, which is the shipped desk's cases alone."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                source = line.split("=", 1)[1].strip()
                return os.path.isdir(os.path.join(source, "bench", "ui", "olddesk"))
    return False


class Runner:
    """Runs commands isolated, and keeps the load average seen around each run and, in `keep`,
    each run's output."""

    def __init__(self, keep):
        self.loads = {}
        self.keep = keep
        self.runs = 0

    def run(self, benchmark, command, timeout):
        isolated = ["unshare", "-n", "sh", "-c",
                    "ip link set lo up && exec xvfb-run -a -s '-screen 0 %s' %s"
                    % (SCREEN, " ".join(shlex.quote(part) for part in command))]
        self.loads.setdefault(benchmark, []).append(load_average())
        started = time.monotonic()
        try:
            done = subprocess.run(isolated, capture_output=True, text=True, timeout=timeout)
            output, failed = done.stdout, done.returncode != 0
        except subprocess.TimeoutExpired as expired:
            output, failed = (expired.stdout or b"").decode(errors="replace"), True
        self.loads[benchmark].append(load_average())
        seconds = time.monotonic() - started
        self.runs += 1
        if self.keep:
            with open(os.path.join(self.keep, "%02d-%s.txt" % (self.runs, benchmark)), "w",
                      encoding="utf-8") as kept:
                kept.write(" ".join(command) + "\n" + output)
        print("  %-13s %5.0f s  %s" % (benchmark, seconds, command[0]), flush=True)
        if failed:
            print("    the run failed; its last output:\n    "
                  + "\n    ".join(output.splitlines()[-15:]), flush=True)
        return output


# --- Reading the benchmarks' output ------------------------------------------------------------

NUMBER = r"[\d,]+(?:\.\d+)?"
RECEIVE_SECTION = re.compile(r"^(?P<title>\S.*/s for \d+ s):$")
RECEIVE_ROW = re.compile(
    r"^  (?P<name>\S.*?)\s+(?P<sent>[\d,]+)\s+(?P<reached>[\d,]+)\s+\d+\s+(?P<handled>[\d,]+)\s+"
    r"(?P<rate>[\d,]+)\s+(?P<kdrops>[\d,]+)\s+(?P<qdrops>[\d,]+)\s+(?:[\d,]+|-)\s+"
    r"(?P<catchup>\d+ ms|> \d+ s)\s+(?P<cpu>[\d.]+)\s+[\d.]+\s+(?P<rss0>\d+)\s+(?P<peak>\d+)\s+"
    r"(?P<after>\d+)\s")


def short_title(title):
    """"a host's mix, 100,000/s for 2 s" of a title that goes on to say what the mix holds."""
    kind, rate = re.match(r"^(.*), ([\d,]+/s for \d+ s)$", title).groups()
    return "%s, %s" % (kind.split(":")[0], rate)


def number(text):
    return float(text.replace(",", ""))


def receive_figures(output):
    """{(flood, receiver): {figure: value}} from bench_receive's tables."""
    figures = {}
    section = None
    for line in output.splitlines():
        title = RECEIVE_SECTION.match(line)
        if title:
            section = short_title(title.group("title"))
            continue
        row = RECEIVE_ROW.match(line)
        if not row or section is None:
            continue
        catchup = row.group("catchup")
        figures[(section, row.group("name"))] = {
            "handled/s": number(row.group("rate")),
            "drops": number(row.group("kdrops")) + number(row.group("qdrops")),
            "catch-up ms": number(catchup.split()[0]) if catchup.endswith("ms") else None,
            "CPU us/datagram": float(row.group("cpu")),
            "peak MB": float(row.group("peak")),
            "MB 10 s after": float(row.group("after")),
        }
    return figures


def table_columns(header):
    """The header's words, one that repeats named after the column before it ("sweep cpu/f")."""
    words = header.split()
    return ["%s %s" % (words[index - 1], word) if words.count(word) > 1 else word
            for index, word in enumerate(words)]


DESK_HEADER = ("desk fixtures loadms loadcpu baseMB MB scrlMB peakMB sweep cpu/f worst scroll "
               "cpu/f clk50 clkmax sent targets")
DESK_FIGURES = {"loadms": "load ms", "loadcpu": "load CPU ms", "MB": "MB loaded",
                "peakMB": "peak MB", "sweep": "sweep fps", "sweep cpu/f": "sweep CPU ms/frame",
                "scroll": "scroll fps", "scroll cpu/f": "scroll CPU ms/frame",
                "clk50": "click median ms", "clkmax": "click worst ms"}


def desk_figures(output, columns):
    """{desk size: {figure: value}} from bench_ui_desk's rows of the shipped desk."""
    figures = {}
    for line in output.splitlines():
        if line.startswith("desk "):
            columns[:] = table_columns(line)
            continue
        words = line.split()
        if not columns or len(words) < len(columns) - 1 or words[0] != "lists":
            continue
        row = dict(zip(columns, words))
        figures[row["fixtures"]] = {label: float(row[key]) for key, label in DESK_FIGURES.items()
                                    if key in row}
    return figures


STARTUP_ROW = re.compile(
    r"^trimbal #(?P<build>\d), (?P<desk>.+?)\s+(?P<first>[\d.]+)\s+[\d.]+x\s+(?P<full>[\d.]+)\s+"
    r"[\d.]+x\s+[\d.]+-[\d.]+\s+(?P<cpu>[\d.]+)\s+[\d.]+x")


def startup_figures(output):
    """{build number: {desk: {figure: value}}} from bench_startup's rows."""
    figures = {}
    for line in output.splitlines():
        row = STARTUP_ROW.match(line)
        if row:
            figures.setdefault(int(row.group("build")), {})[row.group("desk")] = {
                "first frame ms": float(row.group("first")),
                "full frame ms": float(row.group("full")),
                "CPU ms": float(row.group("cpu")),
            }
    return figures


# --- Comparing ---------------------------------------------------------------------------------

def spread(values):
    """How far the rounds of one side lie apart, in % of their median."""
    middle = statistics.median(values)
    return 100.0 * (max(values) - min(values)) / abs(middle) if middle else 0.0


def print_table(title, loads, rows, threshold):
    """rows: (case, figure, before values, after values)."""
    print("\n### %s\n" % title)
    print("load average (1 min) during the runs: %.1f-%.1f\n" % (min(loads), max(loads)))
    print("| case | figure | before | after | difference | spread before / after |")
    print("|---|---|---|---|---|---|")
    beyond = []
    within_noise = []
    for case, figure, before, after in rows:
        before = [value for value in before if value is not None]
        after = [value for value in after if value is not None]
        if not before or not after:
            print("| %s | %s | %s | %s | - | - |" % (case, figure, before or "-", after or "-"))
            continue
        old, new = statistics.median(before), statistics.median(after)
        difference = 100.0 * (new - old) / abs(old) if old else (0.0 if new == old else None)
        shown = "%+.1f %%" % difference if difference is not None else "from 0"
        noisy = max(spread(before), spread(after))
        if difference is None or abs(difference) > threshold:
            worse = difference is None or (difference < 0) == (figure in HIGHER_IS_BETTER)
            text = "%s, %s: %s, %s" % (case, figure, shown, "worse" if worse else "better")
            if difference is not None and abs(difference) <= noisy:
                within_noise.append("%s (the rounds of one side spread %.0f %%)" % (text, noisy))
            else:
                beyond.append(text)
            shown = "**%s**" % shown
        print("| %s | %s | %s | %s | %s | %.1f %% / %.1f %% |" % (
            case, figure, "%g" % old, "%g" % new, shown, spread(before), spread(after)))
    print()
    if beyond:
        print("Beyond %g %% and beyond the spread of either side's rounds:\n- " % threshold
              + "\n- ".join(beyond))
    if within_noise:
        print("Beyond %g %%, but no further than the rounds of one side lie apart (noise at this "
              "load):\n- " % threshold + "\n- ".join(within_noise))
    if not beyond and not within_noise:
        print("Every figure is within %g %% of before." % threshold)
    sys.stdout.flush()


def rows_of(cases_before, cases_after, label=str):
    """Table rows for each (case, figure) seen on either side, in the order first seen."""
    keys = []
    for rounds in (cases_before, cases_after):
        for figures in rounds:
            for case, values in figures.items():
                for figure in values:
                    if (case, figure) not in keys:
                        keys.append((case, figure))
    return [(label(case), figure,
             [figures.get(case, {}).get(figure) for figures in cases_before],
             [figures.get(case, {}).get(figure) for figures in cases_after])
            for case, figure in keys]


def interleaved(rounds, run_one):
    """run_one(side) for both sides, A B in even rounds and B A in odd ones."""
    results = {"before": [], "after": []}
    for round_number in range(rounds):
        order = ("before", "after") if round_number % 2 == 0 else ("after", "before")
        for side in order:
            results[side].append(run_one(side))
    return results["before"], results["after"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=2,
                        help="runs of bench_receive and of bench_startup on each side (default 2)")
    parser.add_argument("--desk-rounds", type=int, default=4,
                        help="runs of bench_ui_desk on each side (default 4)")
    parser.add_argument("--startup-runs", type=int, default=10,
                        help="starts of each trimbal in a run of bench_startup (default 10)")
    parser.add_argument("--keep", metavar="FOLDER",
                        help="write each run's output to a file in FOLDER")
    parser.add_argument("--threshold", type=float, default=5.0,
                        help="the difference in %% that is named (default 5)")
    options = parser.parse_args()
    builds = {"before": options.before, "after": options.after}
    programs = {side: {name: find_program(build, name)
                       for name in ("bench_receive", "bench_ui_desk", "bench_startup", "trimbal")}
                for side, build in builds.items()}
    if options.keep:
        os.makedirs(options.keep, exist_ok=True)
    runner = Runner(options.keep)
    started = time.strftime("%Y-%m-%d %H:%M %Z")
    print("before: %s\nafter:  %s\nstarted %s, %d cores, load average %.1f; runs:"
          % (options.before, options.after, started, os.cpu_count(), load_average()), flush=True)

    def receive(side):
        return receive_figures(runner.run(
            "bench_receive", [programs[side]["bench_receive"]] + RECEIVE_ARGUMENTS, 600))

    # The header as the whole benchmark prints it; a run of one case prints its row alone.
    desk_columns = table_columns(DESK_HEADER)

    def desk(side):
        program = programs[side]["bench_ui_desk"]
        if not has_frozen_desks(builds[side]):
            return desk_figures(runner.run("bench_ui_desk", [program], 1800), desk_columns)
        figures = {}
        for fixtures, channels in DESK_CASES:
            figures.update(desk_figures(runner.run(
                "bench_ui_desk", [program, "--measure", VIRTUALISED_DESK, fixtures, channels],
                600), desk_columns))
        return figures

    receive_before, receive_after = interleaved(options.rounds, receive)
    desk_before, desk_after = interleaved(options.desk_rounds, desk)
    # bench_startup starts its programs in the same cyclic order in every round, so each one
    # always follows the same other one; the builds swap places from round to round.
    startups = {"before": [], "after": []}
    for round_number in range(options.rounds):
        order = ("before", "after") if round_number % 2 == 0 else ("after", "before")
        figures = startup_figures(runner.run(
            "bench_startup", [programs["after"]["bench_startup"], str(options.startup_runs)]
            + [programs[side]["trimbal"] for side in order], 1800))
        for number, side in enumerate(order, start=1):
            startups[side].append(figures.get(number, {}))

    print("\nFigures are medians over the rounds; a round's spread is max - min in %% of the "
          "median. Runs ended %s." % time.strftime("%Y-%m-%d %H:%M %Z"))
    print_table("bench_receive %s (%d rounds; oscdump is the same program on both sides, its "
                "differences are the noise)" % (" ".join(RECEIVE_ARGUMENTS), options.rounds),
                runner.loads.get("bench_receive", [0]),
                rows_of(receive_before, receive_after, lambda case: "%s: %s" % case),
                options.threshold)
    print_table("bench_ui_desk, the shipped desk (%d rounds)" % options.desk_rounds,
                runner.loads.get("bench_ui_desk", [0]),
                rows_of(desk_before, desk_after, lambda case: "%s fixtures" % case),
                options.threshold)
    print_table("bench_startup, %d rounds of %d starts each, interleaved start by start "
                "(medians)" % (options.rounds, options.startup_runs),
                runner.loads.get("bench_startup", [0]),
                rows_of(startups["before"], startups["after"]), options.threshold)


if __name__ == "__main__":
    main()
