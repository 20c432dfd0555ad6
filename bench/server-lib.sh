# Shared by the benchmarks that drive the real server over HTTP (sourced, not run).
# The caller sets work (a temporary folder of its own) and server_bin.
#   start_server [flags...]  starts server_bin on a free loopback port with its data in $work/data;
#                            sets base (the server's origin) and server_pid
#   sign_in PHONE            signs PHONE in with the one-time code from the outbox; sets token

server_pid=""

start_server() {
  rm -f "$work/server.out"
  "$server_bin" --listen 127.0.0.1:0 --data "$work/data" --quiet "$@" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 100); do grep -q 'listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  base="$(grep -o 'http://[0-9.:]*' "$work/server.out" | head -1)"
  [ -n "$base" ] || { echo "server did not start"; cat "$work/server.err"; exit 1; }
}

sign_in() {
  local phone=$1 code
  curl -sf -X POST -H 'Content-Type: application/json' -d "{\"phone\":\"$phone\"}" "$base/api/v1/auth/request-otp" >/dev/null
  code="$(ls -1 "$work"/data/outbox/*.json | sort | tail -1 | xargs grep -ho '"text":"[^"]*"' | grep -o '[0-9]\{6\}' | tail -1)"
  token="$(curl -sf -X POST -H 'Content-Type: application/json' \
    -d "{\"phone\":\"$phone\",\"code\":\"$code\",\"device_label\":\"bench\",\"platform\":\"web\"}" \
    "$base/api/v1/auth/verify-otp" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')"
  [ -n "$token" ] || { echo "sign-in failed"; exit 1; }
}

# A throw-away PostgreSQL cluster in $work/pg (as scripts/test.sh starts one, but with its
# durability settings left at the defaults): a Unix socket in that folder, no TCP port.
#   start_pg   sets pg_url;  stop_pg  stops it (call it from the caller's cleanup)
pg_bin=/usr/lib/postgresql/15/bin
pg_dir=""
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

start_pg() {
  pg_dir="$work/pg"
  mkdir -p "$pg_dir"
  [ "$(id -u)" -eq 0 ] && chown postgres "$pg_dir" && chmod 755 "$work"
  as_pg "$pg_bin/initdb" -D "$pg_dir/data" -E UTF8 --locale=C -A trust -U postgres >/dev/null
  as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
    -o "-k $pg_dir -c listen_addresses='' -c max_connections=200" start >/dev/null
  pg_url="postgresql://postgres@/postgres?host=$pg_dir"
}

stop_pg() {
  [ -n "$pg_dir" ] && as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast stop >/dev/null 2>&1 || true
}
