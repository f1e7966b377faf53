#!/usr/bin/env bash
# qsweb-server's HTTP layer against nginx serving the same files, one table.
#
# Needs wrk and nginx-light (Debian): this script installs them with
# `apt-get install wrk nginx-light` when they are missing.
#
# Builds qsweb-server in Release (build-bench/, no sanitizers), publishes a
# small book through the server's own upload API (one article with a 1 KB
# page and a 1 MB page), starts nginx on another loopback port with the
# configuration `qsweb-server nginx-config` prints (nginx serves the books'
# files from the server's files folder and passes the rest to the server),
# and measures with wrk -t2 (-t1 for one connection), 10 s per run, the
# server alone against nginx in front of it, in the same run:
#   1 KB page, -c1 and -c50        req/s and p99, qsweb-server and nginx
#   1 MB page, -c1 and -c50        the same
#   contents page, -c50            a page the server writes, direct and
#                                  passed through nginx
#   slow heads                     1,000 connections sending one header byte a
#                                  second (from 250 loopback addresses, under
#                                  the per-address cap) while wrk -c10 reads
#                                  the 1 KB page: its p99
#   uploads + readers              10 clients uploading a 1 MB article in a
#                                  loop while wrk -c50 reads the 1 KB page: p99
#   searchers + readers            8 clients searching a second book of 50
#                                  large pages (0.8 MB of text each) for
#                                  common words while wrk -c10 reads the first
#                                  book's contents page: its p99 (target
#                                  < 50 ms), and the searches' median and p99
#                                  inside the server
# Everything lives in a temporary folder removed on exit, with the servers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${QS_BENCH_BUILD:-$root/build-bench}
duration=${QS_BENCH_SECONDS:-10}

missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x /usr/sbin/nginx ] || missing+=(nginx-light)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target qsweb-server -j2 >/dev/null
server_bin="$build/bin/qsweb-server"

work=$(mktemp -d "${TMPDIR:-/tmp}/qs-server-bench-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# 1,000 held connections and wrk's need more descriptors than the default.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

data="$work/data"
printf 'bench-pw\n' | "$server_bin" adduser bench --data "$data" --hash-iterations 1000 >/dev/null
"$server_bin" --data "$data" --port 0 --port-file "$work/port" --log "$work/server.log" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
base="http://127.0.0.1:$port"

book="0a1b2c3d-4e5f-6789-abcd-ef0123456789"
node="00000000-0000-0000-0000-000000000001"
# The article and the upload parts, made with Python's zipfile; md5 is the
# digest as four little-endian words, as the worker writes it.
python3 - "$work" <<'PY'
import hashlib, os, sys, zipfile
work = sys.argv[1]
page_1k = b"<html><body>" + b"x" * (1024 - 27) + b"</body></html>"
page_1m = b"<html><body>" + bytes((i * 7) % 251 for i in range(1 << 20)) + b"</body></html>"
with zipfile.ZipFile(os.path.join(work, "article.zip"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("index.html", page_1k)
    z.writestr("big.html", page_1m)
digest = hashlib.md5(open(os.path.join(work, "article.zip"), "rb").read()).digest()
open(os.path.join(work, "article.md5"), "w").write("".join(digest[i:i + 4][::-1].hex() for i in range(0, 16, 4)))
PY
curl -s -c "$work/cookies" -d "method=login&user=bench&password=bench-pw" "$base/qsweb/api/login.jsp" >/dev/null
upload() {  # sn msgtype msg [zip]
  local args=(-s -o /dev/null -w '%{http_code}' -b "$work/cookies" -F "guid={$book}" -F "sn=$1" -F "msgtype=$2" -F "msg=$3")
  if [ $# -ge 4 ]; then args+=(-F "md5=$(cat "$work/article.md5")" -F "data=@$4;filename=data.zip"); fi
  curl "${args[@]}" "$base/qsweb/api/upload.jsp"
}
[ "$(upload 1 BookCreated 'title=Bench')" = 200 ]
[ "$(upload 2 NodeCreated "guid=%7B$node%7D&parent=&position=0&type=1&title=A&url=")" = 200 ]
[ "$(upload 3 NodeDataModified "guid=%7B$node%7D&title=A" "$work/article.zip")" = 200 ]
small="/books/$book/$node/index.html"
large="/books/$book/$node/big.html"
curl -sf "$base$small" >/dev/null

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
"$server_bin" nginx-config --files "$data" --upstream "127.0.0.1:$port" --listen "$nginx_port" \
  --runtime "$work/nginx" >"$work/nginx/nginx.conf"
# nginx's workers run as this user: a master started by root would hand
# them to one that cannot read the data folder (mode 0700), and every file
# would then go to the server instead.
globals="daemon off;"
[ "$(id -u)" -eq 0 ] && globals="$globals user root;"
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx/" -e "$work/nginx/error.log" -g "$globals" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port$small" >/dev/null && break; sleep 0.1; done
# nginx must serve the file itself, not pass it on.
# The server writes its log in batches a few milliseconds apart: counts are
# taken after a pause.
sleep 0.2
before=$(grep -c "GET $small " "$work/server.log" || true)
curl -sf "http://127.0.0.1:$nginx_port$small" >/dev/null
sleep 0.2
[ "$(grep -c "GET $small " "$work/server.log" || true)" = "$before" ] || { echo "nginx passed $small to the server" >&2; exit 1; }

# "req/s p99" of one wrk run.
measure() {  # connections url
  local out
  # wrk needs a connection per thread: -c1 runs one thread.
  out=$(wrk -t"$(( $1 < 2 ? 1 : 2 ))" -c"$1" -d"${duration}s" --latency "$2")
  # wrk counts error answers as requests: a figure made of them is void.
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "error answers from $2: $(grep 'Non-2xx' <<<"$out")" >&2
  fi
  printf '%s %s\n' "$(awk '/^Requests\/sec/ {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")"
}

rows=()
for page in small large; do
  path=${!page}
  for c in 1 50; do
    read -r q_rps q_p99 < <(measure "$c" "$base$path")
    read -r n_rps n_p99 < <(measure "$c" "http://127.0.0.1:$nginx_port$path")
    rows+=("$(printf '%-26s %12s %10s %12s %10s' "$([ $page = small ] && echo 1KB || echo 1MB) page, -c$c" "$q_rps" "$q_p99" "$n_rps" "$n_p99")")
  done
done
contents="/books/$book/"
read -r q_rps q_p99 < <(measure 50 "$base$contents")
read -r n_rps n_p99 < <(measure 50 "http://127.0.0.1:$nginx_port$contents")
rows+=("$(printf '%-26s %12s %10s %12s %10s' "contents page, -c50" "$q_rps" "$q_p99" "$n_rps" "$n_p99")")

# 1,000 connections that never finish their head, spread over 250 source
# addresses (the cap is per address).
python3 - "$port" >"$work/slow.out" 2>&1 <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
conns = []
for i in range(1000):
    s = socket.socket()
    s.bind(("127.0.%d.%d" % (1 + i // 250, 1 + i % 250), 0))
    s.connect(("127.0.0.1", port))
    s.send(b"GET / HTTP/1.1\r\n")
    conns.append(s)
print("held", len(conns), flush=True)
end = time.time() + 60
while time.time() < end:
    for s in conns:
        try:
            s.send(b"X")
        except OSError:
            pass
    time.sleep(1)
PY
slow_pid=$!
pids+=($slow_pid)
for _ in $(seq 100); do grep -q held "$work/slow.out" 2>/dev/null && break; sleep 0.1; done
read -r s_rps s_p99 < <(measure 10 "$base$small")
kill "$slow_pid" 2>/dev/null || true
rows+=("$(printf '%-26s %12s %10s %12s %10s' "1KB, 1000 slow heads, -c10" "$s_rps" "$s_p99" "-" "-")")

# Ten uploaders in a loop while fifty readers read.
uploaders=()
for u in $(seq 10); do
  (
    n=0
    while :; do
      n=$((n + 1))
      g=$(printf '00000000-0000-0000-%04x-%012x' "$u" "$n")
      upload "$(printf '%x%05x' "$u" "$n")" NodeDataModified "guid=%7B$g%7D&title=U" "$work/article.zip" >/dev/null
    done
  ) &
  pids+=($!)
  uploaders+=($!)
done
log_before=$(wc -l <"$work/server.log")
read -r u_rps u_p99 < <(measure 50 "$base$small")
sleep 0.2
# The readers' time inside the server (from the head's arrival to the last
# byte written, as logged), apart from the time the client and the kernel
# add on a busy machine.
inside_p99=$(tail -n +"$((log_before + 1))" "$work/server.log" | awk -v p="$small" '$3 == "GET" && $4 == p {sub(/ms$/, "", $7); print $7}' |
  sort -n | awk '{v[NR] = $1} END {i = int(NR * 0.99 + 0.5); if (i < 1) i = 1; if (NR) print v[i] "ms"; else print "-"}')
rows+=("$(printf '%-26s %12s %10s %12s %10s' "1KB, 10 uploaders, -c50" "$u_rps" "$u_p99" "-" "-")")
uploads=$(grep -c 'POST /qsweb/api/upload.jsp 200' "$work/server.log" || true)

# The uploaders stop before the searches.
kill "${uploaders[@]}" 2>/dev/null || true
sleep 0.5

# A book of 50 large pages of running text, and eight readers searching it
# for its commonest words while wrk reads the first book's contents.
sbook="0b1b2c3d-4e5f-6789-abcd-ef0123456789"
python3 - "$work" <<'PY'
import hashlib, os, random, sys, zipfile
work = sys.argv[1]
rng = random.Random(7)
common = "the of and to in is that for it with as was on be by this are from at or an which".split()
rare = ["w%05d" % i for i in range(20000)]
for n in range(50):
    words = []
    size = 0
    while size < 800_000:
        w = rng.choice(common) if rng.random() < 0.6 else rng.choice(rare)
        words.append(w)
        size += len(w) + 1
    page = ("<html><head><title>Large %d</title></head><body><p>" % n + " ".join(words) + "</p></body></html>").encode()
    path = os.path.join(work, "large%d.zip" % n)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("index.html", page)
    digest = hashlib.md5(open(path, "rb").read()).digest()
    open(path + ".md5", "w").write("".join(digest[i:i + 4][::-1].hex() for i in range(0, 16, 4)))
PY
supload() {  # sn msgtype msg [zip]
  local args=(-s -o /dev/null -w '%{http_code}' -b "$work/cookies" -F "guid={$sbook}" -F "sn=$1" -F "msgtype=$2" -F "msg=$3")
  if [ $# -ge 4 ]; then args+=(-F "md5=$(cat "$4.md5")" -F "data=@$4;filename=data.zip"); fi
  curl "${args[@]}" "$base/qsweb/api/upload.jsp"
}
[ "$(supload 1 BookCreated 'title=Large')" = 200 ]
for n in $(seq 0 49); do
  g=$(printf '00000000-0000-0000-0000-%012x' "$((n + 1))")
  [ "$(supload "$((n + 2))" NodeDataModified "guid=%7B$g%7D&title=Large+$n" "$work/large$n.zip")" = 200 ]
done
search_before=$(wc -l <"$work/server.log")
searchers=()
for s in $(seq 8); do
  (
    while :; do
      for q in the of and with this that; do curl -s -o /dev/null "$base/books/$sbook/search?q=$q"; done
    done
  ) &
  pids+=($!)
  searchers+=($!)
done
read -r c_rps c_p99 < <(measure 10 "$base$contents")
kill "${searchers[@]}" 2>/dev/null || true
sleep 0.2
search_times=$(tail -n +"$((search_before + 1))" "$work/server.log" | awk '$3 == "GET" && $4 ~ /\/search$/ {sub(/ms$/, "", $7); print $7}' | sort -n)
search_median=$(awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)] "ms"; else print "-"}' <<<"$search_times")
search_p99=$(awk '{v[NR] = $1} END {i = int(NR * 0.99 + 0.5); if (i < 1) i = 1; if (NR) print v[i] "ms"; else print "-"}' <<<"$search_times")
searches=$(grep -c . <<<"$search_times" || true)
rows+=("$(printf '%-26s %12s %10s %12s %10s' "contents, 8 searchers, -c10" "$c_rps" "$c_p99" "-" "-")")

printf '%-26s %12s %10s %12s %10s\n' "run (wrk -t2, ${duration}s)" "qsweb req/s" "qsweb p99" "nginx req/s" "nginx p99"
printf '%s\n' "${rows[@]}"
echo "uploads answered 200 during the mixed run and setup: $uploads"
echo "readers' p99 inside the server during the mixed run: $inside_p99"
echo "searches of the large book during that run: $searches, median $search_median, p99 $search_p99 inside the server"
