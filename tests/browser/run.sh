#!/usr/bin/env bash
# Browser test of a published web book. Uses the programs of one build
# (argument: the build folder, default build-test): starts `qsweb-server` on
# a free loopback port with a temporary data folder and a user, makes the
# sample book from data/sample-book with `quirestack`, a second book of
# real documentation sites with `quirestack book import-dir` and a third
# made private, publishes them through the worker, then has
# web_book_test.mjs read the web books in headless Chromium. Screenshots go to <build>/artifacts/.
#
# Everything runs below one temporary folder with private HOME, XDG and
# TMPDIR folders, removed on every exit together with the server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build=${1:-build-test}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
chromium=${QS_CHROMIUM:-/usr/bin/chromium}

fail() { echo "browser test: $*" >&2; exit 1; }

for p in quirestack QuirestackBookWebUploader qsweb-server; do
  [ -x "$build/bin/$p" ] || fail "$build/bin/$p is missing; build the targets quirestack, QuirestackBookWebUploader, qsweb-server and qs_data first"
done
[ -x "$chromium" ] || fail "no browser at $chromium; scripts/setup.sh installs Debian's chromium"
command -v node >/dev/null && command -v npm >/dev/null || fail "node and npm are needed (Node.js 20 or newer)"
# playwright-core refuses older Node.js versions; say so before installing it.
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 20 ] || fail "Node.js $(node --version) is too old; playwright-core needs 20 or newer"
# Without a CJK font the Chinese page passes its text checks but its
# screenshot shows empty boxes.
if command -v fc-list >/dev/null && [ -z "$(fc-list :lang=zh family)" ]; then
  fail "no font for Chinese text; scripts/setup.sh installs fonts-noto-cjk"
fi

# The npm packages: playwright-core and axe-core, pinned by the committed
# lock. Nothing is fetched when the installed versions already match the
# lock, and the npm cache is preferred otherwise, so a second run works
# offline.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
(
  cd "$here"
  for package in playwright-core axe-core; do
    wanted=$(node -p "try { require('./package-lock.json').packages['node_modules/$package'].version } catch { '' }")
    have=$(node -p "try { require('./node_modules/$package/package.json').version } catch { '' }")
    if [ -z "$wanted" ]; then
      npm install --no-audit --no-fund
      break
    elif [ "$wanted" != "$have" ]; then
      npm ci --prefer-offline --no-audit --no-fund
      break
    fi
  done
) || fail "npm could not install the packages of tests/browser"

work=$(mktemp -d "${TMPDIR:-/tmp}/qs-browser.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work"/{home,config,docs,run,tmp,server,profile}
chmod 700 "$work/run" "$work/tmp"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DOCUMENTS_DIR="$work/docs" \
       XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

q="$build/bin/quirestack"
srv="$build/bin/qsweb-server"
sample="$root/data/sample-book"
artifacts="$build/artifacts"
mkdir -p "$artifacts"
# Pictures of an earlier run must not pass for this one's.
rm -f "$artifacts"/web-book*.png "$artifacts/web-book-server.log"
password="browser-test-password"

# Shows the server's last words before a failure message.
server_fail() {
  [ -f "$work/server.log" ] && tail -n 20 "$work/server.log" >&2
  fail "$@"
}

printf '%s\n' "$password" | "$srv" adduser reader --data "$work/server" --hash-iterations 1000 >/dev/null
"$srv" serve --data "$work/server" --port 0 --port-file "$work/port" --log "$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/port" ] || server_fail "qsweb-server did not start within 10 s"
port=$(cat "$work/port")
base="http://127.0.0.1:$port"
export QUIRESTACK_SERVER_LIST_URL="$base/qsweb/serverlist.xml"

# The sample book, made the way scripts/demo.sh makes it.
book=$("$q" book create "Sample book")
"$q" book add-node "$book" "Welcome" --url http://example.org/index.html --article "$sample/welcome" >/dev/null
chapter=$("$q" book add-node "$book" "Chapter one")
"$q" book add-node "$book" "Brewing tea" --parent "$chapter" --url http://example.org/tea.html --article "$sample/tea" >/dev/null
"$q" book add-node "$book" "Notes" --parent "$chapter" --url http://example.org/notes.html --article "$sample/notes" >/dev/null
"$q" book add-attachment "$book" "$sample/reading-list.txt" >/dev/null
printf '%s\n' "$password" | "$q" book share "$book" --host 127.0.0.1 --port "$port" --user reader >/dev/null

"$q" publish "$book" --plain > "$work/publish.log" 2>&1 || {
  cat "$work/publish.log" >&2
  server_fail "quirestack publish failed"
}
web=$("$q" book show "$book" | sed -n 's/^web book //p' | tr -d '{}' | tr 'A-Z' 'a-z')
[ -n "$web" ] || fail "the published book has no web book; quirestack book show says: $("$q" book show "$book")"

# Real documentation sites as Debian installs them (scripts/setup.sh):
# the Node.js API docs (the index and the first pages of its table of
# contents, with the assets they share) and the libxml2 tutorial, imported
# with import-dir and published as a second book.
node_docs=/opt/quirestack-test-sites/nodejs-doc/usr/share/doc/nodejs/api
tutorial=/usr/share/doc/libxml2/html/tutorial
[ -f "$node_docs/assert.html" ] && [ -f "$tutorial/ar01s03.html" ] ||
  fail "the documentation sites are missing; scripts/setup.sh unpacks nodejs-doc and installs libxml2-doc"
mkdir -p "$work/node-api"
cp -r "$node_docs/assets" "$node_docs/index.html" "$node_docs/documentation.html" "$node_docs/synopsis.html" \
  "$node_docs/assert.html" "$work/node-api/"
docs=$("$q" book create "Documentation")
"$q" book add-node "$docs" "Node.js" >/dev/null
"$q" book import-dir "$docs" "$work/node-api" --parent "Node.js" --base-url https://nodejs.org/docs/latest-v18.x/api/ \
  > "$work/import.log" 2>&1 || { cat "$work/import.log" >&2; fail "import-dir of the Node.js docs failed"; }
"$q" book add-node "$docs" "libxml2 tutorial" >/dev/null
"$q" book import-dir "$docs" "$tutorial" --recursive --parent "libxml2 tutorial" \
  > "$work/import.log" 2>&1 || { cat "$work/import.log" >&2; fail "import-dir of the libxml2 tutorial failed"; }
printf '%s\n' "$password" | "$q" book share "$docs" --host 127.0.0.1 --port "$port" --user reader >/dev/null
# Pages with no files of their own are left out by the worker: publish
# names them and answers 1.
docs_status=0
"$q" publish "$docs" --plain > "$work/publish.log" 2>&1 || docs_status=$?
if [ "$docs_status" -gt 1 ]; then
  cat "$work/publish.log" >&2
  server_fail "quirestack publish of the documentation book failed"
fi
docs_web=$("$q" book show "$docs" | sed -n 's/^web book //p' | tr -d '{}' | tr 'A-Z' 'a-z')

# Real documentation as readers know it: a subset of the Python 3.11
# docs (the tutorial, two chapters of the language reference its links
# lead to, the first pages of the library reference: enough pages for
# search to count past one page of results) and PostgreSQL's page on the
# database page layout, whose figure is an SVG shown through <object>.
python_docs=/usr/share/doc/python3.11/html
pg_docs=/usr/share/doc/postgresql-doc-15/html
[ -f "$python_docs/tutorial/controlflow.html" ] && [ -f "$pg_docs/storage-page-layout.html" ] ||
  fail "the Python and PostgreSQL documentation are missing; scripts/setup.sh installs python3.11-doc and postgresql-doc-15"
mkdir -p "$work/python/reference" "$work/python/library" "$work/postgresql"
cp -r "$python_docs/_static" "$python_docs/_images" "$python_docs/tutorial" "$work/python/"
cp "$python_docs/reference/compound_stmts.html" "$python_docs/reference/simple_stmts.html" "$work/python/reference/"
# shellcheck disable=SC2012
ls "$python_docs/library" | grep '\.html$' | sort | head -n 40 | while read -r page; do
  cp "$python_docs/library/$page" "$work/python/library/"
done
cp "$pg_docs/storage-page-layout.html" "$pg_docs/pagelayout.svg" "$pg_docs/stylesheet.css" "$work/postgresql/"
reference=$("$q" book create "Reference documentation")
"$q" book add-node "$reference" "Python 3.11" >/dev/null
"$q" book import-dir "$reference" "$work/python" --recursive --parent "Python 3.11" \
  --base-url https://docs.python.org/3.11/ > "$work/import.log" 2>&1 ||
  { cat "$work/import.log" >&2; fail "import-dir of the Python docs failed"; }
"$q" book add-node "$reference" "PostgreSQL 15" >/dev/null
"$q" book import-dir "$reference" "$work/postgresql" --parent "PostgreSQL 15" \
  --base-url https://www.postgresql.org/docs/15/ > "$work/import.log" 2>&1 ||
  { cat "$work/import.log" >&2; fail "import-dir of the PostgreSQL page failed"; }
printf '%s\n' "$password" | "$q" book share "$reference" --host 127.0.0.1 --port "$port" --user reader >/dev/null
reference_status=0
"$q" publish "$reference" --plain > "$work/publish.log" 2>&1 || reference_status=$?
if [ "$reference_status" -gt 1 ]; then
  cat "$work/publish.log" >&2
  server_fail "quirestack publish of the reference documentation failed"
fi
reference_web=$("$q" book show "$reference" | sed -n 's/^web book //p' | tr -d '{}' | tr 'A-Z' 'a-z')
# The whole book as an EPUB, checked by the EPUB validator.
# Debian's epubcheck is the validator's jar, linked into /usr/bin.
epubcheck_jar=$(readlink -f "$(command -v epubcheck || echo /nonexistent)")
if [ -f "$epubcheck_jar" ] && command -v java >/dev/null; then
  curl -sf -o "$artifacts/reference.epub" "$base/books/$reference_web/book.epub" ||
    server_fail "the reference book's EPUB could not be fetched"
  java -jar "$epubcheck_jar" -q "$artifacts/reference.epub" > "$artifacts/epubcheck.log" 2>&1 ||
    { cat "$artifacts/epubcheck.log" >&2; fail "epubcheck refuses the reference book's EPUB"; }
else
  fail "no epubcheck (or no Java to run it); scripts/setup.sh installs it"
fi
# A private book: one article, readable only after signing in.
private=$("$q" book create "Private notes")
"$q" book add-node "$private" "Welcome" --url http://example.org/private.html --article "$sample/welcome" >/dev/null
printf '%s\n' "$password" | "$q" book share "$private" --host 127.0.0.1 --port "$port" --user reader >/dev/null
"$q" publish "$private" --plain > "$work/publish.log" 2>&1 || {
  cat "$work/publish.log" >&2
  server_fail "quirestack publish of the private book failed"
}
"$q" book visibility "$private" private >/dev/null || server_fail "quirestack book visibility failed"
private_web=$("$q" book show "$private" | sed -n 's/^web book //p' | tr -d '{}' | tr 'A-Z' 'a-z')

echo "browser test: reading $base/books/$web/ in $chromium"
status=0
# Five minutes on a quiet machine, stretched like the tests' own limits.
limit=$(awk -v s="${QS_TEST_TIME_SCALE:-1}" 'BEGIN { if (s + 0 < 1) s = 1; printf "%d", 300 * s + 0.5 }')
timeout --foreground "$limit" node "$here/web_book_test.mjs" \
  --book "$base/books/$web/" \
  --docs "$base/books/$docs_web/" \
  --reference "$base/books/$reference_web/" \
  --private "$base/books/$private_web/" \
  --user reader --password "$password" \
  --sample "$sample" \
  --artifacts "$artifacts" \
  --profile "$work/profile" \
  --chromium "$chromium" || status=$?
if [ "$status" -ne 0 ]; then
  cp "$work/server.log" "$artifacts/web-book-server.log" 2>/dev/null || true
  [ "$status" -eq 124 ] && fail "the browser test did not finish within 300 s"
  [ "$status" -gt 128 ] && fail "the browser test was stopped by signal $((status - 128))"
  fail "failed (screenshots and the server log are in $artifacts)"
fi

# The server must stop cleanly: a sanitizer report fails its exit status.
kill "$server_pid"
server_status=0
wait "$server_pid" || server_status=$?
server_pid=""
[ "$server_status" -eq 0 ] || server_fail "qsweb-server exited with status $server_status"
echo "browser test: passed (screenshots in $artifacts)"
