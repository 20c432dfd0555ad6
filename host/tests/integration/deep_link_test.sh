#!/bin/bash
# Invitation links with the real web app, nobody signed in: a cold start with a link opens the
# invitation page, which keeps the invitation for after the sign-in and shows the sign-in page;
# a second start with a link brings the hidden window back, hands the link over and ends with
# code 0; one without a link only brings the window back; a capitalised scheme is ignored.
set -u
. "$(dirname "$0")/lib.sh"

PENDING="sessionStorage.getItem('qel_pending_invite')"

fresh_home
export LOCALAPPDATA=$HOME/.local/share
enable_page_probe

"$HOST_BIN" "sorvanel://join/ABC123" >"$HOME/stdout.txt" 2>"$HOME/stderr.txt" &
pid=$!
wid=$(window_id "$TITLE" 20)
[ -n "$wid" ] || fail "no window titled \"$TITLE\""
wait_web_app
wait_page "$PENDING === '{\"token\":\"ABC123\"}'" 10 || fail "cold start: the invitation was not kept: $(page_eval "$PENDING")"
pass "cold start with sorvanel://join/ABC123: the invitation page kept it, the sign-in page shows"

# A second start with a link, while the window is hidden in the tray.
"$IT_TOOL" close "$wid"
wait_window_state "$wid" IsUnMapped 5 || fail "closing did not hide the window"
code=0
timeout 5 "$HOST_BIN" "--some-flag" "sorvanel://join/Warm3456" "sorvanel://join/Other789" || code=$?
[ "$code" = 0 ] || fail "second start with a link: exit code $code"
wait_window_state "$wid" IsViewable 5 || fail "the second start did not bring the window back"
wait_page "$PENDING === '{\"token\":\"Warm3456\"}'" 10 || fail "the forwarded link did not reach the page: $(page_eval "$PENDING")"
wait_page "location.hash === '#/login'" 5 || fail "the page is at $(page_eval 'location.hash')"
pass "second start with a link: code 0, window shown, the first link reached the invitation page in its case"

page_eval "sessionStorage.removeItem('qel_pending_invite')" >/dev/null
"$IT_TOOL" close "$wid"
wait_window_state "$wid" IsUnMapped 5 || fail "closing did not hide the window"
code=0
timeout 5 "$HOST_BIN" || code=$?
[ "$code" = 0 ] || fail "second start without a link: exit code $code"
wait_window_state "$wid" IsViewable 5 || fail "a second start without a link did not bring the window back"
sleep 1
[ "$(page_eval "$PENDING")" = null ] || fail "a second start without a link changed the invitation: $(page_eval "$PENDING")"
pass "second start without a link: code 0, window shown, nothing else"

tray_choose $pid "خروج"
wait_exit $pid 10
[ "$EXIT_CODE" = 0 ] || fail "quit: exit code $EXIT_CODE"

# The scheme is compared byte for byte.
fresh_home
export LOCALAPPDATA=$HOME/.local/share
"$HOST_BIN" "SORVANEL://join/ABC123" >"$HOME/stdout.txt" 2>"$HOME/stderr.txt" &
pid=$!
wait_web_app
sleep 1.5
[ "$(page_eval "$PENDING")" = null ] || fail "a capitalised scheme was followed: $(page_eval "$PENDING")"
tray_choose $pid "خروج"
wait_exit $pid 10
[ "$EXIT_CODE" = 0 ] || fail "quit: exit code $EXIT_CODE"
pass "SORVANEL://join/ABC123 is not followed"
