#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal build, and a build
# with AddressSanitizer and UndefinedBehaviorSanitizer that also runs the fuzz targets briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh

jobs=2
ctest_args=(--output-on-failure --timeout 600 -j"$jobs")

echo "== normal build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRIMBAL_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build "${ctest_args[@]}"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTRIMBAL_WERROR=ON -DTRIMBAL_SANITIZE=ON -DTRIMBAL_FUZZERS=ON -DTRIMBAL_BENCHMARKS=OFF
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan "${ctest_args[@]}"
