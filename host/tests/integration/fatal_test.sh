#!/bin/bash
# Fatal start-up errors of the real program: the message box and exit code 1 for an unusable
# LOCALAPPDATA, exit code 101 with the line on stderr when there is no display.
set -u
. "$(dirname "$0")/lib.sh"

# Starts the host with LOCALAPPDATA as given ("unset" for none), dismisses the box from the X
# server and expects exit code 1.
expect_fatal_box() {
  local case=$1 pid wid code
  if [ "$case" = unset ]; then unset LOCALAPPDATA; else export LOCALAPPDATA=$2; fi
  "$HOST_BIN" 2>"$HOME/stderr.txt" &
  pid=$!
  wid=$(window_id "$ERROR_TITLE" 20)
  [ -n "$wid" ] || { kill -9 $pid; fail "$case: no message box \"$ERROR_TITLE\""; }
  xwininfo -id "$wid" | grep -q "IsViewable" || fail "$case: the message box is not shown"
  sleep 0.5
  import -window root "$OUT/fatal-$case.png"
  xdotool search --name "^$ERROR_TITLE\$" windowfocus --sync key Return
  wait_exit $pid 10
  code=$EXIT_CODE
  [ "$code" = 1 ] || fail "$case: exit code $code, not 1"
  [ -z "$(find "$HOME" -name Mirovast)" ] || fail "$case: a data folder was made"
  window_id "$TITLE" 1 | grep -q . && fail "$case: the main window was opened"
  pass "$case: message box, exit code 1"
}

fresh_home
expect_fatal_box unset

fresh_home
expect_fatal_box blank "   "

fresh_home
printf x >"$HOME/a-file"
expect_fatal_box under-a-file "$HOME/a-file"

fresh_home
mkdir -p "$HOME/ro"
chmod 500 "$HOME/ro"
if [ "$(id -u)" != 0 ]; then
  expect_fatal_box read-only "$HOME/ro"
fi

# No display: the application cannot run; no dialog, code 101, the reason on stderr.
fresh_home
export LOCALAPPDATA=$HOME/data
code=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$HOST_BIN" 2>"$HOME/stderr.txt" || code=$?
[ "$code" = 101 ] || fail "no display: exit code $code, not 101"
grep -q "^اجرای برنامه ناموفق بود: " "$HOME/stderr.txt" || fail "no display: stderr lacks the failure line: $(cat "$HOME/stderr.txt")"
[ ! -e "$HOME/data" ] || fail "no display: a data folder was made"
pass "no display: exit code 101, stderr: $(grep "اجرای برنامه" "$HOME/stderr.txt")"
