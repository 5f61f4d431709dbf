#!/usr/bin/env bash
# Draws docs/bench-receive-sustained.svg from docs/bench-receive-sustained.csv: for each receiver
# of bench_receive's sustained runs, the datagrams it handled a second and the share it lost,
# against the rate sent. Given the output of a run
#   bench_receive --window --burst-rates "" --floods "" --sustained-rates 50000,100000,…
# it first writes the CSV from that output's sustained rows. A developer's tool: needs gnuplot
# (Debian's gnuplot-nox), which neither the build nor CI does.
#
#   tools/receiveplot.sh [BENCH_RECEIVE_OUTPUT.txt]
set -euo pipefail
cd "$(dirname "$0")/.."

csv=docs/bench-receive-sustained.csv
svg=docs/bench-receive-sustained.svg

if [ $# -ge 1 ]; then
    python3 - "$1" >"$csv" <<'EOF'
import re
import sys

run = re.compile(r"^/osc/channel ,iii over channels \S+, ([\d,]+)/s for (\d+) s:")
load = re.compile(r"^\s+machine load \(1, 5, 15 min\): ([\d.]+)")
row = re.compile(
    r"^\s+(.+?)\s+([\d,]+)\s+([\d,]+)\s+(\d+)\s+([\d,]+)\s+([\d,]+)\s+([\d,]+)\s+([\d,]+)\s"
)


def number(text):
    return int(text.replace(",", ""))


print("receiver,rate,seconds,load,sent,reached_per_s,handled,handled_per_s,"
      "kernel_drops,queue_drops,lost_percent")
sustained = False
rate = seconds = machine_load = None
with open(sys.argv[1]) as output:
    for line in output:
        if line.startswith("=== "):
            sustained = line.startswith("=== sustained")
            continue
        if not sustained:
            continue
        if match := run.match(line):
            rate, seconds = number(match.group(1)), int(match.group(2))
        elif match := load.match(line):
            machine_load = match.group(1)
        elif (match := row.match(line)) and rate is not None:
            name = match.group(1)
            sent, reached, _, handled, handled_rate, kernel, queue = (
                number(value) for value in match.groups()[1:8]
            )
            lost = 100.0 * (sent - handled) / sent if sent else 0.0
            print(f"{name},{rate},{seconds},{machine_load},{sent},{reached},{handled},"
                  f"{handled_rate},{kernel},{queue},{lost:.3f}")
EOF
fi

[ "$(wc -l <"$csv")" -gt 1 ] || { echo "receiveplot.sh: $csv holds no runs" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
receivers=()
while IFS= read -r receiver; do
    receivers+=("$receiver")
    awk -F, -v who="$receiver" 'NR > 1 && $1 == who { print $2 / 1000, $8 / 1000, $11 }' \
        "$csv" | sort -n >"$scratch/${#receivers[@]}.dat"
done < <(tail -n +2 "$csv" | cut -d, -f1 | awk '!seen[$0]++')

handled_plots=() lost_plots=()
for index in "${!receivers[@]}"; do
    data="$scratch/$((index + 1)).dat"
    title=${receivers[$index]}
    handled_plots+=("'$data' using 1:2 with linespoints title '$title'")
    lost_plots+=("'$data' using 1:3 with linespoints title '$title'")
done
join() { local IFS=,; echo "$*"; }

gnuplot <<EOF
set terminal svg size 720,560 dynamic noenhanced font "DejaVu Sans,11" background "white"
set output "$svg"
set datafile separator whitespace
set multiplot layout 2,1 title "bench_receive: sustained /osc/channel runs"
set grid
set key top left
set xlabel "datagrams sent a second (thousands)"
set ylabel "handled a second (thousands)"
plot $(join "${handled_plots[@]}"), x title "all of them" dashtype 2 linecolor "gray"
set key top left
set ylabel "lost (%)"
set yrange [0:1<*]
plot $(join "${lost_plots[@]}")
unset multiplot
EOF
echo "wrote $svg"
