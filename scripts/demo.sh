#!/usr/bin/env bash
# The demo on embedded defaults: builds the programs, makes a book from
# data/sample-book with the desktop-side `quirestack` command (nodes with
# articles, an attachment, web-share settings with a stored password,
# modification tracking), and publishes it with `quirestack publish`, which
# starts the worker with a progress window.
#
# Not there yet: the upload engine and the reference server. The worker
# therefore opens the book, reports through the progress window that it has
# no engine and ends with a failure; the demo shows that run and the
# diagnostics log line it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target quirestack QuirestackBookWebUploader qs_data

# A private home for the demo, so it never touches the user's books,
# registry store or windows.
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"/{home,config,docs,run,tmp}
chmod 700 "$demo/run"
export HOME="$demo/home" XDG_CONFIG_HOME="$demo/config" XDG_DOCUMENTS_DIR="$demo/docs" \
       XDG_RUNTIME_DIR="$demo/run" TMPDIR="$demo/tmp"

q="$root/build/bin/quirestack"
sample="$root/data/sample-book"

echo "== Making the sample book"
book=$("$q" book create "Sample book" --track)
welcome=$("$q" book add-node "$book" "Welcome" --url http://example.org/index.html --article "$sample/welcome")
chapter=$("$q" book add-node "$book" "Chapter one")
"$q" book add-node "$book" "Brewing tea" --parent "$chapter" --url http://example.org/tea.html --article "$sample/tea" >/dev/null
"$q" book add-node "$book" "Notes" --parent "$chapter" --url http://example.org/notes.html --article "$sample/notes" >/dev/null
"$q" book add-attachment "$book" "$sample/reading-list.txt" >/dev/null
"$q" book set-param "$book" Host 127.0.0.1
"$q" book set-param "$book" HostPort 8080
"$q" book set-param "$book" UserName demo
# Passwords go in on standard input, never as an argument.
printf '%s\n' "demo-password" | "$q" book set-password "$book" Password
"$q" book show "$book"
echo
echo "== Pending modification log entries"
"$q" book log "$book"

echo
echo "== Publishing (welcome node $welcome)"
if "$q" publish "$book"; then
  echo "demo: the book was published"
else
  echo "demo: the worker ran and reported its outcome through the progress window;"
  echo "      the upload engine and the reference server are not built yet."
fi

echo
echo "== Diagnostics log"
log=$(find "$demo" -name Quirestack.log | head -n 1)
if [ -n "$log" ]; then
  iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r'
fi
