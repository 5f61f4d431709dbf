#!/usr/bin/env bash
# Draws docs/architecture.svg: which of trimbal's libraries and programs links which, as their
# target_link_libraries say. cmake --graphviz lists every target of a configured build; Qt, the
# system's libraries and the targets of tests/, bench/ and fuzz/ are left out, so that the
# picture shows the arrows the code may follow. Needs graphviz's dot (tools/deps.sh installs it).
#
#   tools/architecture.sh [BUILD_DIR]    (default build/, configured when it is not yet)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
out=docs/architecture.svg
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The graph says nothing of where a target is defined; CMake's file API does, and a reconfigure
# answers both at once.
mkdir -p "$build/.cmake/api/v1/query"
touch "$build/.cmake/api/v1/query/codemodel-v2"
cmake --graphviz="$scratch/targets.dot" "$build" >/dev/null

python3 - "$scratch/targets.dot" "$build/.cmake/api/v1/reply" "$PWD" >"$scratch/architecture.dot" <<'EOF'
import glob
import json
import os
import re
import sys

dot_path, reply_dir, source_dir = sys.argv[1:]

ours = re.compile(r"^(trimbal(_.*)?|trimbal-replay|xmljson.*)$")
not_shipped = {"tests", "bench", "fuzz"}


def targets_outside_tests():
    index_path = max(glob.glob(os.path.join(reply_dir, "index-*.json")))
    with open(index_path) as f:
        index = json.load(f)
    codemodel_file = index["reply"]["codemodel-v2"]["jsonFile"]
    with open(os.path.join(reply_dir, codemodel_file)) as f:
        configuration = json.load(f)["configurations"][0]
    directories = configuration["directories"]
    kept = set()
    for target in configuration["targets"]:
        folder = os.path.relpath(
            os.path.join(source_dir, directories[target["directoryIndex"]]["source"]), source_dir
        )
        if folder.split(os.sep)[0] not in not_shipped:
            kept.add(target["name"])
    return kept


node_line = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]+)", shape = (\w+) \];')
edge_line = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"\s*(\[ style = (\w+) \])?')

shipped = targets_outside_tests()
nodes = {}
edges = []
with open(dot_path) as f:
    for line in f:
        node = node_line.match(line)
        if node:
            name = node.group(2)
            if ours.match(name) and name in shipped:
                nodes[node.group(1)] = (name, node.group(3))
            continue
        edge = edge_line.match(line)
        if edge:
            edges.append((edge.group(1), edge.group(2), edge.group(4) or "solid"))

if not nodes:
    sys.exit("architecture.sh: the build lists none of trimbal's targets")

print("digraph architecture {")
print('  graph [ fontname = "DejaVu Sans", fontsize = 10, labelloc = b,')
print('          label = "arrow: links to (solid public, dotted private, dashed interface)" ];')
print('  node [ fontname = "DejaVu Sans", fontsize = 11 ];')
for key, (name, shape) in sorted(nodes.items(), key=lambda item: item[1][0]):
    print(f'  "{name}" [ shape = {shape} ];')
for source, target, style in sorted(set(edges)):
    if source in nodes and target in nodes:
        print(f'  "{nodes[source][0]}" -> "{nodes[target][0]}" [ style = {style} ];')
print("}")
EOF

dot -Tsvg "$scratch/architecture.dot" -o "$out"
echo "wrote $out"
