#!/bin/bash
# The probe page inside the real program: IndexedDB and local storage survive a restart and live
# under the data folder only; the page's origin is the secure internal one; a cold-start link is
# taken once; refused commands and paths outside the scope fail on the page; with no notification
# service on the bus every notification step is a refusal, not a crash; the report is written
# through the bridge under Documents/سوروانل.
set -u
. "$(dirname "$0")/lib.sh"

[ -x "$PROBE_BIN" ] || fail "PROBE_BIN names no program: $PROBE_BIN"

fresh_home
export LOCALAPPDATA=$HOME/.local/share
DATA=$LOCALAPPDATA/Mirovast/Sorvanel/WebView2
REPORT="$HOME/Documents/سوروانل/probe/report.txt"

expect_line() {
  grep -qxF "$1" "$REPORT" || fail "report lacks \"$1\": $(cat "$REPORT")"
}

for run in 1 2; do
  rm -f "$REPORT"
  if [ $run = 1 ]; then set -- "sorvanel://join/ABC123"; else set --; fi
  "$PROBE_BIN" "$@" 2>"$HOME/stderr-$run.txt" &
  wait_exit $! 30
  code=$EXIT_CODE
  [ "$code" = 0 ] || fail "run $run: exit code $code"
  [ -f "$REPORT" ] || fail "run $run: the page wrote no report"
  expect_line "runs=$run"
  expect_line "secure=true"
  expect_line "origin=app://localhost"
  if [ $run = 1 ]; then expect_line "link=sorvanel://join/ABC123"; else expect_line "link=null"; fi
  expect_line "window.set_title =refused"
  expect_line "fs.read_file سوروانل/probe/report.txt=refused"
  expect_line "fs.write_file outside.txt=refused"
  expect_line "fs.write_file سوروانل/../outside.txt=refused"
  expect_line "opener.open_url file:///etc/passwd=refused"
  expect_line "notification.is_permission_granted=false"
  expect_line "notification.request_permission=denied"
  expect_line "notification.notify=refused"
  pass "run $run: page report as expected"
done

[ ! -e "$HOME/Documents/outside.txt" ] || fail "a file was written outside Documents/سوروانل"
databases=$(find "$HOME" -name 'IndexedDB.sqlite3')
[ -n "$databases" ] || fail "no IndexedDB database anywhere under HOME"
for db in $databases; do
  case "$db" in
    "$DATA"/*) ;;
    *) fail "IndexedDB outside the data folder: $db" ;;
  esac
done
pass "IndexedDB lives under $DATA: ${databases#"$DATA"/}"
