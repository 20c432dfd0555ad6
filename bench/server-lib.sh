# Shared by the benchmarks that drive the real server over HTTP (sourced, not run).
# The caller sets work (a temporary folder of its own) and server_bin.
#   start_server [flags...]  starts server_bin on a free loopback port with its data in $work/data;
#                            sets base (the server's origin) and server_pid. server_wrap (an
#                            array, e.g. taskset -c 0-5) goes in front of the command; the access
#                            log is off unless server_log=1, then it goes to $work/server.err.
#   stop_server              stops the server started last and removes its data
#   sign_in PHONE            signs PHONE in with the one-time code from the outbox; sets token
#   new_project NAME         creates a project as the signed-in user; prints its id
#   release_build            builds the server and the load program in Release (build/bench-release);
#                            sets server_bin (unless SERVER_BIN is set) and load_bin

server_pid=""
server_log="${server_log:-0}"
server_wrap=()

start_server() {
  local quiet=(--quiet)
  [ "$server_log" = 1 ] && quiet=()
  : >"$work/server.out"
  "${server_wrap[@]}" "$server_bin" --listen 127.0.0.1:0 --data "$work/data" "${quiet[@]}" "$@" \
    >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 100); do grep -q 'listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  base="$(grep -o 'http://[0-9.:]*' "$work/server.out" | head -1)"
  [ -n "$base" ] || { echo "server did not start"; cat "$work/server.err"; exit 1; }
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  rm -rf "$work/data"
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

new_project() {
  curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d "{\"name\":\"$1\"}" "$base/api/v1/projects" | sed -n 's/.*"id":"\([0-9]*\)".*/\1/p'
}

release_build() {
  local build="$root/build/bench-release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANEL_TESTS=OFF -DSORVANEL_HOST=OFF >/dev/null
  if [ -z "${SERVER_BIN:-}" ]; then
    ninja -C "$build" sorvanel-server >/dev/null
    server_bin="$build/server/sorvanel-server"
  else
    server_bin="$SERVER_BIN"
  fi
  local wrap="$build/server-load-only"
  mkdir -p "$wrap/src"
  cat >"$wrap/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(server_load LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
include($root/bench/server-load.cmake)
CMAKE
  cmake -S "$wrap/src" -B "$wrap/out" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$wrap/out" server-load >/dev/null
  load_bin="$wrap/out/server-load"
}

# CPU time (clock ticks, user + system, every thread) of the given processes so far.
cpu_ticks() {
  local total=0 pid f
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    f="$(sed 's/.*) //' "/proc/$pid/stat")"
    set -- $f
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}
