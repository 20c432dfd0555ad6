#!/usr/bin/env bash
# Sets up, builds and runs every test: server units, web units, the web data layer
# against a real server, and the browser end-to-end tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

step() { printf '\n== %s\n' "$*"; }

step "setup"
scripts/setup.sh

step "build (native)"
scripts/build.sh

step "server tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

step "web: type check, unit tests, build"
(cd web && npm run typecheck && npm test && VITE_API_ORIGIN= npm run build)

step "web data layer against the real server"
(cd web && SERVER_BIN="$root/build/server/sorvanel-server" npm run test:integration)

step "end-to-end (Chromium)"
(cd e2e && npx playwright test)
