#!/usr/bin/env bash
# Requests per second and latency of an authorised GET /api/v1/auth/me under concurrent
# keep-alive load, next to nginx serving a static file of the same size on this machine
# (the HTTP ceiling here). Run by hand: bash bench/server-me.sh
# Settings: WORKERS (server threads and nginx workers), CONNECTIONS, DURATION, WRK_THREADS.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
workers="${WORKERS:-8}"
connections="${CONNECTIONS:-64}"
duration="${DURATION:-10s}"
wrk_threads="${WRK_THREADS:-4}"

command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)"; exit 1; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is missing (apt-get install nginx-light)"; exit 1; }
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

"$root/scripts/build.sh" sorvanel-server >/dev/null
work="$(mktemp -d)"
server_bin="$root/build/server/sorvanel-server"
. "$root/bench/server-lib.sh"
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  stop_pg
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A port nothing listens on yet.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

# The server, signed in once through the outbox.
start_server --threads "$workers"
sign_in 09120000001
body="$(curl -sf -H "Authorization: Bearer $token" "$base/api/v1/auth/me")"

# nginx with a file of the same size.
mkdir -p "$work/www" "$work/nginx"
printf '%s' "$body" >"$work/www/me.json"
chmod 755 "$work" "$work/www"; chmod 644 "$work/www/me.json"  # nginx workers drop to an unprivileged user
nginx_port="$(free_port)"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/json;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
sleep 0.5

run() { # name url [header]
  local out
  if [ -n "${3:-}" ]; then
    out="$(wrk -t"$wrk_threads" -c"$connections" -d"$duration" --latency -H "$3" "$2")"
  else
    out="$(wrk -t"$wrk_threads" -c"$connections" -d"$duration" --latency "$2")"
  fi
  local rps p50 p90 p99 errs non2xx
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p50="$(awk '$1=="50%" {print $2}' <<<"$out")"
  p90="$(awk '$1=="90%" {print $2}' <<<"$out")"
  p99="$(awk '$1=="99%" {print $2}' <<<"$out")"
  errs="$(awk '/Socket errors/ {print}' <<<"$out")"
  non2xx="$(awk '/Non-2xx/ {print $NF}' <<<"$out")"
  printf '%-22s %12s req/s   p50 %-8s p90 %-8s p99 %-8s non-2xx %s %s\n' "$1" "$rps" "$p50" "$p90" "$p99" "${non2xx:-0}" "$errs"
  [ -z "$non2xx" ] || echo "  warning: $1 answered $non2xx requests with errors"
  echo "$rps" >"$work/$1.rps"
}

echo "body ${#body} bytes, $connections connections, $workers workers, $duration"
run nginx-static "http://127.0.0.1:$nginx_port/me.json"
run server-auth-me "$base/api/v1/auth/me" "Authorization: Bearer $token"

# The same server over PostgreSQL (a throw-away cluster on this machine).
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
start_pg
start_server --threads "$workers" --database "$pg_url"
sign_in 09120000001
run server-auth-me-pg "$base/api/v1/auth/me" "Authorization: Bearer $token"

awk -v ng="$(cat "$work/nginx-static.rps")" -v sv="$(cat "$work/server-auth-me.rps")" \
  -v pg="$(cat "$work/server-auth-me-pg.rps")" \
  'BEGIN { printf "ratio server/nginx: SQLite %.2f, PostgreSQL %.2f (goal: at least 0.50); PostgreSQL/SQLite %.2f\n", sv / ng, pg / ng, pg / sv }'
