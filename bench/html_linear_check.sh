#!/usr/bin/env bash
# Checks that page rewriting takes time linear in the page size on hostile
# pages without timing anything: callgrind counts the instructions of the
# html_bench hostile cases at two sizes, and the ratio for a doubled size
# must stay near 2 (a quadratic scan would give 4).
# Usage: bench/html_linear_check.sh [path/to/html_bench] [small] [large]
set -euo pipefail
bench=${1:-build-bench/bin/html_bench}
small=${2:-5242880}
large=${3:-10485760}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for shape in unclosed_tags deep_nesting unclosed_comments unclosed_script unclosed_quotes; do
  counts=()
  for size in "$small" "$large"; do
    valgrind --tool=callgrind --callgrind-out-file="$tmp/cg" \
      "$bench" --benchmark_filter="BM_Hostile/$shape/$size/" >/dev/null 2>"$tmp/err"
    counts+=("$(awk '/^summary:/ {print $2}' "$tmp/cg")")
  done
  ratio=$(awk -v a="${counts[0]}" -v b="${counts[1]}" -v s="$small" -v l="$large" \
    'BEGIN { printf "%.2f", (b / a) / (l / s) }')
  verdict=linear
  if awk -v r="$ratio" 'BEGIN { exit !(r > 1.3) }'; then verdict=SUPERLINEAR; status=1; fi
  echo "$shape: ${counts[0]} -> ${counts[1]} instructions, growth per size ratio $ratio ($verdict)"
done
exit $status
