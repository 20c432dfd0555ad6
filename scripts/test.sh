#!/usr/bin/env bash
# Sets up, builds and runs every test: web units, server and host units, the web data
# layer against a real server, the desktop host under a virtual display, and the browser
# end-to-end tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

step() { printf '\n== %s\n' "$*"; }

step "setup"
scripts/setup.sh

# The host embeds web/dist, so the web app is built before the native programs.
step "web: type check, unit tests, build"
(cd web && npm run typecheck && npm test && VITE_API_ORIGIN= npm run build)

step "build (native)"
scripts/build.sh

step "server and host unit tests (SQLite)"
ctest --test-dir build --output-on-failure -j "$(nproc)"

step "web data layer against the real server (SQLite)"
(cd web && SERVER_BIN="$root/build/server/sorvanel-server" npm run test:integration)

# A throw-away PostgreSQL cluster: C locale so text sorts as in SQLite, a Unix socket in
# its own folder and no TCP port; stopped and removed on exit, also when a test fails.
# initdb refuses root, so as root the cluster belongs to the postgres user.
step "PostgreSQL: a throw-away cluster"
pg_bin=/usr/lib/postgresql/15/bin
pg_dir="$(mktemp -d /tmp/sv-pg-XXXXXX)"
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
[ "$(id -u)" -eq 0 ] && chown postgres "$pg_dir"
stop_pg() {
  as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
}
trap stop_pg EXIT
trap 'exit 130' INT TERM
# Logins need a password, as in production, so a wrong one is refused in the tests.
pg_password="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s\n' "$pg_password" > "$pg_dir/pw"
[ "$(id -u)" -eq 0 ] && chown postgres "$pg_dir/pw"
as_pg "$pg_bin/initdb" -D "$pg_dir/data" -E UTF8 --locale=C -A scram-sha-256 -U postgres --pwfile="$pg_dir/pw" >/dev/null
rm -f "$pg_dir/pw"
as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
  -o "-k $pg_dir -c listen_addresses='' -c max_connections=500 -c fsync=off" start >/dev/null
export SV_TEST_DATABASE_URL="postgresql://postgres:$pg_password@/postgres?host=$pg_dir"

step "server unit tests (PostgreSQL)"
ctest --test-dir build/server --output-on-failure -j "$(nproc)"

step "web data layer against the real server (PostgreSQL)"
(cd web && SERVER_BIN="$root/build/server/sorvanel-server" npm run test:integration)
unset SV_TEST_DATABASE_URL

if [ -x host/tests/integration/run.sh ] && [ -x build/host/sorvanel ]; then
  step "desktop host under a virtual display"
  host/tests/integration/run.sh "$root/build"
fi

step "end-to-end (Chromium)"
# One server a file: all tests sign in from 127.0.0.1, and the whole suite asks for more
# sign-in codes than one address may within an hour.
(cd e2e && for file in tests/*.test.ts; do npx playwright test "$file" || exit 1; done)
