#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# demo need. Idempotent: only missing packages are installed, and the package
# index is refreshed once, only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  zlib1g-dev libcurl4-openssl-dev libxml2-dev libicu-dev libssl-dev
  libsqlite3-dev sqlite3 liblmdb-dev libcpp-httplib-dev libboost-dev libarchive-dev libzip-dev libdeflate-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libgumbo-dev
  # qsweb-server's shared store, and the private cluster its tests run on
  # (tests/support/with_postgres.sh).
  libpq-dev postgresql-15
  # tests/e2e and tests/browser import real documentation sites: the
  # libxml2 tutorial (here) and the Node.js API docs (unpacked below).
  libxml2-doc
  # Larger real documentation sites for the import, publish and reading
  # tests: Sphinx (Python), DocBook (PostgreSQL).
  python3.11-doc postgresql-doc-15
  # The web book's EPUB download is checked by a validator.
  epubcheck
  zip unzip python3 curl ca-certificates openssl
  # tests/e2e traces a whole publish to see which files the worker touches.
  strace
  # bench/run.sh reads the worker's peak memory with /usr/bin/time.
  time
  # tests/server and tests/e2e put nginx in front of server instances;
  # bench/server_bench.sh measures it.
  nginx-light
  # tests/browser reads a published book in headless Chromium; the CJK
  # fonts let its screenshot of the GB2312 page show the Chinese text.
  chromium fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
updated=0

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update
  updated=1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The Node.js API docs are a real documentation site for the import tests,
# but Debian's nodejs-doc package conflicts with a newer Node.js installed
# from elsewhere (the one the browser test runs on) and installing it would
# remove that. So its package is only downloaded and unpacked into a folder
# of its own; the tests read it from there.
node_docs_root=/opt/quirestack-test-sites/nodejs-doc
if [ ! -f "$node_docs_root/usr/share/doc/nodejs/api/index.html" ]; then
  echo "setup: unpacking nodejs-doc into $node_docs_root"
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  if ! (cd "$download" && apt-get download nodejs-doc >/dev/null 2>&1); then
    [ "$updated" -eq 1 ] || $sudo apt-get update
    (cd "$download" && apt-get download nodejs-doc)
  fi
  $sudo mkdir -p "$node_docs_root"
  $sudo dpkg-deb -x "$download"/nodejs-doc_*.deb "$node_docs_root"
fi
