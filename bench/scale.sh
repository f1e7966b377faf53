#!/usr/bin/env bash
# What grows with the book, measured at several sizes, each row with its
# growth factor from one size to the next:
#
#   books of 1,000, 4,000 and 16,000 pages (64,000 with QS_SCALE_BIG=1;
#   QS_SCALE_SIZES="..." for others), made from the HTML documentation
#   installed here (/usr/share/doc and the Rust documentation), imported with
#   `quirestack book import-dir --recursive`:
#     import: peak memory            target: flat within x1.3
#     1 % sync: time                 edit every hundredth page, import-dir again;
#                                    target: follows the changed pages, <= 2 s at 16,000
#     publish, nothing pending       target: <= 0.3 s at 16,000
#     search median / p99            one- and two-word queries, rare and common
#                                    words, inside the server (its log), on
#                                    SQLite and on PostgreSQL; target p99 < 100 ms
#     20 publishers, one address     twenty users (each a book of size/20 pages)
#                                    publishing at once from 127.0.0.1, alone and
#                                    with readers searching beside them: all
#                                    must succeed; target: with readers <= x1.3
#
# Builds Release in build-bench/ (no sanitizers). Runs itself under
# tests/support/with_postgres.sh for the PostgreSQL rows (skipped, with a
# note, without PostgreSQL). Everything lives in a temporary folder removed
# on exit. Not part of the test run: it takes minutes to hours.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

if [ -z "${QS_TEST_DATABASE:-}" ] && [ -z "${QS_SCALE_NO_PG:-}" ]; then
  set +e
  "$root/tests/support/with_postgres.sh" "$0" "$@"
  rc=$?
  set -e
  # 77: no PostgreSQL here; the SQLite rows alone.
  [ "$rc" -ne 77 ] && exit "$rc"
  export QS_SCALE_NO_PG=1
fi

build=${QS_BENCH_BUILD:-$root/build-bench}
sizes=${QS_SCALE_SIZES:-"1000 4000 16000"}
[ "${QS_SCALE_BIG:-0}" = 1 ] && sizes="$sizes 64000"
publishers=20

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# qs_data puts the passphrase setting and translations beside the programs.
cmake --build "$build" --target qsweb-server quirestack QuirestackBookWebUploader qs_data -j2 >/dev/null
bin="$build/bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/qs-scale-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# The pages, in one order for every size: the first N of the list, the
# system's documentation first, then the Rust toolchains'.
{
  find /usr/share/doc -type f -name '*.html' -size +1k 2>/dev/null | LC_ALL=C sort
  find "$HOME"/.rustup/toolchains/*/share/doc/rust/html -type f -name '*.html' -size +1k 2>/dev/null | LC_ALL=C sort
} >"$work/pages.list"
available=$(wc -l <"$work/pages.list")

# Copies lines FROM..TO of the list below a folder, each under its place in
# its documentation tree (doc/<package>/..., rust-<toolchain>/...), so links
# between the pages still lead where they did.
copy_pages() {  # from to folder
  sed -n "$1,$2p" "$work/pages.list" | python3 -c '
import os, re, shutil, sys
dest = sys.argv[1]
done = set()
for path in sys.stdin.read().split("\n"):
    if not path:
        continue
    m = re.match(r"(.*/toolchains/([^/]+)/share/doc/rust/html)/(.*)", path)
    top, rel = (m.group(1), "rust-%s/%s" % (m.group(2), m.group(3))) if m else ("/usr/share/doc", "doc/" + path[len("/usr/share/doc/"):])
    target = os.path.join(dest, rel)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(path, target)
    # The stylesheets and pictures beside the page (a page without any
    # file beside it is not sent as an article).
    folder = os.path.dirname(path)
    if folder not in done:
        done.add(folder)
        for name in os.listdir(folder):
            source = os.path.join(folder, name)
            if os.path.isfile(source) and not name.endswith((".html", ".htm")) and os.path.getsize(source) < (1 << 20):
                shutil.copyfile(source, os.path.join(os.path.dirname(target), name))
' "$3"
}

# A user's own folders (registry store, books, temporary files), so each
# publisher runs as another user would.
user_env() {  # folder: the command prefix in $uenv
  local u=$1
  mkdir -p "$u/home" "$u/config" "$u/run" "$u/docs" "$u/tmp"
  uenv=(env "HOME=$u/home" "XDG_CONFIG_HOME=$u/config" "XDG_RUNTIME_DIR=$u/run" "XDG_DOCUMENTS_DIR=$u/docs"
    "TMPDIR=$u/tmp")
}
as_user() {  # folder command...
  local u=$1
  shift
  user_env "$u"
  "${uenv[@]}" "$@"
}

# "seconds peak-KiB" of a command run as a user; `ok_codes` (default 0)
# are the exit codes that count as success.
timed_as() {  # folder command...
  local u=$1 out="$work/time.out" rc=0
  shift
  user_env "$u"
  /usr/bin/time -f '%e %M' -o "$out" "${uenv[@]}" "$@" >"$work/timed.log" 2>&1 || rc=$?
  if [[ " ${ok_codes:-0} " != *" $rc "* ]]; then
    tail -5 "$work/timed.log" >&2
    return 1
  fi
  tail -1 "$out"
}

# A server on a free port; its data folder, then its base URL in $server_base.
start_server() {  # data [--database URI]
  local data=$1
  shift
  mkdir -p "$data"
  printf 'scale-pw\n' | "$bin/qsweb-server" adduser scale --data "$data" --hash-iterations 1000 "$@" >/dev/null 2>&1 || true
  rm -f "$data/port"
  "$bin/qsweb-server" --data "$data" --port 0 --port-file "$data/port" --log "$data/server.log" "$@" >/dev/null 2>&1 &
  server_pid=$!
  pids+=($!)
  for _ in $(seq 200); do [ -s "$data/port" ] && break; sleep 0.05; done
  server_port=$(cat "$data/port")
  server_base="http://127.0.0.1:$server_port"
}

share() {  # user book port
  printf 'scale-pw\n' | as_user "$1" "$bin/quirestack" book share "$2" --host 127.0.0.1 --port "$3" --user scale >/dev/null
}

publish() {  # user book port
  as_user "$1" env "QUIRESTACK_SERVER_LIST_URL=http://127.0.0.1:$3/qsweb/serverlist.xml" "$bin/quirestack" publish "$2" --plain
}
timed_publish() {  # user book port (a publication with skipped pages counts)
  ok_codes="0 1" timed_as "$1" env "QUIRESTACK_SERVER_LIST_URL=http://127.0.0.1:$3/qsweb/serverlist.xml" "$bin/quirestack" publish "$2" --plain
}

# Words for the searches: a rare and a common word of the book's text.
python3 - "$work/pages.list" >"$work/words" <<'PY'
import collections, re, sys
counts = collections.Counter()
for path in open(sys.argv[1]).read().split("\n")[:400]:
    if not path:
        continue
    text = re.sub(r"<[^>]*>", " ", open(path, errors="replace").read())
    counts.update(w.lower() for w in re.findall(r"[A-Za-z]{4,}", text))
common = [w for w, _ in counts.most_common(15)]
rare = [w for w, c in counts.items() if c == 2][:15]
for w in common + rare:
    print(w)
for a, b in zip(common, rare):
    print(a, b)
PY

# "median p99" of the searches' times inside the server.
search_times() {  # base data book
  local before
  before=$(wc -l <"$2/server.log")
  for round in 1 2 3; do
    while read -r q; do
      curl -s -o /dev/null -G --data-urlencode "q=$q" "$1/books/$3/search"
    done <"$work/words"
  done
  sleep 0.3
  tail -n +"$((before + 1))" "$2/server.log" | awk '$3 == "GET" && $4 ~ /\/search$/ {sub(/ms$/, "", $7); print $7}' | sort -n |
    awk '{v[NR] = $1} END {if (!NR) {print "- -"; exit} i = int(NR * 0.99 + 0.5); if (i < 1) i = 1; print v[int((NR + 1) / 2)], v[i]}'
}

web_book() {  # user book
  as_user "$1" "$bin/quirestack" book show "$2" | awk '/^web book / {g = $3; gsub(/[{}]/, "", g); print tolower(g)}'
}

declare -A row
previous=""
for n in $sizes; do
  if [ "$n" -gt "$available" ]; then
    echo "scale: only $available pages installed; $n skipped" >&2
    continue
  fi
  site="$work/site-$n"
  mkdir -p "$site"
  copy_pages 1 "$n" "$site"
  user="$work/user-$n"
  book=$(as_user "$user" "$bin/quirestack" book create "Scale $n" | head -n 1)

  read -r import_s import_kb < <(timed_as "$user" "$bin/quirestack" book import-dir "$book" "$site" --recursive)
  imported=$(grep -o 'Imported [0-9]* pages' "$work/timed.log" | awk '{print $2}')
  echo "scale: $n pages: $(tail -1 "$work/timed.log")" >&2
  [ "${imported:-0}" -gt 0 ] || { echo "scale: the import of $n pages imported nothing" >&2; exit 1; }
  # The 1 % edit: every hundredth page gets a line more.
  find "$site" -type f -name '*.html' | LC_ALL=C sort | awk 'NR % 100 == 0' | while read -r f; do
    printf '<!-- edited -->\n' >>"$f"
  done
  read -r sync_s sync_kb < <(timed_as "$user" "$bin/quirestack" book import-dir "$book" "$site" --recursive)
  echo "scale: $n pages, 1 % edited: $(tail -1 "$work/timed.log")" >&2

  start_server "$work/server-$n"
  sqlite_base=$server_base
  sqlite_port=$server_port
  share "$user" "$book" "$sqlite_port"
  read -r first_s _ < <(timed_publish "$user" "$book" "$sqlite_port")
  echo "scale: $n pages: $(tail -1 "$work/timed.log")" >&2
  read -r idle_s _ < <(timed_publish "$user" "$book" "$sqlite_port")
  echo "scale: $n pages, nothing pending: $(tail -1 "$work/timed.log")" >&2
  web=$(web_book "$user" "$book")
  read -r s_med s_p99 < <(search_times "$sqlite_base" "$work/server-$n" "$web")

  pg_med=-
  pg_p99=-
  if [ -z "${QS_SCALE_NO_PG:-}" ]; then
    start_server "$work/pg-server-$n" --database "$QS_TEST_DATABASE"
    pg_base=$server_base
    pg_port=$server_port
    pg_user="$work/pg-user-$n"
    pg_book=$(as_user "$pg_user" "$bin/quirestack" book create "Scale $n" | head -n 1)
    as_user "$pg_user" "$bin/quirestack" book import-dir "$pg_book" "$site" --recursive >/dev/null 2>&1
    share "$pg_user" "$pg_book" "$pg_port"
    publish "$pg_user" "$pg_book" "$pg_port" >/dev/null 2>&1 || true
    read -r pg_med pg_p99 < <(search_times "$pg_base" "$work/pg-server-$n" "$(web_book "$pg_user" "$pg_book")")
  fi

  # Twenty publishers at once from one address, each with a book of n/20
  # pages, to a fresh server: alone, then again (to another fresh server)
  # with eight readers searching and reading contents beside them.
  per=$((n / publishers))
  crowd() {  # tag readers
    local data="$work/crowd-$n-$1"
    start_server "$data"
    local port=$server_port base=$server_base
    local books=() runs=() readers=()
    for p in $(seq "$publishers"); do
      local u="$work/crowd-$n-$1-user$p"
      local b
      b=$(as_user "$u" "$bin/quirestack" book create "Crowd $p" | head -n 1)
      mkdir -p "$work/crowd-site-$n-$p"
      [ -n "$(ls -A "$work/crowd-site-$n-$p")" ] || copy_pages "$(((p - 1) * per + 1))" "$((p * per))" "$work/crowd-site-$n-$p"
      as_user "$u" "$bin/quirestack" book import-dir "$b" "$work/crowd-site-$n-$p" --recursive >/dev/null 2>&1
      share "$u" "$b" "$port"
      books+=("$b")
    done
    if [ "$2" -gt 0 ]; then
      for r in $(seq "$2"); do
        (while :; do
          while read -r q; do curl -s -o /dev/null -G --data-urlencode "q=$q" "$base/books/"; curl -s -o /dev/null "$base/"; done <"$work/words"
        done) &
        readers+=($!)
        pids+=($!)
      done
    fi
    local start end failed=0
    start=$(date +%s.%N)
    for p in $(seq "$publishers"); do
      publish "$work/crowd-$n-$1-user$p" "${books[$((p - 1))]}" "$port" >"$data/publish-$p.out" 2>&1 &
      runs+=($!)
    done
    # 1: published with pages skipped (a page the worker does not send).
    for r in "${runs[@]}"; do
      local rc=0
      wait "$r" || rc=$?
      [ "$rc" -le 1 ] || failed=$((failed + 1))
    done
    end=$(date +%s.%N)
    [ ${#readers[@]} -gt 0 ] && kill "${readers[@]}" 2>/dev/null || true
    # This runs in a subshell, whose pids the cleanup never sees.
    kill "$server_pid" 2>/dev/null || true
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}') $failed"
  }
  read -r crowd_s crowd_failed < <(crowd alone 0)
  # Readers search every book of the server: their queries' words come
  # from the pages, and /books/ lists them.
  read -r crowd_r_s crowd_r_failed < <(crowd readers 8)

  row[$n]="$(awk -v kb="$import_kb" 'BEGIN {printf "%.0f", kb / 1024}') $sync_s $idle_s $s_med $s_p99 $pg_med $pg_p99 $crowd_s $crowd_r_s $((crowd_failed + crowd_r_failed)) $first_s"
  previous=$n
done

factor() {  # new old
  awk -v a="$1" -v b="$2" 'BEGIN {if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "x%.2f", a / b}'
}
printf '%-8s %10s %8s %10s %8s %8s %8s %8s %9s %9s %7s %9s\n' pages "import MB" "sync s" "publish0 s" "sq med" "sq p99" "pg med" "pg p99" "20 pub s" "+readers" failed "publish s"
last=""
for n in $sizes; do
  [ -n "${row[$n]:-}" ] || continue
  read -r a b c d e f g h i j k <<<"${row[$n]}"
  printf '%-8s %10s %8s %10s %8s %8s %8s %8s %9s %9s %7s %9s\n' "$n" "$a" "$b" "$c" "$d" "$e" "$f" "$g" "$h" "$i" "$j" "$k"
  if [ -n "$last" ]; then
    read -r la lb lc ld le lf lg lh li lj lk <<<"${row[$last]}"
    printf '%-8s %10s %8s %10s %8s %8s %8s %8s %9s %9s %7s %9s\n' "  growth" "$(factor "$a" "$la")" "$(factor "$b" "$lb")" \
      "$(factor "$c" "$lc")" "$(factor "$d" "$ld")" "$(factor "$e" "$le")" "$(factor "$f" "$lf")" "$(factor "$g" "$lg")" \
      "$(factor "$h" "$lh")" "$(factor "$i" "$li")" "" "$(factor "$k" "$lk")"
  fi
  last=$n
done
echo "searches: milliseconds inside the server; 20 pub s: the twenty publications' wall time, alone and with eight readers"
echo "(target: +readers <= x1.3 of alone, and no publication failed)"
