#!/bin/bash
# The launcher that the desktop entry runs: LOCALAPPDATA becomes the user's XDG data folder when
# it is unset, and is left alone when set, even blank.
set -u
. "$(dirname "$0")/lib.sh"
LAUNCHER=$(cd "$(dirname "$0")/../../resources" && pwd)/sorvanel-launcher.sh
[ -x "$PROBE_BIN" ] || fail "PROBE_BIN names no program: $PROBE_BIN"

# An installed layout: the launcher with the program beside it (here the probe page's build).
install_launcher() {
  mkdir -p "$HOME/bin"
  cp "$LAUNCHER" "$HOME/bin/"
  ln -s "$PROBE_BIN" "$HOME/bin/sorvanel"
}

expect_data_under() {
  local where=$1
  "$HOME/bin/sorvanel-launcher.sh" 2>"$HOME/stderr.txt" &
  wait_exit $! 30
  [ "$EXIT_CODE" = 0 ] || fail "exit code $EXIT_CODE: $(cat "$HOME/stderr.txt")"
  [ -n "$(find "$where/Mirovast/Sorvanel/WebView2" -name IndexedDB.sqlite3 2>/dev/null)" ] ||
    fail "no web view data under $where"
}

fresh_home
install_launcher
expect_data_under "$HOME/.local/share"
pass "unset: under ~/.local/share"

fresh_home
install_launcher
export XDG_DATA_HOME=$HOME/xdg-data
expect_data_under "$HOME/xdg-data"
unset XDG_DATA_HOME
pass "unset, XDG_DATA_HOME set: under it"

fresh_home
install_launcher
export LOCALAPPDATA=$HOME/chosen
expect_data_under "$HOME/chosen"
pass "set: left as it is"

fresh_home
install_launcher
export LOCALAPPDATA=""
"$HOME/bin/sorvanel-launcher.sh" 2>/dev/null &
pid=$!
wid=$(window_id "$ERROR_TITLE" 20)
[ -n "$wid" ] || fail "set but blank: no message box"
xdotool search --name "^$ERROR_TITLE\$" windowfocus --sync key Return
wait_exit $pid 10
[ "$EXIT_CODE" = 1 ] || fail "set but blank: exit code $EXIT_CODE"
pass "set but blank: left blank, the host refuses it"
