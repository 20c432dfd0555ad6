#!/usr/bin/env bash
# Daily report of a busy day: 200 attendance rows, 100 work-log lines and 40 photos
# (1600×1200 JPEGs uploaded through presign + PUT, all marked for the report, half of them
# attached to work lines), pushed through sync to the real server over HTTP. Then the
# report is compiled and exported as PDF and XLSX, RUNS times each, and the times printed
# (median, fastest, slowest) with the size of each file.
# Run by hand: bash bench/daily-report.sh
# Settings: RUNS (default 5), SERVER_BIN (a server binary to measure instead of the
# Release build made here).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${RUNS:-5}"
build="$root/build/bench-release"

for tool in curl python3 convert; do
  command -v "$tool" >/dev/null || { echo "daily-report bench needs $tool (scripts/setup.sh installs it)"; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANEL_TESTS=OFF >/dev/null
server_bin="${SERVER_BIN:-$build/server/sorvanel-server}"
[ -n "${SERVER_BIN:-}" ] || ninja -C "$build" sorvanel-server >/dev/null

work="$(mktemp -d)"
. "$root/bench/server-lib.sh"
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_server

sign_in 09120000002
auth=(-H "Authorization: Bearer $token")
project="$(curl -sf -X POST "${auth[@]}" -H 'Content-Type: application/json' \
  -d '{"name":"برج مسکونی بنچمارک"}' "$base/api/v1/projects" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')"
api="$base/api/v1/projects/$project"
curl -sf -X PATCH "${auth[@]}" -H 'Content-Type: application/json' \
  -d '{"client_name":"شرکت عمران پارس","manager_name":"مهندس رضایی","contract_no":"ق-۱۴۰۳/۲۷","work_hours":"۷:۳۰ صبح الی ۱۷ عصر"}' \
  "$base/api/v1/projects/$project" >/dev/null

# The site's day (Asia/Tehran, UTC+03:30), so the report is not locked.
day="$(date -u -d "@$(($(date +%s) + 12600))" +%F)"

# Eight different photos, each uploaded five times as its own object.
mkdir -p "$work/photos"
for i in $(seq 0 7); do
  convert -seed "$((i + 1))" -size 1600x1200 plasma:fractal -blur 0x1 -quality 80 "$work/photos/$i.jpg"
done
: >"$work/keys"
for n in $(seq 0 39); do
  file="$work/photos/$((n % 8)).jpg"
  size="$(stat -c %s "$file")"
  presign="$(curl -sf -X POST "${auth[@]}" "$api/photos/presign?content_type=image/jpeg&size=$size")"
  url="$(python3 -c 'import json,sys; print(json.load(sys.stdin)["url"])' <<<"$presign")"
  key="$(python3 -c 'import json,sys; print(json.load(sys.stdin)["key"])' <<<"$presign")"
  curl -sf -X PUT -H 'Content-Type: image/jpeg' --data-binary "@$file" "$url" >/dev/null
  echo "$key" >>"$work/keys"
done

# One push with the day's records, as a device sends them.
python3 - "$work" "$day" <<'PY' >"$work/push.json"
import json, sys, uuid
work, day = sys.argv[1], sys.argv[2]
keys = open(f"{work}/keys").read().split()
roles = ["مدیر پروژه", "سرپرست کارگاه", "بنا درجه یک", "بنا درجه دو", "بنا درجه سه", "کارگر ماهر",
         "کارگر ساده", "نگهبان شب", "جوشکار", ""]
changes = []
for n in range(200):
    changes.append({"entity": "attendance", "id": str(uuid.uuid4()), "op": "upsert", "client_rev": 1,
                    "fields": {"worker_name": f"کارگر شمارهٔ {n + 1}", "contractor": "پیمانکار سازه",
                               "role": roles[n % len(roles)], "present": n % 9 != 0, "hours": 8 + n % 3 * 0.5,
                               "overtime": n % 4, "shift": "روز", "occurred_on": day}})
lines = []
for n in range(100):
    line = str(uuid.uuid4())
    lines.append(line)
    changes.append({"entity": "work_log", "id": line, "op": "upsert", "client_rev": 1,
                    "fields": {"location": f"طبقه {n % 12 + 1} — محور {'ABCD'[n % 4]}",
                               "description": "آرماتوربندی سقف و بستن فاصله‌نگهدارها، قالب‌بندی ستون‌ها و "
                                              f"آماده‌سازی برای بتن‌ریزی، ردیف {n + 1}",
                               "occurred_on": day}})
for n, key in enumerate(keys):
    changes.append({"entity": "photo", "id": str(uuid.uuid4()), "op": "upsert", "client_rev": 1,
                    "fields": {"media_key": key, "description": f"تصویر شمارهٔ {n + 1} از کارگاه",
                               "stage": "اسکلت", "taken_at": f"{day}T12:00:00.000Z",
                               "work_log_id": lines[n] if n % 2 == 0 else None, "in_report": True}})
json.dump({"changes": changes}, sys.stdout, ensure_ascii=False)
PY
curl -sf -X POST "${auth[@]}" -H 'Content-Type: application/json' --data-binary "@$work/push.json" \
  "$api/sync/push" | python3 -c '
import json, sys
r = json.load(sys.stdin)["results"]
bad = [x for x in r if x.get("status") != "created"]
if bad: sys.exit(f"push refused {len(bad)} of {len(r)} records: {bad[0]}")'

# Each call timed by curl from the request to the last byte of the answer.
timed() {  # method url out-file
  curl -sf -o "$3" -w '%{time_total}\n' -X "$1" "${auth[@]}" "$2"
}
: >"$work/compile.t"
: >"$work/pdf.t"
: >"$work/xlsx.t"
for _ in $(seq "$runs"); do
  timed POST "$api/daily-reports/$day/compile" "$work/compile.json" >>"$work/compile.t"
  timed GET "$api/daily-reports/$day/pdf" "$work/report.pdf" >>"$work/pdf.t"
  timed GET "$api/daily-reports/$day/xlsx" "$work/report.xlsx" >>"$work/xlsx.t"
done

pages="?"
images="?"
if command -v pdfinfo >/dev/null; then
  pages="$(pdfinfo "$work/report.pdf" | awk '/^Pages:/ {print $2}')"
  images="$(pdfimages -list "$work/report.pdf" | awk 'NR > 2 {print $11}' | sort -u | wc -l)"
fi
python3 - "$work" "$runs" "$pages" "$images" <<'PY'
import json, os, statistics, sys
w, runs, pages, images = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
s = json.load(open(f"{w}/compile.json")).get("summary", {})
att, ph = s.get("attendance", {}), s.get("photos", {})
print(f"busy day: {att.get('present_count')} present of 200 attendance rows, 100 work-log lines, "
      f"{ph.get('count')} photos in the report; {runs} runs each")
print(f"{'':10}{'median':>10}{'fastest':>10}{'slowest':>10}{'size':>12}")
for name, out in (("compile", None), ("PDF", "report.pdf"), ("XLSX", "report.xlsx")):
    t = [float(x) * 1000 for x in open(f"{w}/{name.lower()}.t").read().split()]
    size = f"{os.path.getsize(f'{w}/{out}') / 1024:>10.0f}KB" if out else f"{'—':>12}"
    print(f"{name:10}{statistics.median(t):>8.0f}ms{min(t):>8.0f}ms{max(t):>8.0f}ms{size}")
print(f"PDF: {pages} pages, {images} embedded photos")
PY
