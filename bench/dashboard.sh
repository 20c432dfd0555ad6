#!/usr/bin/env bash
# The dashboard request on a project holding a year of records of every synced area (about
# ROWS synced rows: attendance, work log, HSE events, toolbox talks, checklist runs, NCRs of
# which nine in ten are then closed, machines), pushed through sync to the real server over
# HTTP. Then REQUESTS
# dashboard requests and as many authorised GET /auth/me, interleaved on one keep-alive
# connection each, with p50 and p95 of both and their ratio (the goal: the dashboard's p95
# within 20 times that of /auth/me).
# Run by hand: bash bench/dashboard.sh
# Settings: ROWS (default 100000), REQUESTS (default 200), SERVER_BIN (a server binary to
# measure instead of the Release build made here), DATABASE_URL (PostgreSQL instead of SQLite).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rows="${ROWS:-100000}"
requests="${REQUESTS:-200}"
build="$root/build/bench-release"

for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "dashboard bench needs $tool"; exit 1; }
done

if [ -z "${SERVER_BIN:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANEL_TESTS=OFF -DSORVANEL_HOST=OFF >/dev/null
  ninja -C "$build" sorvanel-server >/dev/null
fi
server_bin="${SERVER_BIN:-$build/server/sorvanel-server}"

work="$(mktemp -d)"
. "$root/bench/server-lib.sh"
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

db_flags=()
[ -n "${DATABASE_URL:-}" ] && db_flags=(--database "$DATABASE_URL")
start_server "${db_flags[@]}"
sign_in 09120000003
project="$(new_project 'مجتمع بنچمارک داشبورد')"
echo "pushing about $rows rows to project $project ..."

BASE="$base" TOKEN="$token" PROJECT="$project" ROWS="$rows" python3 - <<'PY'
import datetime, http.client, json, os, sys, urllib.parse, uuid

base = urllib.parse.urlparse(os.environ["BASE"])
conn = http.client.HTTPConnection(base.hostname, base.port)
headers = {"Authorization": "Bearer " + os.environ["TOKEN"], "Content-Type": "application/json"}
path = f"/api/v1/projects/{os.environ['PROJECT']}/sync/push"
rows = int(os.environ["ROWS"])
today = datetime.date.today()
days = [(today - datetime.timedelta(days=n)).isoformat() for n in range(365)]
per_day = max(1, rows // 365)
kinds = ["incident", "near_miss", "unsafe_condition", "toolbox", "ppe_inspection"]
machines = [str(uuid.uuid4()) for _ in range(20)]

def record(n, day):
    k = n % 10
    if k < 5:
        return "attendance", {"worker_name": f"کارگر {n % 200}", "present": n % 7 != 0, "hours": 8,
                              "role": "بنا", "contractor": "پیمانکار الف", "occurred_on": day}
    if k == 5:
        return "work_log", {"location": f"طبقه {n % 12}", "description": "قالب‌بندی ستون‌ها", "occurred_on": day}
    if k == 6:
        return "hse_event", {"kind": kinds[n % 5], "title": "رویداد کارگاه", "occurred_on": day}
    if k == 7:
        return "tbm_log", {"log_date": day, "topic": "کار در ارتفاع", "attendees": ["علی", "حسن"]}
    if k == 8:
        return "checklist_run", {"template_id": "builtin-scaffolding", "occurred_on": day,
                                 "results": [{"text": "بند", "status": s} for s in ("ok", "ok", "issue", "na")]}
    return "ncr", {"title": "ترک در بتن", "severity": "minor"}

def push(changes):
    conn.request("POST", path, json.dumps({"changes": changes}, ensure_ascii=False).encode(), headers)
    answer = conn.getresponse()
    body = answer.read()
    if answer.status != 200:
        sys.exit(f"push: {answer.status} {body[:300]!r}")

changes = [{"entity": "equipment", "id": m, "op": "upsert", "client_rev": 1,
            "fields": {"name": f"ماشین {i}", "status": "repair" if i % 5 == 0 else "active"}}
           for i, m in enumerate(machines)]
n = 0
ncrs = []
for day in days:
    for _ in range(per_day):
        entity, fields = record(n, day)
        rid = str(uuid.uuid4())
        if entity == "ncr":
            ncrs.append((rid, fields))
        changes.append({"entity": entity, "id": rid, "op": "upsert", "client_rev": 1, "fields": fields})
        n += 1
        if len(changes) == 500:
            push(changes)
            changes = []
if changes:
    push(changes)
# A report opens when it is made; a year's reports are then mostly closed, one in ten open.
closing = [{"entity": "ncr", "id": rid, "op": "upsert", "client_rev": 2, "fields": {**f, "status": "closed"}}
           for i, (rid, f) in enumerate(ncrs) if i % 10]
for i in range(0, len(closing), 500):
    push(closing[i:i + 500])
print(f"pushed {n + len(machines)} rows, then closed {len(closing)} of the {len(ncrs)} NCRs")
PY

BASE="$base" TOKEN="$token" PROJECT="$project" REQUESTS="$requests" python3 - <<'PY'
import http.client, os, statistics, sys, time, urllib.parse

base = urllib.parse.urlparse(os.environ["BASE"])
headers = {"Authorization": "Bearer " + os.environ["TOKEN"]}
targets = {"dashboard": f"/api/v1/projects/{os.environ['PROJECT']}/dashboard", "auth/me": "/api/v1/auth/me"}
conns = {k: http.client.HTTPConnection(base.hostname, base.port) for k in targets}
times = {k: [] for k in targets}

def once(key):
    start = time.perf_counter()
    conns[key].request("GET", targets[key], headers=headers)
    answer = conns[key].getresponse()
    answer.read()
    if answer.status != 200:
        sys.exit(f"{key}: {answer.status}")
    return (time.perf_counter() - start) * 1000

for key in targets:  # warm-up
    once(key)
for _ in range(int(os.environ["REQUESTS"])):
    for key in targets:
        times[key].append(once(key))

def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]

print(f"{'request':<12}{'p50 ms':>10}{'p95 ms':>10}")
for key, values in times.items():
    print(f"{key:<12}{pct(values, 50):>10.2f}{pct(values, 95):>10.2f}")
ratio = pct(times["dashboard"], 95) / pct(times["auth/me"], 95)
print(f"dashboard p95 / auth/me p95: {ratio:.1f} (goal: at most 20)")
PY
