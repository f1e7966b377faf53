#!/usr/bin/env bash
# Runs a command against a private PostgreSQL cluster made for it:
#
#   tests/support/with_postgres.sh COMMAND [ARGS...]
#
# The cluster lives in a temporary folder (data, socket and logs), listens
# on a free port of 127.0.0.1 only, takes password logins only, and is
# stopped and removed however the command or this script ends. The command
# sees QS_TEST_DATABASE=postgresql://... naming the cluster's maintenance
# database as a user allowed to create databases; the server tests make
# one database per test from it.
#
# The server refuses to run as root, so under root (as in CI) the cluster
# runs as an unprivileged user: `nobody`. Exits 77 (skipped) when Debian's
# PostgreSQL binaries are not installed.
set -euo pipefail

pg_bin=${QS_PG_BIN:-/usr/lib/postgresql/15/bin}
if [ ! -x "$pg_bin/initdb" ] || [ ! -x "$pg_bin/pg_ctl" ]; then
  echo "with_postgres: skipped: no $pg_bin/initdb (install postgresql-15)" >&2
  exit 77
fi
if [ $# -eq 0 ]; then
  echo "usage: with_postgres.sh COMMAND [ARGS...]" >&2
  exit 2
fi

as_owner=()
base=${TMPDIR:-/tmp}
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(runuser -u nobody --)
  # nobody must reach the folder: root's own TMPDIR may be closed to it.
  base=/tmp
fi

root=$(mktemp -d "$base/qs-pg.XXXXXX")
started=0
cleanup() {
  local rc=$?
  if [ "$started" -eq 1 ]; then
    "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$root/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$root"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The folder must be reachable by the cluster's user; it stays closed to
# everyone else.
chmod 0700 "$root"
if [ ${#as_owner[@]} -gt 0 ]; then chown nobody "$root"; fi

password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$password" >"$root/pwfile"
if [ ${#as_owner[@]} -gt 0 ]; then chown nobody "$root/pwfile"; fi
# A UTF-8 character classification, so the text search takes Chinese and
# Japanese characters for letters and the zero-width space between them for
# a separator.
"${as_owner[@]}" "$pg_bin/initdb" -D "$root/data" -U qs_test --pwfile="$root/pwfile" --auth=scram-sha-256 \
  --encoding=UTF8 --locale=C.UTF-8 --no-sync >"$root/initdb.log" 2>&1 || {
  cat "$root/initdb.log" >&2
  exit 1
}
rm -f "$root/pwfile"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
started=1
"${as_owner[@]}" "$pg_bin/pg_ctl" -D "$root/data" -l "$root/server.log" -w -t 60 \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $root -c fsync=off -c max_connections=200" start >/dev/null || {
  cat "$root/server.log" >&2
  exit 1
}

export QS_TEST_DATABASE="postgresql://qs_test:$password@127.0.0.1:$port/postgres"
set +e
"$@"
rc=$?
set -e
exit "$rc"
