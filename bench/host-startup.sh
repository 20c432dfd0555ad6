#!/usr/bin/env bash
# Desktop host start-up and memory, next to a bare WebKitGTK window loading the same page (the
# floor on this machine), under a private session bus and a virtual X server.
#   exec -> first contentful paint: the shell's clock just before exec, against the page's
#     performance.timeOrigin plus its first-contentful-paint entry, which both programs print
#     on the console (the host with FW_WEB_CONSOLE=1; WebKit writes it to stderr). The page's
#     clock has whole milliseconds.
#   memory: RSS and PSS from /proc/<pid>/smaps_rollup of the program and every process under it
#     (WebKitWebProcess, WebKitNetworkProcess), SETTLE seconds after the paint.
# The host measured is build/bench/sorvanel-bench-host: host/src/main.cpp built with the host's
# code, framework and packer exactly as shipped (Release), over a table packed from a copy of
# web/dist whose index.html carries a small paint report (bench/host/fcp-report.html); the bare
# window (bench/bare_webview.cpp) serves that same copy from disk under the same app:// origin.
# Every start gets a fresh HOME, runtime and data folder. Prints every run, the medians and the
# ratios host/bare. Run by hand: bash bench/host-startup.sh
# Settings: RUNS (default 5; one more warm-up start of each goes first and is not counted),
# SETTLE (seconds, default 3), TIMEOUT (seconds to wait for a paint, default 30), DMABUF=1 keeps
# WebKit's DMA-BUF renderer (off by default, as in the integration tests).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
runs="${RUNS:-5}"
settle="${SETTLE:-3}"
timeout_s="${TIMEOUT:-30}"

if [ -z "${HOST_STARTUP_INNER:-}" ]; then
  for tool in xvfb-run xauth dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
  done
  log="$(mktemp)"
  trap 'rm -f "$log"' EXIT
  if ! { cmake -S "$root/bench/host" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
         ninja -C "$build" sorvanel-bench-host bare-webview asset-lookup; } >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "build failed" >&2
    exit 1
  fi
  export HOST_STARTUP_INNER=1
  dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" bash "${BASH_SOURCE[0]}" \
    2> >(grep -v -e dbus-daemon -e SpiRegistry >&2) | grep -v SpiRegistry
  exit
fi

host_bin="$build/sorvanel-bench-host"
bare_bin="$build/bare-webview"
page="$build/fcp-dist"
work="$(mktemp -d /tmp/sorvanel-bench-XXXXXX)"
current=""  # the program of the start under way
cleanup() {
  [ -n "$current" ] && kill -9 "$current" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ "${DMABUF:-}" = 1 ]; then
  renderer="WebKit's default renderer"
else
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  renderer="WEBKIT_DISABLE_DMABUF_RENDERER=1"
fi
# One screen of each side, to show that both painted the same page.
shots=""
command -v import >/dev/null && command -v compare >/dev/null && shots=1
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME LOCALAPPDATA FW_WEB_CONSOLE

# The process $1 and every process under it, one pid a line.
tree() {
  local all=("$1") parents=() p stat i
  for p in /proc/[0-9]*; do
    read -r stat <"$p/stat" 2>/dev/null || continue
    stat="${stat##*) }"          # after the command name, which may hold spaces
    stat="${stat#* }"            # after the state
    parents+=("${p#/proc/} ${stat%% *}")
  done
  for ((i = 0; i < ${#all[@]}; i++)); do
    for p in "${parents[@]}"; do
      [ "${p#* }" = "${all[$i]}" ] && all+=("${p%% *}")
    done
  done
  printf '%s\n' "${all[@]}"
}

# "<rss> <pss> <processes> <web rss> <network rss> <program rss>" in kB over the pids on stdin,
# the program's own first.
memory() {
  local rss=0 pss=0 web=0 net=0 own="" count=0 p r s comm
  while read -r p; do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    r="$(awk '$1 == "Rss:" { print $2 }' "/proc/$p/smaps_rollup")"
    s="$(awk '$1 == "Pss:" { print $2 }' "/proc/$p/smaps_rollup")"
    [ -n "$r" ] || continue
    comm="$(cat "/proc/$p/comm" 2>/dev/null)"
    rss=$((rss + r)); pss=$((pss + s)); count=$((count + 1))
    [ -n "$own" ] || own=$r
    case "$comm" in
      WebKitWebProces*) web=$((web + r)) ;;
      WebKitNetworkPr*) net=$((net + r)) ;;
    esac
  done
  echo "$rss $pss $count $web $net ${own:-0}"
}

# One cold start of side $1 in run $2: "exec->navigation ms, exec->FCP ms" and the memory line
# appended to $work/$1.txt (run 0 is the warm-up and goes to a separate file). Navigation is the
# page's timeOrigin: what comes before it is the program's own start and the web process's.
start() {
  local side=$1 run=$2 home pid line t0 origin fcp pids mem i
  home="$(mktemp -d "$work/$side-$run-XXXXXX")"
  mkdir -m 700 "$home/run"
  (
    export HOME="$home" XDG_RUNTIME_DIR="$home/run" LOCALAPPDATA="$home/.local/share"
    if [ "$side" = host ]; then
      export FW_WEB_CONSOLE=1
      echo "$EPOCHREALTIME" >"$home/exec-time"
      exec "$host_bin"
    fi
    echo "$EPOCHREALTIME" >"$home/exec-time"
    exec "$bare_bin" "$page" "$home/.local/share/bare-webview"
  ) >"$home/stdout" 2>"$home/stderr" &
  pid=$!
  current=$pid
  line=""
  for ((i = 0; i < timeout_s * 20; i++)); do
    line="$(cat "$home/stdout" "$home/stderr" 2>/dev/null | grep -m1 -o 'bench-fcp [0-9.]* [0-9.]*' || true)"
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$line" ]; then
    echo "$side run $run: no paint reported within ${timeout_s} s; its output:" >&2
    tail -n 20 "$home/stdout" "$home/stderr" >&2
    exit 1
  fi
  t0="$(cat "$home/exec-time")"
  read -r _ origin fcp <<<"$line"
  sleep "$settle"
  pids="$(tree "$pid")"
  mem="$(memory <<<"$pids")"
  [ "$run" = 1 ] && [ -n "$shots" ] && import -window root "$work/$side.png"
  awk -v t0="$t0" -v origin="$origin" -v fcp="$fcp" -v mem="$mem" \
    'BEGIN { printf "%.1f %.1f %s\n", origin - t0 * 1000, fcp - t0 * 1000, mem }' \
    >>"$work/$side$([ "$run" = 0 ] && echo -warmup).txt"
  # End the program, then wait for its web processes to go before the next start.
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  current=""
  local p left
  for ((i = 0; i < 100; i++)); do
    left=""
    for p in $pids; do kill -0 "$p" 2>/dev/null && left+=" $p"; done
    [ -z "$left" ] && break
    sleep 0.05
  done
  for p in $left; do
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in WebKit*) kill -9 "$p" 2>/dev/null || true ;; esac
  done
  rm -rf "$home"
}

for ((run = 0; run <= runs; run++)); do
  # Alternating the order keeps whatever the previous start leaves behind from favouring one side.
  if [ $((run % 2)) = 0 ]; then start host "$run"; start bare "$run"; else start bare "$run"; start host "$run"; fi
done

echo "host: $host_bin (host/src/main.cpp, Release, table of $page)"
echo "bare: $bare_bin $page"
echo "$runs cold starts each after one warm-up, $renderer, memory $settle s after the paint"
echo
printf '%-4s %-4s %12s %12s %9s %9s %9s %9s %9s %5s\n' run side "exec->nav ms" "exec->FCP ms" "RSS MiB" "PSS MiB" \
  "own RSS" "web RSS" "net RSS" procs
for side in host bare; do
  awk -v side="$side" '{ printf "%-4d %-4s %12.1f %12.1f %9.1f %9.1f %9.1f %9.1f %9.1f %5d\n", NR, side, $1, $2,
    $3 / 1024, $4 / 1024, $8 / 1024, $6 / 1024, $7 / 1024, $5 }' "$work/$side.txt"
done
echo

median() { # column $2 of file $1
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '%-20s %10s %10s %10s\n' median host bare host/bare
for spec in "exec -> FCP ms:2:1" "exec -> nav ms:1:1" "RSS MiB:3:1024" "PSS MiB:4:1024" "own RSS MiB:8:1024"; do
  IFS=: read -r label column scale <<<"$spec"
  awk -v label="$label" -v h="$(median "$work/host.txt" "$column")" -v b="$(median "$work/bare.txt" "$column")" \
    -v s="$scale" 'BEGIN { printf "%-20s %10.1f %10.1f %10.2f\n", label, h / s, b / s, b ? h / b : 0 }'
done
echo "target: host/bare at most 1.20 for exec -> FCP, RSS and PSS"
if [ -n "$shots" ]; then
  differ="$(compare -metric AE -fuzz 5% "$work/host.png" "$work/bare.png" null: 2>&1 || true)"
  total="$(identify -format '%w %h' "$work/host.png" | awk '{ print $1 * $2 }')"
  awk -v d="$differ" -v t="$total" 'BEGIN {
    printf "screens after run 1: %s of %s pixels differ", d, t
    if (d + 0 > t * 0.01) printf " (more than 1%%: the two did not show the same page)"
    printf "\n" }'
fi
