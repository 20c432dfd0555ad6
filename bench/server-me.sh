#!/usr/bin/env bash
# The server's speed as users feel it, in one run (Release builds, run by hand:
# bash bench/server-me.sh):
#   1. an authorised GET /api/v1/auth/me under keep-alive load (wrk) next to nginx serving a
#      file of the same size: req/s, p50 and p99, and the CPU each program used; the server
#      and nginx share one set of cores and wrk has cores of its own, enough that nginx (the
#      ceiling) is not starved;
#   2. what the default access log costs (the same load with the log on);
#   3. /auth/me latency of one user, idle and while devices push 500-row batches back to
#      back, and the rows per second the server takes in from 1, 2, 4 and 8 devices;
#   4. how a push's time grows with the table, and what gzip costs on a pull page;
#   5. the bytes of the sign-in route as the server sends them (needs web/dist built);
#   6. push and pull next to bare SQLite (bench/sync-throughput.sh, same binary).
# Steps 1 and 2 alternate the programs for ROUNDS rounds and compare the best rounds.
# Settings: WORKERS (server threads and nginx workers, default 6), WRK_THREADS (default:
# the cores left), CONNECTIONS (64), DURATION (10s), ROUNDS (3), LOAD_SECONDS (8), GROWTH_PUSHES (300),
# SKIP_SYNC=1 leaves out step 6, SERVER_BIN measures another binary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="$(nproc)"
workers="${WORKERS:-6}"
connections="${CONNECTIONS:-64}"
duration="${DURATION:-10s}"
rounds="${ROUNDS:-3}"
load_seconds="${LOAD_SECONDS:-8}"
growth_pushes="${GROWTH_PUSHES:-300}"
[ "$cores" -gt $((workers + 1)) ] || { echo "needs more than $((workers + 1)) cores (WORKERS=$workers, $cores here)"; exit 1; }
wrk_threads="${WRK_THREADS:-$((cores - workers))}"
server_cpus="0-$((workers - 1))"
client_cpus="$workers-$((cores - 1))"

command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)"; exit 1; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is missing (apt-get install nginx-light)"; exit 1; }
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d)"
. "$root/bench/server-lib.sh"
release_build
nginx_pid=""
cleanup() {
  stop_server
  stop_pg
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "${logged_pid:-}" ] && kill "$logged_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
server_wrap=(taskset -c "$server_cpus")
hz="$(getconf CLK_TCK)"

# A port nothing listens on yet.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

# wrk on its own cores against url; prints req/s, p50, p99, the target's CPU and wrk's.
# run NAME URL "PIDS OF THE TARGET" [HEADER]
run() {
  local name=$1 url=$2 pids=$3 out t0 t1 c0 c1 wrk_cpu
  local args=(-t"$wrk_threads" -c"$connections" -d"$duration" --latency)
  [ -n "${4:-}" ] && args+=(-H "$4")
  c0="$(cpu_ticks $pids)"; t0="$(date +%s.%N)"
  out="$(/usr/bin/time -f '%P' -o "$work/wrk.time" taskset -c "$client_cpus" wrk "${args[@]}" "$url")"
  c1="$(cpu_ticks $pids)"; t1="$(date +%s.%N)"
  wrk_cpu="$(tr -d '%' <"$work/wrk.time")"
  local rps p50 p99 non2xx errs cpu
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p50="$(awk '$1=="50%" {print $2}' <<<"$out")"
  p99="$(awk '$1=="99%" {print $2}' <<<"$out")"
  non2xx="$(awk '/Non-2xx/ {print $NF}' <<<"$out")"
  errs="$(awk '/Socket errors/ {print}' <<<"$out")"
  cpu="$(awk -v a="$c0" -v b="$c1" -v s="$t0" -v e="$t1" -v hz="$hz" 'BEGIN { printf "%.0f", 100 * (b - a) / hz / (e - s) }')"
  printf '  %-24s %10s req/s   p50 %-8s p99 %-8s CPU %4s %%  (wrk %s %%)%s\n' "$name" "$rps" "$p50" "$p99" "$cpu" "$wrk_cpu" "${errs:+  $errs}"
  [ -z "$non2xx" ] || echo "  warning: $name answered $non2xx requests with errors"
  echo "$rps" >>"$work/$name.rps"
}
# The best of the rounds: other work on a shared machine only ever takes requests away.
best() { sort -g "$work/$1.rps" | tail -1; }
ratio() { awk -v a="$(best "$1")" -v b="$(best "$2")" 'BEGIN { printf "%.2f", a / b }'; }
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

echo "$cores cores: server and nginx on $server_cpus ($workers threads / workers), wrk and the load program on $client_cpus ($wrk_threads threads)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# 1. Authorised GET next to nginx.
start_server --threads "$workers"
sign_in 09120000001
body="$(curl -sf -H "Authorization: Bearer $token" "$base/api/v1/auth/me")"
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
taskset -c "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
sleep 0.5
nginx_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
nginx_size="$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$nginx_port/me.json")"
server_size="$(curl -s -o /dev/null -w '%{size_download}' -H "Authorization: Bearer $token" "$base/api/v1/auth/me")"
echo
echo "1. authorised GET /auth/me next to nginx, and 2. the same with the access log on (written to a file)"
echo "   ($connections connections, $duration, $rounds rounds; bodies: server $server_size bytes, nginx $nginx_size bytes)"
# The second server writes the default access log; both stay up for all rounds.
quiet_pid="$server_pid" quiet_base="$base" quiet_token="$token"
mkdir -p "$work/logged"
logged_work="$work/logged"
"${server_wrap[@]}" "$server_bin" --listen 127.0.0.1:0 --data "$logged_work/data" --threads "$workers" \
  >"$logged_work/server.out" 2>"$logged_work/server.err" &
logged_pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$logged_work/server.out" 2>/dev/null && break; sleep 0.1; done
logged_base="$(grep -o 'http://[0-9.:]*' "$logged_work/server.out" | head -1)"
work_saved="$work"; work="$logged_work"; base="$logged_base"; sign_in 09120000002; logged_token="$token"; work="$work_saved"
for round in $(seq "$rounds"); do
  run nginx-static "http://127.0.0.1:$nginx_port/me.json" "$nginx_pids"
  run server-auth-me "$quiet_base/api/v1/auth/me" "$quiet_pid" "Authorization: Bearer $quiet_token"
  run server-logged "$logged_base/api/v1/auth/me" "$logged_pid" "Authorization: Bearer $logged_token"
done
kill "$nginx_pid" "$logged_pid"; wait "$nginx_pid" "$logged_pid" 2>/dev/null || true; nginx_pid="" logged_pid=""
echo "  best rounds: nginx $(best nginx-static), server $(best server-auth-me), server with the log $(best server-logged) req/s"
echo "  ratio server/nginx: $(ratio server-auth-me nginx-static) (goal: at least 0.80)"
dropped="$( (grep -o 'access log: [0-9]* lines dropped' "$logged_work/server.err" || true) | awk '{s += $3} END {print s + 0}')"
awk -v q="$(best server-auth-me)" -v l="$(best server-logged)" -v d="$dropped" -v n="$(wc -l <"$logged_work/server.err")" \
  'BEGIN { printf "  the log costs %.1f %% of the quiet rate (goal: under 10 %%); %d lines written, %d dropped\n", 100 * (1 - l / q), n, d }'
stop_server

# The same GET over PostgreSQL (a throw-away cluster on this machine), against nginx's best round.
start_pg
start_server --threads "$workers" --database "$pg_url"
sign_in 09120000003
for round in $(seq "$rounds"); do
  run server-auth-me-pg "$base/api/v1/auth/me" "$server_pid" "Authorization: Bearer $token"
done
echo "  over PostgreSQL: best $(best server-auth-me-pg) req/s, $(ratio server-auth-me-pg nginx-static) of nginx, $(ratio server-auth-me-pg server-auth-me) of SQLite"
stop_server

# 3. One user's /auth/me while devices push.
echo
echo "3. one user's /auth/me (one request every 2 ms) while devices push 500-row batches back to back (${load_seconds}s each)"
start_server --threads "$workers"
sign_in 09120000001
projects=""
for i in 1 2 3 4 5 6 7 8; do projects="$projects${projects:+,}$(new_project "پروژهٔ $i")"; done
port="${base##*:}"
load() { taskset -c "$client_cpus" "$load_bin" load "$port" "$token" "$projects" "$1" "$2"; }
idle="$(load 0 4)"
printf '  %-10s /auth/me p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n' idle \
  "$(field "$idle" me_p50_us | awk '{print $1/1000}')" "$(field "$idle" me_p99_us | awk '{print $1/1000}')" \
  "$(field "$idle" me_max_us | awk '{print $1/1000}')"
for d in 1 2 4 8; do
  r="$(load "$d" "$load_seconds")"
  printf '  %-10s /auth/me p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms   push %7s rows/s (push of 500: p50 %s ms, p99 %s ms)\n' \
    "$d device$([ "$d" = 1 ] || echo s)" "$(field "$r" me_p50_us | awk '{print $1/1000}')" \
    "$(field "$r" me_p99_us | awk '{print $1/1000}')" "$(field "$r" me_max_us | awk '{print $1/1000}')" \
    "$(field "$r" push_rows_per_s)" "$(field "$r" push_p50_ms)" "$(field "$r" push_p99_ms)"
  [ "$d" = 4 ] && four="$r"
done
awk -v i="$(field "$idle" me_p99_us)" -v f="$(field "$four" me_p99_us)" \
  'BEGIN { printf "  p99 with four devices pushing: %.1f x idle (goal: at most 3)\n", f / i }'
stop_server

# 4. Push time as the table grows, and gzip on pull pages.
echo
echo "4. push time as the table grows ($growth_pushes pushes of 500 into a fresh server), and gzip on its pull pages"
start_server --threads "$workers"
sign_in 09120000001
project="$(new_project "رشد")"
port="${base##*:}"
g="$(taskset -c "$client_cpus" "$load_bin" growth "$port" "$token" "$project" "$growth_pushes")"
printf '  push of 500, median: pushes 1-30 %s ms, pushes %d-%d %s ms\n' "$(field "$g" first_ms)" \
  $((growth_pushes - 29)) "$growth_pushes" "$(field "$g" last_ms)"
p="$(taskset -c "$client_cpus" "$load_bin" pull "$port" "$token" "$project")"
printf '  pull page of 500, median: plain %s ms for %s KiB, gzipped %s ms for %s KiB (%s pages)\n' \
  "$(field "$p" plain_ms)" "$(field "$p" plain_kb)" "$(field "$p" gzip_ms)" "$(field "$p" gzip_kb)" "$(field "$p" pages)"
stop_server

# 5. The sign-in route as sent.
echo
echo "5. the sign-in route as the server sends it"
dist="$root/web/dist"
if [ -f "$dist/.vite/manifest.json" ] && [ -d "$root/web/dist-compressed" ]; then
  start_server --web-root "$dist"
  files="$(cd "$root/web" && node --input-type=module - <<'JS'
import { readFileSync } from 'node:fs'
const manifest = JSON.parse(readFileSync('dist/.vite/manifest.json', 'utf8'))
const route = new Set(['index.html'])
const add = (key) => {
  const chunk = manifest[key]
  if (!chunk || route.has(chunk.file)) return
  route.add(chunk.file)
  for (const css of chunk.css ?? []) route.add(css)
  for (const dep of chunk.imports ?? []) add(dep)
}
add(Object.keys(manifest).find((k) => manifest[k].isEntry))
const login = Object.keys(manifest).find((k) => k.endsWith('accounts/LoginPage.tsx'))
if (login) add(login)
console.log([...route].join('\n'))
JS
)"
  for enc in "br, gzip" "gzip" ""; do
    total=0 n=0
    for f in $files; do
      b="$(curl -s -o /dev/null -w '%{size_download}' ${enc:+-H "Accept-Encoding: $enc"} "$base/$f")"
      total=$((total + b)); n=$((n + 1))
    done
    printf '  %-18s %4d files %9d bytes\n' "Accept-Encoding: ${enc:-none}" "$n" "$total"
  done
  stop_server
else
  echo "  (web/dist or web/dist-compressed missing: cd web && npm run build)"
fi

# 6. Push and pull next to bare SQLite, the same binary.
if [ "${SKIP_SYNC:-}" != 1 ]; then
  echo
  echo "6. push and pull next to bare SQLite"
  SERVER_BIN="$server_bin" bash "$root/bench/sync-throughput.sh" | sed 's/^/  /'
fi
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
