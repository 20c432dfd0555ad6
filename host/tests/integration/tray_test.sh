#!/bin/bash
# The real program with our StatusNotifierWatcher on the bus: the item registers with its two menu
# items; closing the window hides it and the program lives on; the item's activation (a left
# click) and "نمایشِ سوروانل" bring it back, a right click does not; "خروج" with nothing unsent
# ends the program with code 0 within two seconds.
set -u
. "$(dirname "$0")/lib.sh"

fresh_home
export LOCALAPPDATA=$HOME/.local/share
enable_page_probe
start_watcher

"$HOST_BIN" >"$HOME/stdout.txt" 2>"$HOME/stderr.txt" &
pid=$!
wid=$(window_id "$TITLE" 20)
[ -n "$wid" ] || fail "no window titled \"$TITLE\""
wait_tray_item $pid 10 || fail "the tray item did not register: $(cat "$TRAY_RECORD")"
pass "the tray item registered: $(cat "$TRAY_RECORD")"

menu=$("$IT_TOOL" menu "$TRAY_RECORD") || fail "the tray menu cannot be read"
[ "$(printf '%s\n' "$menu" | cut -f2)" = "$(printf 'نمایشِ سوروانل\nخروج')" ] || fail "tray menu: $menu"
pass "menu: نمایشِ سوروانل, خروج"

"$IT_TOOL" close "$wid" || fail "cannot ask the window to close"
wait_window_state "$wid" IsUnMapped 5 || fail "closing did not hide the window"
sleep 1
kill -0 $pid 2>/dev/null || fail "closing the window ended the program"
pass "close hides the window, the program lives on"

"$IT_TOOL" context-menu "$TRAY_RECORD" || fail "ContextMenu failed"
sleep 0.5
wait_window_state "$wid" IsUnMapped 1 || fail "a right click showed the window"
"$IT_TOOL" activate "$TRAY_RECORD" || fail "Activate failed"
wait_window_state "$wid" IsViewable 5 || fail "activating the item did not show the window"
pass "activation shows the window, a right click does not"

"$IT_TOOL" close "$wid"
wait_window_state "$wid" IsUnMapped 5 || fail "the second close did not hide the window"
"$IT_TOOL" click "$TRAY_RECORD" "نمایشِ سوروانل" || fail "cannot choose نمایشِ سوروانل"
wait_window_state "$wid" IsViewable 5 || fail "نمایشِ سوروانل did not show the window"
pass "نمایشِ سوروانل shows the window"

# Quitting while hidden: nothing unsent, so the page confirms at once.
"$IT_TOOL" close "$wid"
wait_window_state "$wid" IsUnMapped 5 || fail "the third close did not hide the window"
wait_web_app
sleep 0.5
asked=$(now_ms)
"$IT_TOOL" click "$TRAY_RECORD" "خروج" || fail "cannot choose خروج"
wait_exit $pid 5
elapsed=$(($(now_ms) - asked))
[ "$EXIT_CODE" = 0 ] || fail "خروج: exit code $EXIT_CODE"
[ "$elapsed" -lt 2000 ] || fail "خروج with nothing unsent took $elapsed ms"
pass "خروج with nothing unsent: code 0 in $elapsed ms"
