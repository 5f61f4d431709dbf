#!/usr/bin/env bash
# Installs what is missing, checks that the C++ sources are formatted as .clang-format says, then
# builds and runs every test twice: a normal build (with the benchmarks, so that they keep
# compiling), and a build with AddressSanitizer and UndefinedBehaviorSanitizer that also runs the
# fuzz targets briefly. Both are CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh

echo "== formatting =="
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

for preset in normal sanitizers; do
    echo "== $preset build =="
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
