#!/usr/bin/env bash
# The whole test run: dependencies, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, every test through CTest, then a short smoke
# run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

build=${QS_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_SANITIZE=ON -DQS_BENCH=ON
cmake --build "$build" -j2

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j2 --timeout 600)

# Fuzz smoke: every target in fuzz/ runs for a while under the sanitizers
# (QS_FUZZ_SECONDS each, 20 by default, so the whole run stays well inside
# the CI budget).
if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
  bash scripts/fuzz.sh all "${QS_FUZZ_SECONDS:-20}"
fi
echo "test: all passed"
