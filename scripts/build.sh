#!/usr/bin/env bash
# Builds the native programs into build/ (the server lands at build/server/sorvanel-server).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
type="${BUILD_TYPE:-RelWithDebInfo}"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
ninja -C "$root/build" "$@"
