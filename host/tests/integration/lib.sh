# Shared by the host's integration tests. run.sh starts every test under its own X server and
# session bus; each test makes a fresh HOME per start it checks.

HOST_BIN=${HOST_BIN:?HOST_BIN names the built host}
PROBE_BIN=${PROBE_BIN:-}
OUT=${OUT:-/tmp}
TITLE="سوروانل"
ERROR_TITLE="سوروانل — خطا"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

pass() { echo "ok: $*"; }

HOMES=()
# Whatever a failed check leaves running or written goes when the test ends.
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "${HOMES[@]}"' EXIT

# A new HOME, runtime folder and nothing else of the caller's environment that the host reads.
fresh_home() {
  HOME=$(mktemp -d /tmp/sorvanel-it-XXXXXX)
  HOMES+=("$HOME")
  export HOME
  export XDG_RUNTIME_DIR=$HOME/run
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME LOCALAPPDATA
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
}

# Waits for the host process $1 (a child of this shell) to end: EXIT_CODE is its exit code, or
# "timeout" (and the process killed) after $2 seconds.
wait_exit() {
  local pid=$1 tenths=$(($2 * 10))
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$tenths" -le 0 ]; then
      kill -9 "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      EXIT_CODE=timeout
      return
    fi
    sleep 0.1
    tenths=$((tenths - 1))
  done
  wait "$pid"
  EXIT_CODE=$?
}

# The X window id of the window titled exactly $1, waiting up to $2 seconds.
window_id() {
  timeout "$2" xdotool search --sync --name "^$1\$" 2>/dev/null | head -1
}

# Chooses the tray menu item labelled $2 of the host process $1, over the session bus.
tray_choose() {
  local pid=$1 label=$2 name="" layout id i
  for i in $(seq 50); do
    name=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-$pid-[0-9]*" | head -1)
    [ -n "$name" ] && break
    sleep 0.1
  done
  [ -n "$name" ] || fail "the tray item of $pid is not on the session bus"
  layout=$(gdbus call --session --dest "$name" --object-path /MenuBar \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
  id=$(printf '%s' "$layout" | grep -o "<([0-9]*, {'label': <'$label'>" | grep -o '[0-9]*' | head -1)
  [ -n "$id" ] || fail "no tray menu item \"$label\" in $layout"
  gdbus call --session --dest "$name" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<"">' 0 >/dev/null
}
