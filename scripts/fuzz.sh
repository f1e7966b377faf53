#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh TARGET SECONDS   one target, e.g. zip_extract_fuzz 60
#   scripts/fuzz.sh all SECONDS      every target in turn, SECONDS each
#
# The fuzz build (clang, -DQS_FUZZ=ON -DQS_TESTS=OFF, ccache when present)
# lives in $QS_FUZZ_BUILD (default build-fuzz) and is configured and brought
# up to date as needed. Each target starts from a working corpus
# <build>/corpus-<target>, filled from fuzz/corpus/<target> and kept between
# runs; an input that fails is saved in <build>/artifacts-<target>/ and the
# script stops with the end of the target's log. Reproduce one with
#   <build>/bin/<target> <build>/artifacts-<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS" >&2
  exit 2
}
[ $# -eq 2 ] || usage
what=$1
seconds=$2
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || usage

targets=()
for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
if [ "$what" != all ]; then
  found=0
  for t in "${targets[@]}"; do [ "$t" = "$what" ] && found=1; done
  if [ $found = 0 ]; then
    echo "fuzz: no target $what; there are: ${targets[*]}" >&2
    exit 2
  fi
  targets=("$what")
fi

build=${QS_FUZZ_BUILD:-build-fuzz}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
fi
if [ ! -f "$build/build.ninja" ] || ! grep -q '^QS_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQS_FUZZ=ON -DQS_TESTS=OFF "${launcher[@]}"
fi
cmake --build "$build" -j2 --target qs_data "${targets[@]}"

# Leaks count as failures; undefined behaviour stops the run like a crash.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One input may take 60 s on a quiet machine before it counts as a hang;
# on a busy one the limit stretches like the tests' own (QS_TEST_TIME_SCALE,
# set by scripts/test.sh).
input_limit=$(awk -v s="${QS_TEST_TIME_SCALE:-1}" 'BEGIN { if (s + 0 < 1) s = 1; printf "%d", 60 * s + 0.5 }')

for name in "${targets[@]}"; do
  corpus="$build/corpus-$name"
  artifacts="$build/artifacts-$name"
  mkdir -p "$corpus" "$artifacts"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  log="$build/$name.log"
  echo "fuzz: $name for ${seconds}s"
  if ! "$build/bin/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$input_limit" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    tail -60 "$log"
    echo "fuzz: $name FAILED (log: $log, inputs: $artifacts/)" >&2
    exit 1
  fi
  grep -E '^Done ' "$log" || true
done
echo "fuzz: ${#targets[@]} target(s) ran clean"
