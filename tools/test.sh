#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal build (with the
# benchmarks, so that they keep compiling), and a build with AddressSanitizer and
# UndefinedBehaviorSanitizer that also runs the fuzz targets briefly. Both are CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh

for preset in normal sanitizers; do
    echo "== $preset build =="
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
