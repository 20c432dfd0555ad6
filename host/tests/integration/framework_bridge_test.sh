#!/bin/bash
# The framework's Linux backend through its probe: what the page sees of the bridge (isolated
# world, token, refusals, events both ways, served types), the tray on the session bus, and a
# close that only hides the window.
set -u
. "$(dirname "$0")/lib.sh"

PROBE=${FRAMEWORK_PROBE_BIN:-$(dirname "$HOST_BIN")/sorvanel-framework-probe}
[ -x "$PROBE" ] || fail "not built: $PROBE"

fresh_home
"$PROBE" "$HOME/profile" >"$HOME/out.txt" 2>"$HOME/err.txt" &
pid=$!

for _ in $(seq 200); do
  grep -q '^REPORT ' "$HOME/out.txt" && break
  sleep 0.1
done
report=$(sed -n 's/^REPORT //p' "$HOME/out.txt")
[ -n "$report" ] || fail "the page sent no report; stderr: $(tail -5 "$HOME/err.txt")"

REPORT=$report node -e '
const r = JSON.parse(process.env.REPORT);
const want = {
  early: "object",                      // there before the first page script
  raw: "undefined",                     // the page never sees the message handler
  frozen: true,
  frame: { host: "undefined", raw: "undefined" },  // a frame not of our origin gets nothing
  echo: { ok: { text: "سلام ۱۲۳" } },
  refused: { err: "command not allowed: window.set_title" },
  unknown: { err: "unknown command: nothing.here" },
  size: { ok: { width: 1000, height: 700 } },
  contentType: "application/json",
  data: { ok: true },
  pong: { answer: "پاسخ" },
  unlisten: "function",
  secure: true,
  origin: "app://localhost",
};
const sorted = (v) => v && typeof v === "object" ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v;
const same = (a, b) => JSON.stringify(sorted(a)) === JSON.stringify(sorted(b));
const bad = Object.keys(want).filter((k) => !same(r[k], want[k]));
if (bad.length) { console.error(bad.map((k) => k + ": " + JSON.stringify(r[k])).join("\n")); process.exit(1); }
' || fail "the page saw: $report"
grep -qx 'PING {"n":1} from main' "$HOME/out.txt" || fail "the page's event did not reach the listener"
pass "bridge: isolated, checked, events both ways, served types"

name=""
for _ in $(seq 50); do
  name=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-$pid-[0-9]*" | head -1)
  [ -n "$name" ] && break
  sleep 0.1
done
[ -n "$name" ] || fail "no tray item on the session bus"
props=$(gdbus call --session --dest "$name" --object-path /StatusNotifierItem \
  --method org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem)
for want in "'Id': <'probe-tray'>" "'ItemIsMenu': <false>" "'Menu': <objectpath '/MenuBar'>" \
  "'ToolTip': <('', @a(iiay) [], 'پروب', '')>" "(16, 16, [byte 0x44, 0x11, 0x22, 0x33, 0xc0"; do
  printf '%s' "$props" | grep -qF "$want" || fail "tray property $want missing in $props"
done
pass "tray item $name with its icon, tooltip and menu"

wid=$(window_id "پروب" 10)
[ -n "$wid" ] || fail "no probe window"
xwininfo -id "$wid" | grep -q IsViewable || fail "the window is not shown"
kill -USR1 $pid
for _ in $(seq 30); do
  xwininfo -id "$wid" | grep -q IsUnMapped && break
  sleep 0.1
done
xwininfo -id "$wid" | grep -q IsUnMapped || fail "closing did not hide the window"
kill -0 $pid || fail "closing ended the program"
grep -qx 'CLOSE hidden' "$HOME/out.txt" || fail "the close handler did not run"
pass "close hides the window, the program stays"

item() { gdbus call --session --dest "$name" --object-path /StatusNotifierItem --method "org.kde.StatusNotifierItem.$1" 12 34 >/dev/null; }
item ContextMenu
sleep 0.5
grep -qx 'TRAY right up' "$HOME/out.txt" || fail "no right click"
xwininfo -id "$wid" | grep -q IsUnMapped || fail "a right click showed the window"
item Activate
for _ in $(seq 30); do
  xwininfo -id "$wid" | grep -q IsViewable && break
  sleep 0.1
done
xwininfo -id "$wid" | grep -q IsViewable || fail "a left click did not show the window"
[ "$(grep -c '^TRAY left' "$HOME/out.txt")" = 2 ] || fail "a left click is a press and a release: $(grep TRAY "$HOME/out.txt")"
pass "left click shows the window, right click does not"

tray_choose $pid "خروج"
wait_exit $pid 10
[ "$EXIT_CODE" = 0 ] || fail "quit from the tray: exit code $EXIT_CODE"
grep -qx 'MENU quit' "$HOME/out.txt" || fail "the menu choice did not arrive"
[ -s "$HOME/.config/framework-probe/.window-state.json" ] || fail "no window state"
unexpected=$(ls -A "$HOME" | grep -vxE 'profile|run|out.txt|err.txt|\.config' || true)
[ -z "$unexpected" ] || fail "written outside the profile: $unexpected"
pass "quit from the tray menu: code 0; nothing written beside the profile and the window state"
