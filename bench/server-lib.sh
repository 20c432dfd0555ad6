# Shared by the benchmarks that drive the real server over HTTP (sourced, not run).
# The caller sets work (a temporary folder of its own) and server_bin.
#   start_server [flags...]  starts server_bin on a free loopback port with its data in $work/data;
#                            sets base (the server's origin) and server_pid
#   sign_in PHONE            signs PHONE in with the one-time code from the outbox; sets token

server_pid=""

start_server() {
  "$server_bin" --listen 127.0.0.1:0 --data "$work/data" --quiet "$@" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 100); do grep -q 'listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  base="$(grep -o 'http://[0-9.:]*' "$work/server.out" | head -1)"
  [ -n "$base" ] || { echo "server did not start"; cat "$work/server.err"; exit 1; }
}

sign_in() {
  local phone=$1 code
  curl -sf -X POST -H 'Content-Type: application/json' -d "{\"phone\":\"$phone\"}" "$base/api/v1/auth/request-otp" >/dev/null
  code="$(grep -ho '"text":"[^"]*"' "$work"/data/outbox/*.json | grep -o '[0-9]\{6\}' | tail -1)"
  token="$(curl -sf -X POST -H 'Content-Type: application/json' \
    -d "{\"phone\":\"$phone\",\"code\":\"$code\",\"device_label\":\"bench\",\"platform\":\"web\"}" \
    "$base/api/v1/auth/verify-otp" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')"
  [ -n "$token" ] || { echo "sign-in failed"; exit 1; }
}
