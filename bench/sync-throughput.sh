#!/usr/bin/env bash
# Sync throughput: pushes of 500 changes (100 of them, 50,000 new records) and a full
# pull of those 50,000 rows in pages of 500, through the real server over HTTP, next to
# the same rows inserted into and read from a bare SQLite table (the storage ceiling on
# this machine). Both sides are measured by sync-bench-sqlite, so no script language
# stands in the timings. Prints rows per second and the ratios.
# Run by hand: bash bench/sync-throughput.sh
# Settings: PUSHES (default 100), THREADS (server threads, 0: one per core), SERVER_BIN (a
# server binary to measure instead of the Release build made here).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pushes="${PUSHES:-100}"
threads="${THREADS:-0}"
build="$root/build/bench-release"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANEL_TESTS=OFF >/dev/null
server_bin="${SERVER_BIN:-$build/server/sorvanel-server}"
[ -n "${SERVER_BIN:-}" ] || ninja -C "$build" sorvanel-server >/dev/null
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^sync-bench-sqlite:'; then
  ninja -C "$build" sync-bench-sqlite >/dev/null
  bench_bin="$build/sync-bench-sqlite"
else
  # The top-level CMakeLists.txt does not include bench/sync-throughput.cmake: build the
  # program on its own.
  wrap="$build/sync-bench-only"
  mkdir -p "$wrap/src"
  cat >"$wrap/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(sync_bench LANGUAGES C CXX)
set(CMAKE_CXX_STANDARD 20)
include($root/bench/sync-throughput.cmake)
CMAKE
  cmake -S "$wrap/src" -B "$wrap/out" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$wrap/out" sync-bench-sqlite >/dev/null
  bench_bin="$wrap/out/sync-bench-sqlite"
fi

work="$(mktemp -d)"
. "$root/bench/server-lib.sh"
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  stop_pg
  rm -rf "$work"
}
trap cleanup EXIT

start_server --threads "$threads"

sign_in 09120000001
project="$(curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"name":"بنچمارک"}' "$base/api/v1/projects" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')"

# The push bodies: new attendance records, 500 to a push, as the device sends them.
mkdir -p "$work/payload"
python3 - "$work" "$pushes" <<'PY'
import json, sys, uuid
work, pushes = sys.argv[1], int(sys.argv[2])
roles = ["بنا درجه یک", "کارگر ماهر", "کارگر ساده", "نگهبان شب"]
for p in range(pushes):
    changes = []
    for i in range(500):
        n = p * 500 + i
        changes.append({"entity": "attendance", "id": str(uuid.uuid4()), "op": "upsert", "client_rev": 1,
                        "fields": {"worker_name": f"کارگر شمارهٔ {n}", "contractor": "پیمانکار سازه",
                                   "role": roles[n % 4], "present": n % 9 != 0, "hours": 8, "overtime": n % 3,
                                   "shift": "روز", "occurred_on": "2026-12-21"}})
    with open(f"{work}/payload/push-{p:03}.json", "w") as f:
        json.dump({"changes": changes}, f, ensure_ascii=False)
PY

port="${base##*:}"
"$bench_bin" http "$port" "$token" "$project" "$work"/payload/push-*.json >"$work/server.json"
"$bench_bin" bare "$work/bare.db" "$work"/payload/push-*.json >"$work/bare.json"

# The same over PostgreSQL: the server on a throw-away cluster, then bare libpq inserts.
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
start_pg
start_server --threads "$threads" --database "$pg_url"
sign_in 09120000001
project="$(curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"name":"بنچمارک"}' "$base/api/v1/projects" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')"
port="${base##*:}"
"$bench_bin" http "$port" "$token" "$project" "$work"/payload/push-*.json >"$work/server-pg.json"
"$bench_bin" bare-pg "$pg_url" "$work"/payload/push-*.json >"$work/bare-pg.json"

python3 - "$work" "$pushes" <<'PY'
import json, sys
w, pushes = sys.argv[1], int(sys.argv[2])
s = json.load(open(f"{w}/server.json"))
b = json.load(open(f"{w}/bare.json"))
sp = json.load(open(f"{w}/server-pg.json"))
bp = json.load(open(f"{w}/bare-pg.json"))
print(f"{pushes} pushes of 500 changes, then a pull of {s['pull_rows']} rows in {s['pull_pages']} pages of 500")
print(f"{'':18}{'server (HTTP)':>16}{'bare SQLite':>16}{'ratio':>9}")
def line(name, sv, bare):
    print(f"{name:18}{sv:>12,.0f} r/s{bare:>12,.0f} r/s{sv / bare:>9.2f}")
line("push, median", s["push_rows_per_s"], b["insert_rows_per_s"])
line("push, all", s["push_all_rows_per_s"], b["insert_all_rows_per_s"])
line("pull, all pages", s["pull_rows_per_s"], b["read_rows_per_s"])
print(f"push of 500: median {s['push_median_ms']:.2f} ms (bare insert {b['insert_median_ms']:.2f} ms); "
      f"full pull: {s['pull_ms']:.1f} ms (bare read {b['read_ms']:.1f} ms)")
print()
print(f"{'PostgreSQL':18}{'server (HTTP)':>16}{'bare libpq':>16}{'ratio':>9}")
line("push, median", sp["push_rows_per_s"], bp["insert_rows_per_s"])
line("push, all", sp["push_all_rows_per_s"], bp["insert_all_rows_per_s"])
line("pull, all pages", sp["pull_rows_per_s"], bp["read_rows_per_s"])
print(f"push of 500: median {sp['push_median_ms']:.2f} ms (bare insert {bp['insert_median_ms']:.2f} ms); "
      f"full pull: {sp['pull_ms']:.1f} ms (bare read {bp['read_ms']:.1f} ms)")
print(f"server on PostgreSQL / on SQLite: push {sp['push_rows_per_s'] / s['push_rows_per_s']:.2f}, "
      f"pull {sp['pull_rows_per_s'] / s['pull_rows_per_s']:.2f}")
print("goal: push and pull each at least 0.33 of the bare rate (on each engine)")
PY
