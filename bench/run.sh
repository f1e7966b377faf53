#!/usr/bin/env bash
# The whole job measured side by side with its peers, one table.
#
# Builds the programs and the benchmarks in Release (build-bench/, no
# sanitizers), makes a real corpus from the HTML documentation installed on
# this machine and prints, each figure the median of several runs:
#   page rewriting        html_bench: our rewrite vs gumbo and libxml2's HTML parser
#   article packaging     article_package_bench: PackageArticle vs `zip -8 -r -q`,
#                         with the engine's system calls per article (strace -c -f
#                         of one round without zip)
#   attachment upload     entry_upload_bench: the 64 MiB attachment's entry posted to
#                         qsweb-server without a window, with a live window, and by
#                         `curl --data-binary` (same body, same server)
#   progress report       uploader_events_bench with the window in another process
#                         (as the desktop side runs it) and channel_bench
#                         BM_ProgressReport (the window a thread of the same
#                         process): wall time, and CPU time of both sides together
#   whole publish         `quirestack publish` of the documentation book vs a shell
#                         pipeline (per article `zip -8 -r` + `curl -F`, after one
#                         curl login) sending the same articles to the same server
#   scaling               the same book four times as large
#   preparation           a publication of the tracking-off book (~1,000 and
#                         ~4,000 nodes) whose login the server refuses: from the
#                         start of the run to the login
#   import                `quirestack book import-dir` of every documentation
#                         folder (one cycle) into a new book on a real disk
#   documentation sites   the Python, PostgreSQL and Rust std docs each imported
#                         whole (--recursive): the book file against the site's
#                         folder, and the Python import beside `cp -r`
#   loaded                the whole publish and its pipeline once more with two
#                         CPU hogs (`sh -c 'while :; do :; done'`) running
#   peak memory           the worker's maximum resident set (/usr/bin/time)
#
# The book: every folder of /usr/share/doc holding .html pages imported with
# `quirestack book import-dir` (pages with the CSS, scripts and images they
# name), the whole set taken three times under different source addresses
# (three "cycles", ~1,150 article nodes; the pages are the same each cycle,
# the links of each cycle lead to its own articles), plus a 64 MiB attachment
# of random bytes with one mebibyte in four of HTML text. The scaling book
# is twelve cycles without the attachment, compared with three cycles
# without it.
#
# Everything lives below one folder in /dev/shm (tmpfs; $QS_BENCH_TMP
# overrides), with private HOME/XDG/TMPDIR folders; servers and the folder
# go on every exit. QS_BENCH_RUNS (default 3) sets the runs per figure;
# QS_BENCH_CYCLES (default 3) the cycles of the book, for a quick try. The
# import row works in a folder below /var/tmp ($QS_BENCH_DISK overrides),
# as tmpfs would hide the disk. Beside each of our figures stands the CPU
# time (user + system) it took. QS_BENCH_PROFILE=1 adds a whole publish
# under a system-wide `perf record`, summarised in the results folder (kept
# with QS_BENCH_KEEP=1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=${QS_BENCH_RUNS:-3}
cycles=${QS_BENCH_CYCLES:-3}
build=${QS_BENCH_BUILD:-$root/build-bench}
bin="$build/bin"
started=$(date +%s)

say() { echo "bench: $*" >&2; }
fail() { echo "bench: $*" >&2; exit 1; }

# --- Build --------------------------------------------------------------------
bash "$root/scripts/setup.sh" >&2
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
say "building in $build (Release)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQS_BENCH=ON -DQS_TESTS=OFF \
  -DQS_SANITIZE=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target quirestack QuirestackBookWebUploader qsweb-server qs_data \
  html_bench channel_bench uploader_events_bench article_package_bench entry_upload_bench >&2

# --- Work folder, servers, clean-up -------------------------------------------
tmp_root=${QS_BENCH_TMP:-/dev/shm}
[ -d "$tmp_root" ] && [ -w "$tmp_root" ] || tmp_root=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp_root/qs-bench.XXXXXX")
server_pid=""
hog_pids=()
start_hogs() {
  for _ in 1 2; do
    sh -c 'while :; do :; done' &
    hog_pids+=($!)
  done
}
stop_hogs() {
  local p
  for p in "${hog_pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  hog_pids=()
}
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
disk_work=""
cleanup() {
  stop_hogs
  stop_server
  if [ -n "$disk_work" ]; then rm -rf "$disk_work"; fi
  if [ -n "${QS_BENCH_KEEP:-}" ]; then echo "bench: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

password="bench-password-$$"
q="$bin/quirestack"
srv="$bin/qsweb-server"

# A fresh set of private folders for the desktop side and the worker.
use_env() {
  local e="$work/env-$1"
  mkdir -p "$e"/{home,config,docs,run,tmp}
  chmod 700 "$e/run" "$e/tmp"
  export HOME="$e/home" XDG_CONFIG_HOME="$e/config" XDG_DOCUMENTS_DIR="$e/docs" \
         XDG_RUNTIME_DIR="$e/run" TMPDIR="$e/tmp"
  books="$e/docs/My Books"
  mkdir -p "$books"
}

# A server on a fresh copy of the data folder made once (adding a user
# costs a deliberately slow password derivation); sets $port and $base.
start_server() {
  local data="$work/server-$1"
  rm -rf "$data"
  cp -a "$work/server-template" "$data"
  rm -f "$work/port"
  "$srv" serve --data "$data" --port 0 --port-file "$work/port" --log "$work/server-$1.log" \
    --max-upload-mb 256 >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
  done
  [ -s "$work/port" ] || fail "qsweb-server did not start"
  port=$(cat "$work/port")
  base="http://127.0.0.1:$port"
  export QUIRESTACK_SERVER_LIST_URL="$base/qsweb/serverlist.xml"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# A reply of the server API says OK in its status block.
status_ok() { grep -E 'QSStatusBegin[[:space:]]*OK[[:space:]]*QSStatusEnd' >/dev/null; }

# Logs in with curl, keeping the session cookie in the jar $1.
curl_login() {
  curl -s -c "$1" --data-urlencode method=login --data-urlencode user=bench \
    --data-urlencode "password@$work/password" "$base/qsweb/api/login.jsp" | status_ok
}

printf '%s' "$password" > "$work/password"
mkdir -p "$work/server-template"
printf '%s\n' "$password" | "$srv" adduser bench --data "$work/server-template" >/dev/null

# --- Corpus -------------------------------------------------------------------
mapfile -t doc_dirs < <(find /usr/share/doc -type f -name '*.html' -printf '%h\n' | sort -u)
[ ${#doc_dirs[@]} -gt 0 ] || fail "no HTML documentation in /usr/share/doc"

use_env build
guid=$("$q" book create "Documentation")
import_cycles() {  # FROM TO
  for c in $(seq "$1" "$2"); do
    for d in "${doc_dirs[@]}"; do
      # 1: imported, but some pages will not be published (they name files
      # outside their folder); the corpus keeps them as they are.
      "$q" book import-dir "$guid" "$d" --base-url "https://docs.example/c$c$d/" >/dev/null 2>>"$work/import.log" ||
        [ $? -eq 1 ]
    done
  done
}
snapshot() { cp "$books/$guid.qsbook" "$work/$1.qsbook"; }

say "making the book ($cycles cycles of ${#doc_dirs[@]} documentation folders)"
import_cycles 1 "$cycles"
articles_small=$("$q" book show "$guid" | grep -c '\[article\]')
printf '%s\n' "$password" | "$q" book share "$guid" --host 127.0.0.1 --port 1 --user bench >/dev/null
snapshot small

say "making the 64 MiB attachment"
find /usr/share/doc -type f -name '*.html' -print0 | sort -z | xargs -0 cat > "$work/text.bin"
attachment="$work/attachment.bin"
for i in $(seq 0 63); do
  if [ $((i % 4)) -eq 3 ]; then
    dd if="$work/text.bin" bs=1M skip=$((i / 4 % 16)) count=1 iflag=fullblock status=none
  else
    head -c 1048576 /dev/urandom
  fi
done > "$attachment"
rm -f "$work/text.bin"
"$q" book add-attachment "$guid" "$attachment" --name attachment.bin >/dev/null
snapshot whole

say "making the scaling book ($((4 * cycles)) cycles)"
cp "$work/small.qsbook" "$books/$guid.qsbook"
import_cycles $((cycles + 1)) $((4 * cycles))
articles_large=$("$q" book show "$guid" | grep -c '\[article\]')
snapshot large

# The article folders as the worker gets them, for the peers: every article
# with at least two files (the worker skips the others).
say "exporting the article folders"
export_dir="$work/articles"
mkdir -p "$export_dir"
sqlite3 "$work/whole.qsbook" "SELECT count(writefile('$export_dir/' || f.node || '/' || f.path, b.data))
  FROM article_files f JOIN file_blobs b ON b.id = f.blob
  WHERE f.node IN (SELECT node FROM article_files GROUP BY node HAVING count(*) >= 2)" >/dev/null
mapfile -t sent_nodes < <(sqlite3 "$work/whole.qsbook" \
  "SELECT n.id || ' ' || n.guid FROM nodes n WHERE n.id IN
     (SELECT node FROM article_files GROUP BY node HAVING count(*) >= 2) ORDER BY n.id")
per_cycle=$((articles_small / cycles))
mapfile -t first_cycle < <(sqlite3 "$work/whole.qsbook" \
  "SELECT node FROM article_files WHERE node <= $per_cycle GROUP BY node HAVING count(*) >= 2 ORDER BY node")

results="$work/results"
mkdir -p "$results"

# --- Page rewriting -----------------------------------------------------------
say "page rewriting"
"$bin/html_bench" --benchmark_filter='^BM_Html_(Ours|Gumbo|LibXml2)$' --benchmark_repetitions="$runs" \
  --benchmark_out="$results/html.json" --benchmark_out_format=json >/dev/null 2>&1

# --- Progress report ----------------------------------------------------------
say "progress report"
"$bin/channel_bench" --benchmark_filter='^BM_ProgressReport(/|$)' --benchmark_repetitions=5 \
  --benchmark_out="$results/channel.json" --benchmark_out_format=json >/dev/null 2>&1
# As it really runs: the window in the desktop side's own process.
"$bin/uploader_events_bench" --benchmark_filter='^BM_DetailProgressReportToAnotherProcess' \
  --benchmark_repetitions=5 --benchmark_out="$results/events.json" --benchmark_out_format=json >/dev/null 2>&1

# --- Article packaging --------------------------------------------------------
say "article packaging (${#first_cycle[@]} folders)"
use_env package
cp "$work/small.qsbook" "$books/$guid.qsbook"
"$bin/article_package_bench" --books "$books" --book "$guid" --export "$export_dir" --rounds "$runs" \
  "${first_cycle[@]}" > "$results/package.json"
if command -v strace >/dev/null; then
  strace -c -f -o "$results/package.strace" "$bin/article_package_bench" --books "$books" --book "$guid" \
    --export "$export_dir" --rounds 1 --ours-only "${first_cycle[@]}" >/dev/null
fi

# --- Attachment upload --------------------------------------------------------
say "attachment upload"
use_env upload
start_server upload
curl_login "$work/upload.jar" || fail "curl login refused"
printf '%s\n' "$password" | "$bin/entry_upload_bench" --port "$port" --user bench --cookie-jar "$work/upload.jar" \
  --file "$attachment" --work "$work" --rounds "$runs" > "$results/upload.json"
stop_server

# --- Whole publish ------------------------------------------------------------
# The worker runs under /usr/bin/time through a wrapper beside a copy of
# quirestack (which starts the worker found beside itself), so the peak
# memory is the worker's own.
mkdir -p "$work/bin"
cp "$q" "$work/bin/quirestack"
cat > "$work/bin/QuirestackBookWebUploader" <<EOF
#!/bin/sh
exec /usr/bin/time -f '%M %e %U %S' -o "\$QS_BENCH_WORKER_TIME" "$bin/QuirestackBookWebUploader" "\$@"
EOF
chmod +x "$work/bin/QuirestackBookWebUploader"

# Another program editing the book all through a publication, as the
# desktop application may: a write every 2 ms with no busy wait, each in its
# own transaction. It writes the longest time the book refused writes (from
# the first refused try to the next one that went through), in ms, the
# refused tries and all tries.
write_prober() {  # BOOK STOP-FILE OUT
  python3 - "$1" "$2" "$3" <<'PROBE'
import os, sqlite3, sys, time
book, stop, out = sys.argv[1:4]
db = sqlite3.connect(book, timeout=0, isolation_level=None)
longest = tries = refused = 0
refused_since = None
while not os.path.exists(stop):
    tries += 1
    now = time.monotonic()
    try:
        db.execute("INSERT OR REPLACE INTO params(name, value) VALUES('BenchWriteProbe', ?)", (str(tries),))
        if refused_since is not None:
            longest = max(longest, now - refused_since)
            refused_since = None
    except sqlite3.OperationalError:
        refused += 1
        if refused_since is None:
            refused_since = now
    time.sleep(0.002)
if refused_since is not None:
    longest = max(longest, time.monotonic() - refused_since)
open(out, "w").write(f"{longest * 1000:.1f} {refused} {tries}\n")
PROBE
}

publish_run() {  # SNAPSHOT LABEL
  use_env "$2"
  mkdir -p "$books"
  cp "$work/$1.qsbook" "$books/$guid.qsbook"
  start_server "$2"
  "$q" book set-param "$guid" HostPort "$port" >/dev/null
  export QS_BENCH_WORKER_TIME="$results/$2.worker"
  rm -f "$work/$2.stop"
  write_prober "$books/$guid.qsbook" "$work/$2.stop" "$results/$2.refused" &
  local prober=$!
  local t0 t1
  t0=$(now)
  # Exit 1 with a last line "Published N of M entries ..." is a publication
  # whose text-only pages the worker skipped, as it must; anything else
  # non-zero is a failure.
  local status=0
  "$work/bin/quirestack" publish "$guid" --plain > "$results/$2.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] && ! { [ "$status" -eq 1 ] && tail -n 1 "$results/$2.log" | grep -q '^Published [0-9]* of '; }; then
    tail -n 5 "$results/$2.log" >&2
    fail "publish $2 failed"
  fi
  t1=$(now)
  touch "$work/$2.stop"
  wait "$prober" || fail "the write prober of $2 failed"
  stop_server
  local entries
  # Every entry the worker went through, sent or skipped: "Published N
  # entries ..." or "Published N of M entries ...", which gives M.
  entries=$(sed -n -e 's/^Published [0-9]* of \([0-9]*\) entries.*/\1/p' -e 's/^Published \([0-9]*\) entries[. ].*/\1/p' "$results/$2.log")
  # Label, wall seconds, entries, the worker's peak kB, its user and system
  # CPU seconds (the last line: a worker that exits non-zero has `time` say
  # so on a line before).
  echo "$2 $(elapsed "$t0" "$t1") ${entries:-0} $(tail -n 1 "$QS_BENCH_WORKER_TIME" | cut -d' ' -f1,3,4)" >> "$results/publish.txt"
  rm -rf "$work/env-$2" "$work/server-$2"
}

# The worker's digest text of a file: the MD5 as four little-endian words.
md5_words() {
  local h w x
  h=$(md5sum "$1")
  h=${h%% *}
  w=""
  for x in 0 8 16 24; do
    x=${h:x:8}
    w+="${x:6:2}${x:4:2}${x:2:2}${x:0:2}"
  done
  echo "$w"
}

pipeline_run() {  # LABEL
  start_server "$1"
  local jar="$work/$1.jar" zipf="$work/$1.zip" web sn=0 t0 t1 id nguid
  web="{$(tr 'a-z' 'A-Z' < /proc/sys/kernel/random/uuid)}"
  t0=$(now)
  curl_login "$jar" || fail "pipeline login refused"
  for line in "${sent_nodes[@]}"; do
    id=${line%% *}
    nguid=${line#* }
    sn=$((sn + 1))
    rm -f "$zipf"
    (cd "$export_dir/$id" && zip -8 -r -q "$zipf" .)
    curl -s -b "$jar" -H 'Expect:' --form-string "guid=$web" --form-string "sn=$(printf '%X' "$sn")" \
      --form-string msgtype=NodeDataModified --form-string "msg=guid=$nguid&title=Article%20$id" \
      --form-string "md5=$(md5_words "$zipf")" -F "data=@$zipf;filename=data.zip" "$base/qsweb/api/upload.jsp" \
      | status_ok || fail "pipeline upload of node $id refused"
  done
  # The attachment, packed and sent the same way.
  rm -f "$zipf"
  (cd "$work" && ln -sf "$attachment" 1 && zip -8 -q "$zipf" 1 && rm -f 1)
  sn=$((sn + 1))
  curl -s -b "$jar" -H 'Expect:' --form-string "guid=$web" --form-string "sn=$(printf '%X' "$sn")" \
    --form-string msgtype=AttachmentDataModified --form-string "msg=id=1&name=attachment.bin" \
    --form-string "md5=$(md5_words "$zipf")" -F "data=@$zipf;filename=data.zip" "$base/qsweb/api/upload.jsp" \
    | status_ok || fail "pipeline upload of the attachment refused"
  t1=$(now)
  stop_server
  echo "$1 $(elapsed "$t0" "$t1") $sn" >> "$results/pipeline.txt"
  rm -rf "$work/server-$1" "$zipf"
}

for r in $(seq 1 "$runs"); do
  say "whole publish, run $r of $runs"
  publish_run whole "whole-$r"
  say "shell pipeline, run $r of $runs"
  pipeline_run "pipeline-$r"
done
say "scaling: $articles_small and $articles_large articles without the attachment"
publish_run small small
publish_run large large

# With QS_BENCH_PROFILE set: one more whole publish under a system-wide
# `perf record`, so the profile takes in the desktop side, the worker and
# the server. Not part of the table; its summary (by program and library,
# and the leading functions) is left in the results folder.
if [ -n "${QS_BENCH_PROFILE:-}" ] && command -v perf >/dev/null; then
  say "whole publish under perf"
  perf record -a -g -o "$results/publish.perf" -- sleep 3600 >/dev/null 2>&1 &
  perf_pid=$!
  sleep 1
  publish_run whole whole-profiled
  kill -INT "$perf_pid" 2>/dev/null || true
  wait "$perf_pid" 2>/dev/null || true
  perf report -i "$results/publish.perf" --no-children --sort comm,dso --stdio 2>/dev/null \
    | grep -v '^#' | grep '%' | head -n 40 > "$results/publish-profile.txt" || true
  perf report -i "$results/publish.perf" --no-children --sort comm,sym -g none --stdio 2>/dev/null \
    | grep -v '^#' | grep '%' | head -n 60 >> "$results/publish-profile.txt" || true
  # Its time is not one of the measured runs.
  sed -i '/^whole-profiled /d' "$results/publish.txt"
fi

# --- Preparation --------------------------------------------------------------
# A publication of the book with tracking off, whose login the server
# refuses (an unknown user): the run is its preparation (every node's
# entries asked for, the server list checked) up to the login.
prep_run() {  # SNAPSHOT LABEL
  use_env "$2"
  mkdir -p "$books"
  cp "$work/$1.qsbook" "$books/$guid.qsbook"
  start_server "$2"
  "$q" book set-param "$guid" HostPort "$port" >/dev/null
  "$q" book set-param "$guid" UserName "nobody-$$" >/dev/null
  "$q" book set-param "$guid" TrackModification 0 >/dev/null
  local nodes t0 t1
  nodes=$(sqlite3 "$books/$guid.qsbook" "SELECT count(*) FROM nodes")
  export QS_BENCH_WORKER_TIME="$results/$2.worker"
  t0=$(now)
  "$work/bin/quirestack" publish "$guid" --plain > "$results/$2.log" 2>&1 || true
  t1=$(now)
  stop_server
  grep -q 'Wrong user name or password' "$results/$2.log" || { tail -n 5 "$results/$2.log" >&2; fail "preparation $2 did not reach the login"; }
  echo "$2 $(elapsed "$t0" "$t1") $nodes $(tail -n 1 "$QS_BENCH_WORKER_TIME" | cut -d' ' -f3,4)" >> "$results/prep.txt"
  rm -rf "$work/env-$2" "$work/server-$2"
}
say "preparation: $articles_small and $articles_large article books, tracking off"
prep_run small prep-small
prep_run large prep-large

# --- Import -------------------------------------------------------------------
# One cycle of the corpus imported folder by folder, as the book above was
# made, into a new book on a real disk; user and system CPU of all the
# imports together from bash's `times`.
say "import of ${#doc_dirs[@]} documentation folders on disk"
disk_root=${QS_BENCH_DISK:-/var/tmp}
disk_work=$(mktemp -d "$disk_root/qs-bench-disk.XXXXXX")
(
  export HOME="$disk_work/home" XDG_CONFIG_HOME="$disk_work/config" XDG_DOCUMENTS_DIR="$disk_work/docs" \
         XDG_RUNTIME_DIR="$disk_work/run" TMPDIR="$disk_work/tmp"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DOCUMENTS_DIR/My Books" "$XDG_RUNTIME_DIR" "$TMPDIR"
  chmod 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
  g=$("$q" book create "Import")
  t0=$(now)
  for d in "${doc_dirs[@]}"; do
    "$q" book import-dir "$g" "$d" --base-url "https://docs.example/c1$d/" >/dev/null 2>>"$disk_work/import.log" ||
      [ $? -eq 1 ]
  done
  t1=$(now)
  pages=$("$q" book show "$g" | grep -c '\[article\]')
  # The children's user and system seconds, the second line of `times`.
  times > "$disk_work/times"
  cpu=$(sed -n 2p "$disk_work/times" | awk '{ gsub(/[ms]/, " "); print $1 * 60 + $2, $3 * 60 + $4 }')
  echo "$(elapsed "$t0" "$t1") $pages $cpu $(df -P "$disk_root" | awk 'NR == 2 { print $1 }')" > "$results/import.txt"
)
rm -rf "$disk_work"
disk_work=""

# --- Documentation sites ------------------------------------------------------
# Whole sites as their readers know them, each imported with --recursive into
# a book of its own on a real disk: the book file against the site's folder
# (shared files are stored once however many pages hold them), and for the
# Python docs the import's time beside `cp -r` of the same folder to the
# same disk. Rust's std docs (from rustup, when this machine has them) are
# imported with the docs' top folder as --root, as their pages reach
# ../static.files; their folder counts std/ and static.files/.
real_home=$(getent passwd "$(id -un)" | cut -d: -f6)
sites=()
[ -f /usr/share/doc/python3.11/html/index.html ] && sites+=("python|/usr/share/doc/python3.11/html|")
[ -f /usr/share/doc/postgresql-doc-15/html/index.html ] && sites+=("postgresql|/usr/share/doc/postgresql-doc-15/html|")
rust_html=$(ls -d "$real_home"/.rustup/toolchains/*/share/doc/rust/html 2>/dev/null | head -n 1 || true)
[ -n "$rust_html" ] && [ -d "$rust_html/std" ] && sites+=("rust-std|$rust_html/std|$rust_html")
: > "$results/sites.txt"
for site in "${sites[@]}"; do
  IFS='|' read -r name dir site_root <<< "$site"
  say "import-dir of the $name documentation"
  site_work=$(mktemp -d "$disk_root/qs-bench-site.XXXXXX")
  (
    export HOME="$site_work/home" XDG_CONFIG_HOME="$site_work/config" XDG_DOCUMENTS_DIR="$site_work/docs" \
           XDG_RUNTIME_DIR="$site_work/run" TMPDIR="$site_work/tmp"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DOCUMENTS_DIR/My Books" "$XDG_RUNTIME_DIR" "$TMPDIR"
    chmod 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
    g=$("$q" book create "$name")
    root_args=()
    [ -n "$site_root" ] && root_args=(--root "$site_root")
    t0=$(now)
    "$q" book import-dir "$g" "$dir" --recursive "${root_args[@]}" > "$site_work/import.out" 2>>"$site_work/import.log" ||
      [ $? -eq 1 ]  # pages that will not be published are counted, not a failure of the run
    t1=$(now)
    pages=$("$q" book show "$g" | grep -c '\[article\]')
    book_file="$XDG_DOCUMENTS_DIR/My Books/$g.qsbook"
    sqlite3 "$book_file" "PRAGMA wal_checkpoint(TRUNCATE);" > /dev/null
    book_bytes=$(du -cb "$book_file"* | tail -n 1 | cut -f1)
    source_bytes=$(du -sbL "$dir" | cut -f1)
    [ -n "$site_root" ] && source_bytes=$((source_bytes + $(du -sbL "$site_root/static.files" | cut -f1)))
    cp_s=-
    if [ "$name" = python ]; then
      c0=$(now)
      cp -r "$dir" "$site_work/copy"
      sync -f "$site_work/copy"
      c1=$(now)
      cp_s=$(elapsed "$c0" "$c1")
    fi
    echo "$name $pages $source_bytes $book_bytes $(elapsed "$t0" "$t1") $cp_s" >> "$results/sites.txt"
  )
  rm -rf "$site_work"
done

# --- Loaded -------------------------------------------------------------------
say "whole publish and pipeline with two CPU hogs"
start_hogs
publish_run whole whole-loaded
pipeline_run pipeline-loaded
stop_hogs

# What the whole publish carries: the files of the articles it sends and
# the attachment, as they are in the book.
sqlite3 "$work/whole.qsbook" "SELECT (SELECT coalesce(sum(length(b.data)), 0) FROM article_files f JOIN file_blobs b
  ON b.id = f.blob WHERE f.node IN (SELECT node FROM article_files GROUP BY node HAVING count(*) >= 2))
  + (SELECT coalesce(sum(length(data)), 0) FROM attachments)" > "$results/published_bytes"

# --- Table --------------------------------------------------------------------
machine_cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
python3 - "$results" "$runs" "$articles_small" "$articles_large" "${#sent_nodes[@]}" "$(nproc)" "$machine_cpu" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$(($(date +%s) - started))" <<'PY'
import json, statistics, sys
res, runs, small, large, sent, ncpu, cpu, load, elapsed = sys.argv[1:]
med = statistics.median

def bench_median(path, name, field):
    data = json.load(open(f"{res}/{path}"))
    vals = [b[field] for b in data["benchmarks"] if b.get("run_type") == "iteration"
            and (b.get("run_name", b["name"]) == name or b.get("run_name", b["name"]).startswith(name + "/"))]
    return med(vals), len(vals)

html_ours, n_html = bench_median("html.json", "BM_Html_Ours", "bytes_per_second")
html_gumbo, _ = bench_median("html.json", "BM_Html_Gumbo", "bytes_per_second")
html_xml, _ = bench_median("html.json", "BM_Html_LibXml2", "bytes_per_second")
report_ns, n_rep = bench_median("channel.json", "BM_ProgressReport", "real_time")
report_cpu_ns, _ = bench_median("channel.json", "BM_ProgressReport", "cpu_time")
xreport_ns, _ = bench_median("events.json", "BM_DetailProgressReportToAnotherProcess", "real_time")
xreport_cpu_us, _ = bench_median("events.json", "BM_DetailProgressReportToAnotherProcess", "both_cpu_us")
pack = json.load(open(f"{res}/package.json"))
up = json.load(open(f"{res}/upload.json"))
whole = [l.split() for l in open(f"{res}/publish.txt")]
pipe = [l.split() for l in open(f"{res}/pipeline.txt") if not l.startswith("pipeline-loaded ")]
pipe_loaded = next(float(l.split()[1]) for l in open(f"{res}/pipeline.txt") if l.startswith("pipeline-loaded "))
w_runs = [w for w in whole if w[0].startswith("whole-") and w[0] != "whole-loaded"]
w_loaded = next(w for w in whole if w[0] == "whole-loaded")
prep = [l.split() for l in open(f"{res}/prep.txt")]
imp = open(f"{res}/import.txt").read().split()
sys_calls = None
try:
    for line in open(f"{res}/package.strace"):
        if line.split()[-1:] == ["total"]:
            sys_calls = int(line.split()[3])
except OSError:
    pass
w_time = med(float(w[1]) for w in w_runs)
w_entries = int(w_runs[0][2])
p_time = med(float(p[1]) for p in pipe)
t_small = next(float(w[1]) for w in whole if w[0] == "small")
t_large = next(float(w[1]) for w in whole if w[0] == "large")
rss = {w[0]: int(w[3]) / 1024 for w in whole}
rss_whole = max(v for k, v in rss.items() if k.startswith("whole-"))
cpu_of = {w[0]: float(w[4]) + float(w[5]) for w in whole}
w_cpu = med(cpu_of[w[0]] for w in w_runs)
# How long another program's writes were refused during each whole publish.
refusals = [open(f"{res}/{w[0]}.refused").read().split() for w in w_runs]
w_refused_ms = max(float(r[0]) for r in refusals)
w_refused_tries = sum(int(r[1]) for r in refusals)
w_tries = sum(int(r[2]) for r in refusals)
published_gb = int(open(f"{res}/published_bytes").read()) / 1e9
archive_mb = up["body_bytes"] / 2**20

rows = []
def row(fig, ours, peer, ratio, target, ok):
    rows.append((fig, ours, peer, ratio, target, "yes" if ok else "NO"))

r_g, r_x = html_ours / html_gumbo, html_ours / html_xml
row("page rewriting", f"{html_ours/1e6:.1f} MB/s", f"gumbo {html_gumbo/1e6:.1f}, libxml2 {html_xml/1e6:.1f} MB/s",
    f"{r_g:.2f}x gumbo, {r_x:.2f}x libxml2", ">= 5x gumbo, >= 2x libxml2", r_g >= 5 and r_x >= 2)
po, pz = med(pack["ours_s"]), med(pack["zip_s"])
pco, pcz = med(pack["ours_cpu_s"]), med(pack["zip_cpu_s"])
calls = f", {sys_calls / pack['folders']:.0f} system calls each" if sys_calls else ""
row(f"packaging {pack['folders']} article folders, one by one",
    f"{po:.2f} s ({po/pack['folders']*1000:.1f} ms each{calls}); CPU {pco:.2f} s",
    f"zip -8 -r -q {pz:.2f} s; CPU {pcz:.2f} s", f"{po/pz:.2f} (CPU {pco/pcz:.2f})", "<= 0.6x", po / pz <= 0.6)
uo, uc, uw = med(up["ours_mbps"]), med(up["curl_mbps"]), med(up["window_mbps"])
row(f"upload of the attachment entry ({up['body_bytes']/1e6:.1f} MB body), no window", f"{uo:.0f} MB/s",
    f"curl --data-binary {uc:.0f} MB/s", f"{uo/uc:.2f}", ">= 0.9x", uo / uc >= 0.9)
row("the same upload, live progress window", f"{uw:.0f} MB/s", "-", "-", ">= 100 MB/s", uw >= 100)
row("one progress report, window's read included (window in another process)",
    f"{xreport_ns/1000:.1f} us, CPU of both sides {xreport_cpu_us:.1f} us",
    "-", "-", "<= 5 us, CPU <= 10 us", xreport_ns / 1000 <= 5 and xreport_cpu_us <= 10)
row("the same, window a thread of the worker's process", f"{report_ns/1000:.1f} us, CPU of both sides {report_cpu_ns/1000:.1f} us",
    "-", "-", "<= 5 us, CPU <= 10 us", report_ns / 1000 <= 5 and report_cpu_ns / 1000 <= 10)
row(f"whole publish, {small} articles + attachment",
    f"{w_time:.1f} s, {w_entries/w_time:.0f} entries/s ({w_entries} entries); worker CPU {w_cpu:.1f} s "
    f"({w_cpu/published_gb:.0f} s per GB of content); another program's writes (every 2 ms, no busy wait) "
    f"refused for at most {w_refused_ms:.0f} ms ({w_refused_tries} of {w_tries} refused)",
    f"pipeline {p_time:.1f} s ({sent} articles + attachment)", f"{w_time/p_time:.2f}", "<= 0.3x", w_time / p_time <= 0.3)
wl = float(w_loaded[1])
row("the same, loaded (two CPU hogs)", f"{wl:.1f} s; worker CPU {cpu_of['whole-loaded']:.1f} s",
    f"pipeline {pipe_loaded:.1f} s", f"{wl/pipe_loaded:.2f}", "<= 0.5x", wl / pipe_loaded <= 0.5)
for label, t, nodes, u, sy in prep:
    t = float(t)
    target_ok = int(nodes) < 3500 or t <= 1.0
    row(f"preparation, tracking off, {nodes} nodes (start to login)", f"{t:.2f} s; worker CPU {float(u)+float(sy):.2f} s",
        "-", "-", "<= 1 s at 4,000 nodes" if int(nodes) >= 3500 else "-", target_ok)
it, ipages, iu, isys, idev = float(imp[0]), imp[1], float(imp[2]), float(imp[3]), imp[4]
row(f"import-dir of {ipages} pages (one cycle, folder by folder, on {idev})", f"{it:.2f} s; CPU {iu+isys:.2f} s",
    "-", "-", "<= 3 s", it <= 3)
for line in open(f"{res}/sites.txt"):
    name, spages, src, book, secs, cp = line.split()
    src, book = int(src), int(book)
    row(f"book store of the {name} docs ({spages} articles), import-dir --recursive",
        f"book file {book/1e6:.1f} MB", f"source folder {src/1e6:.1f} MB", f"{book/src:.2f}", "<= 1.3x", book <= 1.3 * src)
    if cp != "-":
        row(f"import-dir --recursive of the {name} docs ({spages} articles)", f"{float(secs):.2f} s",
            f"cp -r {float(cp):.2f} s", f"{float(secs)/float(cp):.1f}", "-", True)
scale = t_large / (4 * t_small)
row("scaling", f"{large} articles {t_large:.1f} s / 4 x {small} articles {t_small:.1f} s", "-", f"{scale:.2f}",
    "<= 1.1", scale <= 1.1)
limit = 2 * archive_mb + 64
row("peak memory of the worker", f"{rss_whole:.0f} MB (book + attachment); {rss['small']:.0f} / {rss['large']:.0f} MB "
    f"({small} / {large} articles)", "-", "-", f"<= {limit:.0f} MB (2 x {archive_mb:.0f} MB archive + 64)",
    rss_whole <= limit and rss["large"] <= limit)

print(f"machine: {ncpu} cores, {cpu}; load average at the end {load}; {elapsed} s in all")
print(f"medians of {runs} runs (html {n_html} repetitions, progress report {n_rep} repetitions); MB = 10^6 bytes")
print()
head = ("figure", "ours", "peer in the same run", "ratio", "target", "met")
print("| " + " | ".join(head) + " |")
print("|" + "---|" * len(head))
for r in rows:
    print("| " + " | ".join(r) + " |")
PY

# --- Search index (search_bench) ----------------------------------------------
# 1,000 documentation pages indexed as the reference server indexes
# published articles; query times and the index's size beside the text's.
# (in private folders of its own: the last publish's are gone by now)
use_env search
cmake --build "$build" -j"$(nproc)" --target search_bench >&2
"$bin/search_bench" --pages 1000 --queries 2000 > "$work/search.txt"
awk '{ v[$1] = $2 } END {
  met = (v["median_us"] <= 10000) ? "yes" : "NO"
  printf "| search, %d pages (%d files, %.1f MB text), words of the vocabulary / of the running text | median %.1f / %.1f ms, p99 %.0f / %.0f ms (indexed in %.1f s) | - | index %.2fx the text | median <= 10 ms (vocabulary) | %s |\n",
    v["pages"], v["files"], v["text_bytes"] / 1e6, v["median_us"] / 1000, v["common_median_us"] / 1000,
    v["p99_us"] / 1000, v["common_p99_us"] / 1000, v["index_seconds"], v["index_bytes"] / v["text_bytes"], met
}' "$work/search.txt"

# --- Reading view (reader_bench) ----------------------------------------------
# One reading view of books of 1,000, 4,000 and 16,000 pages from the
# server in this process: its compressed bytes and its time to first byte
# must stay flat as the book grows (the page carries its branch of the
# tree only, and the tree is kept per change of the book, not read per
# request).
use_env reader
cmake --build "$build" -j"$(nproc)" --target reader_bench >&2
"$bin/reader_bench" --requests 500 > "$work/reader.txt"
awk '{ v[$1] = $2 } END {
  small = v["bytes_1000"]; large = v["bytes_16000"]; t0 = v["median_us_1000"]; t2 = v["median_us_16000"]
  bytes_ratio = large / small; time_ratio = t2 / t0
  met = (large <= 30 * 1024 && bytes_ratio <= 1.3 && time_ratio <= 1.3) ? "yes" : "NO"
  printf "| reading view, books of 1,000 / 4,000 / 16,000 pages (gzip) | %d / %d / %d bytes; first byte median %.2f / %.2f / %.2f ms (first request %.0f / %.0f / %.0f ms) | - | bytes x%.2f, time x%.2f from 1,000 to 16,000 pages | <= 30 KB, within x1.3 | %s |\n",
    v["bytes_1000"], v["bytes_4000"], v["bytes_16000"], v["median_us_1000"] / 1000, v["median_us_4000"] / 1000,
    v["median_us_16000"] / 1000, v["cold_us_1000"] / 1000, v["cold_us_4000"] / 1000, v["cold_us_16000"] / 1000,
    bytes_ratio, time_ratio, met
}' "$work/reader.txt"
