#!/usr/bin/env bash
# Writers at once: K clients (1, 4, 8) each pushing 8 pushes of 500 new records to a project
# of its own and pulling them back, all at the same time, on SQLite and on PostgreSQL (a
# throw-away cluster). Prints the rows per second of all clients together: where it stops
# growing with K, the engine writes one transaction at a time.
# Run by hand after bench/sync-throughput.sh (it uses that script's measuring program):
#   bash bench/sync-writers.sh
# Settings: THREADS (server threads, 0: one per core), SERVER_BIN.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
threads="${THREADS:-0}"
build="$root/build/bench-release"
server_bin="${SERVER_BIN:-$build/server/sorvanel-server}"
bench_bin="$build/sync-bench-sqlite"
[ -x "$bench_bin" ] || bench_bin="$build/sync-bench-only/out/sync-bench-sqlite"
[ -x "$bench_bin" ] && [ -x "$server_bin" ] || { echo "run bash bench/sync-throughput.sh first"; exit 1; }

work="$(mktemp -d)"
. "$root/bench/server-lib.sh"
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  stop_pg
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work" <<'PY'
import json, os, sys, uuid
work = sys.argv[1]
for k in (1, 4, 8):
    for s in range(k):
        os.makedirs(f"{work}/p{k}-{s}")
        for p in range(8):
            changes = [{"entity": "attendance", "id": str(uuid.uuid4()), "op": "upsert", "client_rev": 1,
                        "fields": {"worker_name": f"کارگر شمارهٔ {i}", "present": True, "hours": 8,
                                   "occurred_on": "2026-12-21"}} for i in range(500)]
            with open(f"{work}/p{k}-{s}/push-{p}.json", "w") as f:
                json.dump({"changes": changes}, f, ensure_ascii=False)
PY

measure() { # engine name
  local k s t0 t1 pids projects
  for k in 1 4 8; do
    pids=()
    projects=()
    for s in $(seq 0 $((k - 1))); do
      projects+=("$(curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
        -d "{\"name\":\"w$k-$s\"}" "$base/api/v1/projects" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')")
    done
    t0=$(date +%s.%N)
    for s in $(seq 0 $((k - 1))); do
      "$bench_bin" http "${base##*:}" "$token" "${projects[$s]}" "$work/p$k-$s"/push-*.json >/dev/null &
      pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p"; done
    t1=$(date +%s.%N)
    python3 -c "k, t = $k, $t1 - $t0; print(f'{\"$1\":12}{k:>3} clients {k * 4000:>7,} rows {t:>7.2f} s {k * 4000 / t:>10,.0f} rows/s')"
  done
}

start_server --threads "$threads"
sign_in 09120000001
measure SQLite
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
start_pg
start_server --threads "$threads" --database "$pg_url"
sign_in 09120000001
measure PostgreSQL
rolled="$(psql "$pg_url" -Atc "SELECT xact_rollback FROM pg_stat_database WHERE datname = current_database()")"
echo "PostgreSQL transactions rolled back (each re-run after a collision counts one): $rolled"
