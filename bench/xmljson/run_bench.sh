#!/usr/bin/env bash
# Converts generated files of three shapes with xmljson, xmltodict + json.dumps and
# fast-xml-parser, and prints wall time, throughput, peak memory and minor page faults side by
# side (the median run of each, by wall time), with xmljson's parser alone over the same file as
# the floor under xmljson, and rapidxml's alone beside it. Shapes: "library" (a music library: attributes, repeats, mixed content,
# CDATA, indented), "records" (a flat export of small records, about 60,000 elements and 30,000
# attributes per MB) and "deep" (chains of elements nested thousands of levels deep); not run
# unless named in SHAPES, "repeats" (one element of n different empty children and then n repeats
# of the first: SIZES="2.04 20" gives n = 150,000 and about 1.4 million).
#
# Usage: bench/xmljson/run_bench.sh [XMLJSON_BINARY]
# Environment: SHAPES (default "library records deep"), SIZES (MB, default "10 100"),
#              RUNS (default 3), PEER_RUNS (runs of each peer, default RUNS),
#              WORK (default /tmp/xmljson-bench),
#              FXP (where fast-xml-parser is installed, default /tmp/fxp),
#              PARSE_ONLY (the parser-alone binary, default bench_xmljson_parse_only beside
#              xmljson), REFERENCE (another xmljson binary: its output is compared with cmp),
#              PEERS (default 1; 0 runs xmljson and the floor only).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
xmljson="$(realpath "${1:-$here/../../build/bin/xmljson}")"
shapes=(${SHAPES:-library records deep})
sizes=(${SIZES:-10 100})
runs=${RUNS:-3}
peer_runs=${PEER_RUNS:-$runs}
work=${WORK:-/tmp/xmljson-bench}
fxp=${FXP:-/tmp/fxp}
parse_only=${PARSE_ONLY:-$(dirname "$xmljson")/bench_xmljson_parse_only}
reference=${REFERENCE:-}
peers=${PEERS:-1}

[ -x "$xmljson" ] || { echo "no xmljson at $xmljson (build it, or pass its path)" >&2; exit 1; }
[ -x "$parse_only" ] || { echo "no parser-alone binary at $parse_only (build bench_xmljson_parse_only)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
if [ "$peers" = 1 ]; then
    python3 -c "import xmltodict" 2>/dev/null || { echo "python3-xmltodict is missing" >&2; exit 1; }
    if [ ! -d "$fxp/node_modules/fast-xml-parser" ]; then
        echo "installing fast-xml-parser into $fxp" >&2
        npm install --silent --no-audit --no-fund --prefix "$fxp" fast-xml-parser >&2
    fi
fi
mkdir -p "$work"

# Prints "seconds peak_kib minor_faults" for one run of the command.
# Dirty pages of an earlier run are written out first: xmljson syncs its output, and on ext4 that
# would also wait for whatever the run before it left unwritten.
measure() {
    local report="$work/time.txt"
    sync
    /usr/bin/time -v -o "$report" "$@" >/dev/null
    awk -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
        /Maximum resident set size/ { rss = $2 }
        /Minor \(reclaiming a frame\)/ { minor = $2 }
        END { printf "%.2f %d %d\n", s, rss, minor }' "$report"
}

# Prints the median run (by wall time) of `runs` runs, or of `n` runs with "median -n n …".
median() {
    local n=$runs
    if [ "$1" = -n ]; then n=$2; shift 2; fi
    for _ in $(seq "$n"); do measure "$@"; done | sort -n | sed -n "$(((n + 1) / 2))p"
}

generate() {
    local shape=$1 size=$2 xml=$3
    if [ "$shape" = library ]; then
        python3 "$here/make_library.py" "$size" "$xml"
    else
        python3 "$here/make_shapes.py" "$shape" "$size" "$xml"
    fi
}

printf '%-8s %-6s %-16s %8s %8s %9s %8s %10s %10s\n' \
    shape input tool wall_s MB/s peak_MB xInput minor_flt ours_is_x
for shape in "${shapes[@]}"; do
    for size in "${sizes[@]}"; do
        xml="$work/$shape-${size}mb.xml"
        [ -f "$xml" ] || generate "$shape" "$size" "$xml"
        mb=$(awk -v b="$(stat -L -c %s "$xml")" 'BEGIN { printf "%.2f", b / 1048576 }')
        read -r ours_s ours_kib ours_minor < <(median "$xmljson" "$xml" "$work/out-xmljson.json")
        row() {
            awk -v mb="$mb" -v s="$2" -v kib="$3" -v minor="$4" -v ours="$ours_s" \
                -v shape="$shape" -v size="$size" -v tool="$1" 'BEGIN {
                if (s < 0.005) s = 0.005; o = ours < 0.005 ? 0.005 : ours
                printf "%-8s %-6s %-16s %8.2f %8.1f %9.1f %8.1f %10d %10.1f\n", shape, size "MB",
                       tool, s, mb / s, kib / 1024, kib / 1024 / mb, minor, s / o }'
        }
        row xmljson "$ours_s" "$ours_kib" "$ours_minor"
        read -r floor_s floor_kib floor_minor < <(median "$parse_only" "$xml")
        row "parser alone" "$floor_s" "$floor_kib" "$floor_minor"
        read -r rx_s rx_kib rx_minor < <(median "$parse_only" --rapidxml "$xml")
        row "rapidxml alone" "$rx_s" "$rx_kib" "$rx_minor"
        if [ "$peers" = 1 ]; then
            read -r xtd_s xtd_kib xtd_minor < <(median -n "$peer_runs" python3 "$here/xmltodict_convert.py" "$xml" "$work/out-xmltodict.json")
            row xmltodict "$xtd_s" "$xtd_kib" "$xtd_minor"
            read -r fxp_s fxp_kib fxp_minor < <(NODE_PATH="$fxp/node_modules" median -n "$peer_runs" sh -c 'ulimit -s unlimited && exec node --stack-size=500000 "$0" "$@"' "$here/fxp_convert.js" "$xml" "$work/out-fxp.json")
            row fast-xml-parser "$fxp_s" "$fxp_kib" "$fxp_minor"
        fi
        if [ -n "$reference" ]; then
            "$reference" "$xml" "$work/out-reference.json"
            if cmp -s "$work/out-reference.json" "$work/out-xmljson.json"; then
                echo "$shape $size MB: output identical to $reference's"
            else
                echo "$shape $size MB: OUTPUT DIFFERS from $reference's"
            fi
        fi
    done
done
echo "ours_is_x: the tool's wall time divided by xmljson's (higher means xmljson is faster)"
echo "parser alone: xmljson's parser over the file read whole, nothing else (the floor);"
echo "rapidxml alone: the same with rapidxml (parse flags 0), which xmljson was built on before"
