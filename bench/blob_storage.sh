#!/usr/bin/env bash
# What the documentation corpus of the site-import test takes on the server,
# with and without blob sharing, one table.
#
# The corpus: the Node.js API docs (unpacked by scripts/setup.sh) and the
# libxml2 tutorial, each imported whole with `quirestack book import-dir
# --recursive` into one book and published by the worker to a qsweb-server
# on the loopback. Every imported page is an article with its own copy of
# the files it uses (the shared stylesheets, scripts and images), as the
# worker uploads them. Figures:
#   source          bytes of the sites' files as installed
#   without sharing the bytes of every file below books/, each link counted
#                   (what the server stored before the blob store; quotas
#                   count these)
#   with sharing    the bytes of the blobs (each distinct content once), and
#                   du's disk usage of the whole files folder
#
# Uses the programs of $QS_BENCH_BUILD (default build-bench/, built here in
# Release). Everything lives in a temporary folder removed on exit.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${QS_BENCH_BUILD:-$root/build-bench}
node_docs=/opt/quirestack-test-sites/nodejs-doc/usr/share/doc/nodejs/api
libxml_tutorial=/usr/share/doc/libxml2/html/tutorial

if [ ! -x "$build/bin/quirestack" ] || [ -z "${QS_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target qsweb-server quirestack QuirestackBookWebUploader -j2 >/dev/null
fi
bin="$build/bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/qs-blob-storage-XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The desktop side keeps its books under the user's folders: private ones.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME"

data="$work/data"
printf 'pw\n' | "$bin/qsweb-server" adduser ann --data "$data" --hash-iterations 1000 >/dev/null
"$bin/qsweb-server" --data "$data" --port 0 --port-file "$work/port" --log "$work/server.log" >/dev/null &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
export QUIRESTACK_SERVER_LIST_URL="http://127.0.0.1:$port/qsweb/serverlist.xml"

book=$("$bin/quirestack" book create "Documentation" | head -n1)
"$bin/quirestack" book add-node "$book" "Node.js" >/dev/null
"$bin/quirestack" book import-dir "$book" "$node_docs" --recursive --parent "Node.js" \
  --base-url "https://nodejs.org/docs/latest-v18.x/api/" >/dev/null
"$bin/quirestack" book add-node "$book" "libxml2" >/dev/null
"$bin/quirestack" book import-dir "$book" "$libxml_tutorial" --recursive --parent "libxml2" >/dev/null
printf 'pw\n' | "$bin/quirestack" book share "$book" --host 127.0.0.1 --port "$port" --user ann >/dev/null
# Pages saved without a file of their own are skipped by the worker (exit
# code 1): they hold nothing to share either way.
"$bin/quirestack" publish "$book" --plain >"$work/publish.out" 2>&1 || true
grep -E '^(Published|Failed)' "$work/publish.out" || true

# Apparent sizes: every link of a file counted, or every blob once.
sum_sizes() { find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d\n", s }'; }
source_bytes=$(sum_sizes -L "$node_docs" "$libxml_tutorial")
logical=$(sum_sizes "$data/books")
shared=$(sum_sizes "$data/blobs")
files=$(find "$data/books" -type f | wc -l)
blobs=$(find "$data/blobs" -type f | wc -l)
disk=$(du -sb "$data/books" "$data/blobs" | awk '{ s += $1 } END { print s }')
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }

printf '%-34s %14s %10s\n' "documentation corpus" "bytes" "files"
printf '%-34s %14s %10s\n' "source (as installed)" "$(mb "$source_bytes")" "$(find -L "$node_docs" "$libxml_tutorial" -type f | wc -l)"
printf '%-34s %14s %10s\n' "without sharing (every link)" "$(mb "$logical")" "$files"
printf '%-34s %14s %10s\n' "with sharing (blobs)" "$(mb "$shared")" "$blobs"
printf '%-34s %14s %10s\n' "with sharing (du -sb, books+blobs)" "$(mb "$disk")" "-"
