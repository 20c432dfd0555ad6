#!/usr/bin/env bash
# The store's register and the petty-cash month summary on a project with a long history:
# 2,000 items, 200,000 goods movements (pushed through sync, 500 to a push) and 20,000 cash
# transactions (through the REST create, the only way they are written), next to a project
# of the same 2,000 items with a tenth of the movements and transactions, and next to an
# authorised GET /api/v1/auth/me, all in one run. The history grows by months: transactions
# come 200 to a month (100 months, and 10 at a tenth), movements over 1,000 days (and 100),
# and the summary asks for the latest month. Prints p50 and p95 of each over RUNS requests
# on one keep-alive connection, and the first register read after seeding (which brings the
# register's figures up to date with every movement), and the ratios full/tenth.
# Goal: at full size within 3 times the p95 at a tenth.
# Run by hand: bash bench/warehouse-register.sh
# Settings: RUNS (default 200), SERVER_BIN (a server binary to measure instead of the
# Release build made here).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${RUNS:-200}"
build="$root/build/bench-release"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANEL_TESTS=OFF >/dev/null
server_bin="${SERVER_BIN:-$build/server/sorvanel-server}"
[ -n "${SERVER_BIN:-}" ] || ninja -C "$build" -j4 sorvanel-server >/dev/null

work="$(mktemp -d)"
. "$root/bench/server-lib.sh"
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_server
sign_in 09120000003

python3 - "$base" "$token" "$runs" <<'PY'
import http.client, json, statistics, sys, time, uuid
from datetime import date, timedelta
from urllib.parse import urlparse

base, token, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
url = urlparse(base)
conn = http.client.HTTPConnection(url.hostname, url.port)
headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

def call(method, path, body=None, expect=(200, 201)):
    conn.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
    r = conn.getresponse()
    data = r.read()
    if r.status not in expect:
        sys.exit(f"{method} {path}: {r.status} {data[:300]!r}")
    return data

ITEMS = 2000
units = ["کیسه", "تن", "عدد", "متر", "شاخه"]
start = date(2020, 1, 1)

def seed(name, movements, transactions, months, days):
    project = json.loads(call("POST", "/api/v1/projects", {"name": name}))["id"]
    p = f"/api/v1/projects/{project}"
    items = []
    changes = []
    for i in range(ITEMS):
        iid = str(uuid.uuid4())
        items.append((iid, f"قلم {i}", units[i % len(units)]))
        changes.append({"entity": "inventory_item", "id": iid, "op": "upsert", "client_rev": 1,
                        "fields": {"name": f"قلم {i}", "unit": units[i % len(units)], "min_stock": 10,
                                   "owner": "company", "condition": "good", "location": "انبار مرکزی"}})
    for n in range(movements):
        iid, iname, unit = items[n % ITEMS]
        fields = {"direction": "in" if n % 3 else "out", "qty": 1 + n % 7, "unit": unit,
                  "occurred_on": (start + timedelta(days=n % days)).isoformat(), "note": "حرکت"}
        if n % 2:
            fields["item_id"] = iid
            fields["item_name"] = iname
        else:
            fields["item_name"] = iname if n % 50 else f"کالای بی‌شناسنامه {n % 40}"
        changes.append({"entity": "material_movement", "id": str(uuid.uuid4()), "op": "upsert",
                        "client_rev": 1, "fields": fields})
    for k in range(0, len(changes), 500):
        call("POST", p + "/sync/push", {"changes": changes[k:k + 500]})
    account = json.loads(call("POST", p + "/finance/accounts", {"name": "تنخواه", "opening_balance": 10_000_000}))["id"]
    per_month = transactions // months
    first_days = []
    for m in range(months):
        y, mo = 2018 + m // 12, m % 12 + 1
        first_days.append(date(y, mo, 1))
    for t in range(transactions):
        m = t // per_month
        day = first_days[m] + timedelta(days=t % 28)
        call("POST", p + "/finance/transactions",
             {"id": str(uuid.uuid4()), "account_id": account, "kind": ["income", "expense", "wage"][t % 3],
              "amount": 10_000 + t, "occurred_on": day.isoformat(), "category": ["مصالح", "سوخت", ""][t % 3]})
    last = first_days[-1]
    following = date(last.year + (last.month == 12), last.month % 12 + 1, 1)
    return p, f"?from={last.isoformat()}&to={following.isoformat()}"

def timed(method, path):
    t = time.perf_counter()
    call(method, path)
    return (time.perf_counter() - t) * 1000

def percentiles(samples):
    s = sorted(samples)
    return statistics.median(s), s[min(len(s) - 1, int(round(0.95 * (len(s) - 1))))]

t0 = time.perf_counter()
full, full_month = seed("انبار با سابقهٔ بلند", 200_000, 20_000, 100, 1000)
tenth, tenth_month = seed("انبار با یک‌دهم سابقه", 20_000, 2_000, 10, 100)
print(f"seeded in {time.perf_counter() - t0:.0f} s")
print(f"first register read after seeding: full {timed('GET', full + '/warehouse/register'):.0f} ms, "
      f"tenth {timed('GET', tenth + '/warehouse/register'):.0f} ms")

cases = [
    ("register, full", full + "/warehouse/register"),
    ("register, tenth", tenth + "/warehouse/register"),
    ("cash summary, full", full + "/finance/summary" + full_month),
    ("cash summary, tenth", tenth + "/finance/summary" + tenth_month),
    ("auth/me", "/api/v1/auth/me"),
]
results = {}
for name, path in cases:
    for _ in range(5):
        timed("GET", path)
    results[name] = percentiles([timed("GET", path) for _ in range(runs)])
for name, (p50, p95) in results.items():
    print(f"{name:<22} p50 {p50:7.2f} ms   p95 {p95:7.2f} ms")
for what in ("register", "cash summary"):
    ratio = results[f"{what}, full"][1] / results[f"{what}, tenth"][1]
    print(f"{what}: p95 full/tenth {ratio:.2f} (goal: at most 3)")
PY
