#!/bin/bash
# The install step for the user: the desktop entry registers the "sorvanel" scheme, so that opening
# a sorvanel:// link, as a browser or the file manager would through GIO, starts the program with
# the link (the invitation page keeps it), and a second link reaches the running program.
set -u
. "$(dirname "$0")/lib.sh"
INSTALL=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/install-desktop-entry.sh
BUILD=${BUILD:-$(cd "$(dirname "$HOST_BIN")/.." && pwd)}
command -v gio >/dev/null || fail "gio (libglib2.0-bin) is not installed"

fresh_home
enable_page_probe
"$INSTALL" "$BUILD" >"$HOME/install.txt" 2>&1 || fail "install: $(cat "$HOME/install.txt")"
ENTRY=$HOME/.local/share/applications/sorvanel.desktop
[ -f "$ENTRY" ] || fail "no desktop entry at $ENTRY"
grep -qx "Exec=\"$HOME/.local/lib/sorvanel/sorvanel-launcher.sh\" %u" "$ENTRY" || fail "Exec: $(grep ^Exec= "$ENTRY")"
grep -qx 'MimeType=x-scheme-handler/sorvanel;' "$ENTRY" || fail "the entry does not claim the scheme"
[ "$(readlink "$HOME/.local/lib/sorvanel/sorvanel")" = "$HOST_BIN" ] || fail "the program link: $(ls -l "$HOME/.local/lib/sorvanel")"
if command -v xdg-mime >/dev/null; then
  [ "$(xdg-mime query default x-scheme-handler/sorvanel)" = sorvanel.desktop ] || fail "xdg-mime: $(xdg-mime query default x-scheme-handler/sorvanel)"
fi
pass "desktop entry installed: $(grep ^Exec= "$ENTRY")"

# The system's handler for the scheme, not our own script, starts the program.
gio open "sorvanel://join/Desk1234" 2>"$HOME/gio.txt" || fail "gio open: $(cat "$HOME/gio.txt")"
wid=$(window_id "$TITLE" 20)
[ -n "$wid" ] || fail "opening the link started no program"
pid=$(xdotool getwindowpid "$wid")
wait_web_app
wait_page "sessionStorage.getItem('qel_pending_invite') === '{\"token\":\"Desk1234\"}'" 10 ||
  fail "the link did not reach the invitation page: $(page_eval "sessionStorage.getItem('qel_pending_invite')")"
[ -n "$(find "$HOME/.local/share/Mirovast/Sorvanel/WebView2" -name '*.localstorage' 2>/dev/null)" ] ||
  fail "the launcher did not put the data under the user's data folder"
pass "a clicked link starts the program with it; the invitation page keeps it"

gio open "sorvanel://join/Desk5678" 2>>"$HOME/gio.txt" || fail "second gio open: $(cat "$HOME/gio.txt")"
wait_page "sessionStorage.getItem('qel_pending_invite') === '{\"token\":\"Desk5678\"}'" 10 ||
  fail "the second link did not reach the running program"
[ "$(xdotool search --name "^$TITLE\$" | wc -l)" = 1 ] || fail "a second window appeared"
pass "a second link reaches the running program"

tray_choose "$pid" "خروج"
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not quit"
pass "quit"
