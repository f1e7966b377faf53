#!/usr/bin/env bash
# The whole test run: dependencies, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, every test through CTest, the browser test of
# a published web book, then a short smoke run of each fuzz target.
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

# The sample book published with this build's programs and read in headless
# Chromium; screenshots land in $build/artifacts. The browser driver needs
# Node.js 20 or newer, which this machine kind brings; without it the step
# is skipped loudly rather than failing the C++ results above.
if command -v node >/dev/null && [ "$(node -p 'process.versions.node.split(".")[0]')" -ge 20 ]; then
  bash tests/browser/run.sh "$build"
else
  echo "test: BROWSER TEST SKIPPED: Node.js 20 or newer is not installed"
fi

# Fuzz smoke: every target in fuzz/ runs for a while under the sanitizers
# (QS_FUZZ_SECONDS each, 20 by default, so the whole run stays well inside
# the CI budget).
if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
  bash scripts/fuzz.sh all "${QS_FUZZ_SECONDS:-20}"
fi
echo "test: all passed"
