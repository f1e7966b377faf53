#!/usr/bin/env bash
# The demo on embedded defaults: builds the programs, starts the reference
# server `qsweb-server` on a free loopback port with a demo user, makes a
# book from data/sample-book with the desktop-side `quirestack` command
# (articles with images and CSS, links between them by source address and
# by "quirestack://" words, a page in GB2312, one with scripts and an
# iframe, a folder node, an attachment), publishes it with the progress
# bars, shows what the server now holds, then edits one article and
# publishes again to show that only the change travels.
#
# Everything runs in private folders below build/demo, so the demo never
# touches the user's books, registry store, windows or temporary files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
build=${QS_DEMO_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target quirestack QuirestackBookWebUploader qsweb-server qs_data

demo="$root/$build/demo"
rm -rf "$demo"
mkdir -p "$demo"/{home,config,docs,run,tmp,server}
chmod 700 "$demo/run" "$demo/tmp"
export HOME="$demo/home" XDG_CONFIG_HOME="$demo/config" XDG_DOCUMENTS_DIR="$demo/docs" \
       XDG_RUNTIME_DIR="$demo/run" TMPDIR="$demo/tmp"

q="$root/$build/bin/quirestack"
srv="$root/$build/bin/qsweb-server"
sample="$root/data/sample-book"
password="demo-password"

echo "== Starting qsweb-server"
printf '%s\n' "$password" | "$srv" adduser demo --data "$demo/server"
"$srv" serve --data "$demo/server" --port 0 --port-file "$demo/port" --log "$demo/server.log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 100); do
  [ -s "$demo/port" ] && break
  sleep 0.1
done
[ -s "$demo/port" ] || { echo "demo: the server did not start" >&2; exit 1; }
port=$(cat "$demo/port")
base="http://127.0.0.1:$port"
# `book share --server` asks the server for its list and keeps it in the
# user's server list, which the worker checks the book's host against.
unset QUIRESTACK_SERVER_LIST_URL
echo "server: $base (data in $demo/server)"

echo
echo "== Making the sample book"
# Tracking starts off: the first publication has the whole book sent, then
# switches tracking on, so later edits travel as changes.
book=$("$q" book create "Sample book")
"$q" book add-node "$book" "Welcome" --url http://example.org/index.html --article "$sample/welcome" >/dev/null
chapter=$("$q" book add-node "$book" "Chapter one")
"$q" book add-node "$book" "Brewing tea" --parent "$chapter" --url http://example.org/tea.html --article "$sample/tea" >/dev/null
"$q" book add-node "$book" "Notes" --parent "$chapter" --url http://example.org/notes.html --article "$sample/notes" >/dev/null
"$q" book add-attachment "$book" "$sample/reading-list.txt" >/dev/null
printf '%s\n' "$password" | "$q" book share "$book" --server "$base" --user demo
"$q" book show "$book"

echo
echo "== Publishing"
"$q" publish "$book"

web=$("$q" book show "$book" | sed -n 's/^web book //p' | tr -d '{}' | tr 'A-Z' 'a-z')
echo
echo "== The web book: $base/books/$web/"
index=$(curl -fsS "$base/books/$web/")
echo "$index" | grep -o '<a href="[^"]*">[^<]*</a>' | sed 's/<a href="\([^"]*\)">\([^<]*\)<\/a>/  \2 -> \1/'
notes_folder=$(echo "$index" | grep -o 'href="[^"]*/"[^>]*>Notes<' | sed 's/href="\([^"]*\)".*/\1/' | head -n 1)
if [ -n "$notes_folder" ]; then
  # The contents page links by absolute path; an older server linked
  # relative to the book.
  case "$notes_folder" in
    /*) notes_url="$base$notes_folder" ;;
    *) notes_url="$base/books/$web/$notes_folder" ;;
  esac
  echo "  the notes page links to:"
  curl -fsS "$notes_url" | grep -o 'href="[^"]*"' | sed 's/^/    /'
fi

echo
echo "== Editing one article and publishing again"
edited="$demo/notes-edited"
cp -r "$sample/notes" "$edited"
sed -i 's|</pre>|Edited after the first publication.\n</pre>|' "$edited/index.html"
"$q" book set-article "$book" Notes "$edited"
echo "pending:"
"$q" book log "$book"
"$q" publish "$book" --plain

echo
echo "== Importing a saved site with import-dir"
site="$root/data/sample-site"
garden=$("$q" book create "Tea garden")
"$q" book import-dir "$garden" "$site" --recursive
printf '%s\n' "$password" | "$q" book share "$garden" --server "$base" --user demo
"$q" book show "$garden"

echo
echo "== Publishing the site"
# A page with no files of its own is not published (the worker needs an
# article folder of at least two files); publish names it and answers 1.
status=0
"$q" publish "$garden" --plain || status=$?
[ "$status" -le 1 ] || { echo "demo: publishing the site failed" >&2; exit 1; }
garden_web=$("$q" book show "$garden" | sed -n 's/^web book //p' | tr -d '{}' | tr 'A-Z' 'a-z')

echo
echo "== Importing the same site again: nothing changed, so nothing to send"
"$q" book import-dir "$garden" "$site" --recursive
"$q" book log "$garden" | wc -l | sed 's/^/pending entries: /'

echo
echo "== Requests the server saw"
grep -c 'POST /qsweb/api/upload.jsp' "$demo/server.log" | sed 's/^/uploads in all: /'
tail -n 3 "$demo/server.log"
echo
echo "The web books:"
echo "  $base/books/$web/"
echo "  $base/books/$garden_web/"
if [ -t 1 ]; then
  echo "demo: the server runs until you press Ctrl-C."
  wait "$server_pid" || true
else
  echo "demo: open them while the server runs; it stops now (run the demo on a terminal to keep it)."
fi
