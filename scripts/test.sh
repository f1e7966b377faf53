#!/usr/bin/env bash
# The whole test run: dependencies, the include check, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, every test through CTest, the browser test of
# a published web book, then a short smoke run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

# No folder includes one above it in docs/design.md's order: checked first,
# as it takes a second and a fault in the layering is found before the build.
python3 scripts/check_includes.py

build=${QS_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_SANITIZE=ON -DQS_BENCH=ON
cmake --build "$build" -j2

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Every limit a test waits with is written for a quiet machine; on a busy
# one (other builds, other jobs) the run is slower, not wrong. The tests
# stretch their limits by QS_TEST_TIME_SCALE: the load average per CPU
# (the larger of the last one and five minutes), rounded up, at least 1.
# A value set by the caller wins. CTest's own limit per test scales too.
if [ -z "${QS_TEST_TIME_SCALE:-}" ]; then
  QS_TEST_TIME_SCALE=$(awk -v cpus="$(nproc)" '{ load = $1 > $2 ? $1 : $2; s = load / cpus;
    s = (s == int(s)) ? s : int(s) + 1; if (s < 1) s = 1; print s }' /proc/loadavg)
fi
export QS_TEST_TIME_SCALE
ctest_timeout=$(awk -v s="$QS_TEST_TIME_SCALE" 'BEGIN { printf "%d", 600 * s + 0.5 }')
echo "test: load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs: QS_TEST_TIME_SCALE=$QS_TEST_TIME_SCALE, CTest time-out ${ctest_timeout} s per test"
(cd "$build" && ctest --output-on-failure -j2 --timeout "$ctest_timeout")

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
