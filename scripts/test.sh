#!/usr/bin/env bash
# Sets up, builds and runs every test: web units, server and host units, the web data
# layer against a real server, the desktop host under a virtual display, and the browser
# end-to-end tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

step() { printf '\n== %s\n' "$*"; }

step "setup"
scripts/setup.sh

# The host embeds web/dist, so the web app is built before the native programs.
step "web: type check, unit tests, build"
(cd web && npm run typecheck && npm test && VITE_API_ORIGIN= npm run build)

step "build (native)"
scripts/build.sh

step "server and host unit tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

step "web data layer against the real server"
(cd web && SERVER_BIN="$root/build/server/sorvanel-server" npm run test:integration)

if [ -x host/tests/integration/run.sh ] && [ -x build/host/sorvanel ]; then
  step "desktop host under a virtual display"
  host/tests/integration/run.sh "$root/build"
fi

step "end-to-end (Chromium)"
(cd e2e && npx playwright test)
