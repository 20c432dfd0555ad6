#!/bin/bash
# The host's integration tests: the real program, each test under its own virtual X server and
# private session bus, with a time limit. Logs and screenshots go to <build>/host/integration.
# Usage: host/tests/integration/run.sh [build folder [test name...]]   (default: <repository>/build, all)
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd) || exit 1
export HOST_BIN=$build/host/sorvanel
export PROBE_BIN=$build/host/sorvanel-probe
export OUT=$build/host/integration
export IT_TOOL=$build/host/sorvanel-it-tool
export UPDATE_BIN=$build/host/sorvanel-update-test
export UPDATE_KEY_BIN=$build/host/sorvanel-update-key
export UPDATE_DIR=$build/host/update-test
export BUILD=$build
mkdir -p "$OUT"

for program in "$HOST_BIN" "$PROBE_BIN" "$IT_TOOL"; do
  [ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }
done
for tool in xvfb-run xauth dbus-run-session xdotool xwininfo xprop import convert gdbus node; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

shift $(($# > 0 ? 1 : 0))
failed=0
for test in "$here"/*_test.sh; do
  name=$(basename "$test" .sh)
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  if timeout 240 dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" bash "$test" >"$OUT/$name.log" 2>&1; then
    echo "PASS $name"
  else
    echo "FAIL $name (log: $OUT/$name.log)"
    grep -v "dbus-daemon" "$OUT/$name.log" | tail -20
    failed=1
  fi
done
exit $failed
