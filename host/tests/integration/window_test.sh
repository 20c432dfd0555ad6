#!/bin/bash
# The real program with the embedded web app: the window, the page rendered, the data folder, a
# second start handing over, the tray's quit and the window state kept for the next run.
set -u
. "$(dirname "$0")/lib.sh"

fresh_home
export LOCALAPPDATA=$HOME/.local/share
DATA=$LOCALAPPDATA/Mirovast/Sorvanel/WebView2

"$HOST_BIN" >"$HOME/stdout.txt" 2>"$HOME/stderr.txt" &
pid=$!
wid=$(window_id "$TITLE" 20)
[ -n "$wid" ] || fail "no window titled \"$TITLE\""
info=$(xwininfo -id "$wid")
echo "$info" | grep -q "Width: 1280" || fail "window width: $(echo "$info" | grep Width)"
echo "$info" | grep -q "Height: 800" || fail "window height: $(echo "$info" | grep Height)"
echo "$info" | grep -q "IsViewable" || fail "the window is not shown"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 1024 by 640" || fail "minimum size: $(xprop -id "$wid" WM_NORMAL_HINTS)"
pass "window \"$TITLE\" 1280x800, minimum 1024x640"

# The page renders: give it a moment, then the picture must be more than a blank surface.
sleep 4
import -window root "$OUT/window.png"
colours=$(convert "$OUT/window.png" -crop 1280x800+0+0 -format %k info:)
[ "$colours" -gt 100 ] || fail "the window shows $colours colours: the web app did not render ($OUT/window.png)"
pass "web app rendered ($colours colours, $OUT/window.png)"

[ -d "$DATA" ] || fail "no data folder $DATA"
[ "$(ls -A "$LOCALAPPDATA/Mirovast/Sorvanel")" = WebView2 ] || fail "something beside WebView2: $(ls -A "$LOCALAPPDATA/Mirovast/Sorvanel")"
[ -n "$(find "$DATA" -name 'app_localhost_0.localstorage')" ] || fail "the page's storage is not in $DATA"
pass "the web view keeps its data under $DATA"

# A second start hands over and ends with code 0 within a second, before making any folder or
# window; the first keeps running.
start=$(date +%s%N)
code=0
LOCALAPPDATA=$HOME/second-start timeout 5 "$HOST_BIN" "sorvanel://join/ABC123" || code=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$code" = 0 ] || fail "second start: exit code $code"
[ "$elapsed" -lt 1000 ] || fail "second start took $elapsed ms"
kill -0 $pid 2>/dev/null || fail "the first instance ended"
[ "$(xdotool search --name "^$TITLE\$" | wc -l)" = 1 ] || fail "a second window appeared"
[ ! -e "$HOME/second-start" ] || fail "the second start made its data folder"
pass "second start: code 0 in $elapsed ms"

# The tray's quit: the page gets its question; without an answer the watchdog ends the run.
tray_choose $pid "خروج"
wait_exit $pid 15
code=$EXIT_CODE
[ "$code" = 0 ] || fail "tray quit: exit code $code"
[ -s "$HOME/.config/sorvanel/.window-state.json" ] || fail "no window state saved"
grep -q '"width": 1280' "$HOME/.config/sorvanel/.window-state.json" || fail "window state: $(cat "$HOME/.config/sorvanel/.window-state.json")"
pass "tray quit: code 0, window state saved"

# The next start uses the same profile.
"$HOST_BIN" 2>>"$HOME/stderr.txt" &
pid=$!
wid=$(window_id "$TITLE" 30)
[ -n "$wid" ] || fail "no window on the second run (the program $(kill -0 $pid 2>/dev/null && echo runs || echo ended))"
xwininfo -id "$wid" | grep -q "Width: 1280" || fail "restored width"
kill $pid
wait $pid 2>/dev/null
pass "second run opens the window again"
