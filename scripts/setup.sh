#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building, running and testing.
# Idempotent: each step is skipped when its result is already there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

DEB_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libboost-dev libboost-system-dev libboost-program-options-dev
  nlohmann-json3-dev libsqlite3-dev libsodium-dev libfmt-dev
  libgtest-dev libgmock-dev
  # daily-report exports: PDF with Persian shaping, photos decoded and scaled, XLSX; text and pages read back in tests
  libcairo2-dev libpango1.0-dev libgdk-pixbuf-2.0-dev libwebp-dev libxlsxwriter-dev poppler-utils
  chromium nginx-light wrk curl ca-certificates
  # desktop host: GTK 3, WebKitGTK 4.1, the tray menu over D-Bus, notifications, updates, assets
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libnotify-dev libbrotli-dev
  libcurl4-openssl-dev
  # PostgreSQL: the client library the server links, and a server for the tests on that engine
  libpq-dev postgresql-15
  # schedule import: project files in their XML interchange format
  libpugixml-dev
  # desktop host tests: a virtual X server, a private session bus, screenshots, fonts
  xvfb xauth x11-utils xdotool imagemagick dbus libglib2.0-bin zlib1g-dev fonts-noto-core
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages from the committed lock files; skipped while node_modules matches the lock.
for dir in web e2e; do
  [ -f "$root/$dir/package-lock.json" ] || continue
  stamp="$root/$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$root/$dir/package-lock.json" -nt "$stamp" ]; then
    echo "setup: npm ci in $dir"
    (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
