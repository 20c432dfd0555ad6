#!/usr/bin/env bash
# First sync of 50,000 rows into a fresh device through the web app's own sync engine and offline
# store, next to a bare IndexedDB bulk put of the same records, in Chromium (Playwright) and in
# WebKitGTK (a bare view under Xvfb). ROWS, RUNS, OLD_ROWS (the row-by-row figure, 0 to skip),
# ENGINES (chromium,webkitgtk) and CHROMIUM change the run.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
out="$repo/build/bench-idb"
mkdir -p "$out"
(cd "$repo/web" && npx vite build ../bench/idb-sync --outDir "$out/page" --emptyOutDir --base ./ --logLevel warn)
if [[ ",${ENGINES:-chromium,webkitgtk}," == *",webkitgtk,"* ]]; then
  g++ -O2 -std=c++20 "$repo/bench/idb_webview.cpp" -o "$out/idb-webview" $(pkg-config --cflags --libs webkit2gtk-4.1)
fi
node "$repo/bench/idb-sync.mjs" "$out/page" "$repo"
