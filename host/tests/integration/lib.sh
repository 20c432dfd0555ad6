# Shared by the host's integration tests. run.sh starts every test under its own X server and
# session bus; each test makes a fresh HOME per start it checks.

HOST_BIN=${HOST_BIN:?HOST_BIN names the built host}
PROBE_BIN=${PROBE_BIN:-}
OUT=${OUT:-/tmp}
TITLE="سوروانل"
ERROR_TITLE="سوروانل — خطا"

fail() {
  echo "FAIL: $*" >&2
  # What the program said, when the test kept it.
  if [ -s "${HOME:-}/stderr.txt" ]; then
    echo "--- the program's last error output:" >&2
    tail -15 "$HOME/stderr.txt" >&2
  fi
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
  # GTK's accessibility bridge is off: no test uses it, and its start-up calls on the private
  # bus only add waiting.
  export NO_AT_BRIDGE=1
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

IT_TOOL=${IT_TOOL:-$(dirname "$HOST_BIN")/sorvanel-it-tool}
PAGE_EVAL=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/page_eval.mjs

# A loopback TCP port nobody listens on now.
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close() })'
}

# Lets page_eval reach the pages of programs started after this, on a fresh port.
enable_page_probe() {
  INSPECTOR_PORT=$(free_port)
  export WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$INSPECTOR_PORT
}

# The value of the JavaScript expression $1 in the running program's page, as text.
page_eval() {
  node --no-warnings --experimental-websocket "$PAGE_EVAL" "$INSPECTOR_PORT" "$1" "${2:-10}"
}

# Waits up to $2 seconds until the expression $1 is true in the page.
wait_page() {
  local tenths=$(($2 * 10))
  while [ "$tenths" -gt 0 ]; do
    [ "$(page_eval "$1" 5 2>/dev/null)" = true ] && return 0
    sleep 0.2
    tenths=$((tenths - 2))
  done
  return 1
}

# The page text contains $1 (a fixed string).
page_has_text() {
  wait_page "document.body.innerText.includes($(node -e 'console.log(JSON.stringify(process.argv[1]))' "$1"))" "${2:-10}"
}

# Clicks the page's button labelled exactly $1, just after answering (a click may end the program).
page_click() {
  local label
  label=$(node -e 'console.log(JSON.stringify(process.argv[1]))' "$1")
  [ "$(page_eval "(() => { const b = [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === $label); if (!b) return false; setTimeout(() => b.click(), 50); return true })()")" = true ] ||
    fail "no button \"$1\" in the page"
}

# The web app has mounted (the sign-in page of a fresh profile).
wait_web_app() {
  wait_page "location.hash === '#/login' && document.body.innerText.length > 20" "${1:-30}" ||
    fail "the web app did not come up: $(page_eval 'location.href' 2>&1)"
}

# Starts our StatusNotifierWatcher on the session bus; the items that register go to $TRAY_RECORD.
start_watcher() {
  TRAY_RECORD=$HOME/tray-items.txt
  : >"$TRAY_RECORD"
  "$IT_TOOL" watch "$TRAY_RECORD" >"$HOME/watcher.txt" 2>&1 &
  local i
  for i in $(seq 50); do
    grep -q '^watching$' "$HOME/watcher.txt" && return 0
    sleep 0.1
  done
  fail "the watcher did not start: $(cat "$HOME/watcher.txt")"
}

# Waits up to $2 seconds until the item of process $1 has registered with the watcher.
wait_tray_item() {
  local tenths=$(($2 * 10))
  while [ "$tenths" -gt 0 ]; do
    grep -q "^org.kde.StatusNotifierItem-$1-" "$TRAY_RECORD" && return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}

# Waits up to $3 seconds until xwininfo says $2 (IsViewable, IsUnMapped) of window $1.
wait_window_state() {
  local tenths=$(($3 * 10))
  while [ "$tenths" -gt 0 ]; do
    xwininfo -id "$1" 2>/dev/null | grep -q "Map State: $2" && return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}

# Milliseconds since the epoch.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
