#!/usr/bin/env bash
# Installs what is missing, builds trimbal and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target trimbal -j2
exec build/bin/trimbal "$@"
