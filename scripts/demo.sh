#!/usr/bin/env bash
# The demo: builds everything and runs what exists for real.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2
echo "demo: built. The publish run is not there yet."
