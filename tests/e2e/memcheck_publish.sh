#!/usr/bin/env bash
# A whole publish of the sample book with quirestack and the worker under
# valgrind memcheck, on a build without sanitizers (build-memcheck). Fails
# unless every process of the desktop side and the worker ends with no
# memory error and no leak, the publish succeeds and the log is empty.
# The test suite checks the same runs with AddressSanitizer's leak checker;
# this is the second opinion, run by hand:  bash tests/e2e/memcheck_publish.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${QS_MEMCHECK_BUILD:-build-memcheck}
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_SANITIZE=OFF -DQS_TESTS=OFF -DQS_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target QuirestackBookWebUploader quirestack qsweb-server qs_data >/dev/null
bin=$root/$build/bin

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Private folders, as the tests have them: nothing of the real user's is touched.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run XDG_DOCUMENTS_DIR=$work/docs TMPDIR=$work/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$XDG_DOCUMENTS_DIR" "$TMPDIR" "$work/server"
chmod 700 "$XDG_RUNTIME_DIR"

echo "memcheck-password" | "$bin/qsweb-server" adduser ann --data "$work/server" >/dev/null
"$bin/qsweb-server" serve --data "$work/server" --port 0 --port-file "$work/port" --log "$work/server.log" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
export QUIRESTACK_SERVER_LIST_URL=http://127.0.0.1:$port/qsweb/serverlist.xml

sample=$root/data/sample-book
qs() { "$bin/quirestack" "$@" >/dev/null; }
book=$("$bin/quirestack" book create "Trip notes" | head -1)
qs book add-node "$book" Welcome --url http://example.org/index.html --article "$sample/welcome"
qs book add-node "$book" Chapter
qs book add-node "$book" "Brewing tea" --parent Chapter --url http://example.org/tea.html --article "$sample/tea"
qs book add-node "$book" Notes --parent Chapter --url http://example.org/notes.html --article "$sample/notes"
qs book add-attachment "$book" "$sample/reading-list.txt"
echo memcheck-password | qs book share "$book" --host 127.0.0.1 --port "$port" --user ann

status=0
valgrind --trace-children=yes --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 --log-file="$work/memcheck.%p.log" \
  "$bin/quirestack" publish "$book" --plain >"$work/publish.out" 2>&1 || status=$?
pending=$("$bin/quirestack" book log "$book" | wc -l)

failed=0
for log in "$work"/memcheck.*.log; do
  command=$(grep -m1 "Command:" "$log" | sed 's/.*Command: //')
  summary=$(grep -m1 "ERROR SUMMARY" "$log" | sed 's/.*ERROR SUMMARY: //')
  echo "memcheck: $(basename "${command%% *}"): $summary"
  case "$summary" in 0\ errors*) ;; *) failed=1; sed -n '/HEAP SUMMARY/,$p' "$log" ;; esac
done
echo "memcheck: publish exit $status, $pending entries pending"
[ "$status" = 0 ] && [ "$pending" = 0 ] && [ "$failed" = 0 ]
