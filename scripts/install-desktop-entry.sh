#!/usr/bin/env bash
# Installs the desktop host for the current user: the launcher beside a link to the built program
# in ~/.local/lib/sorvanel, the icons, and the desktop entry that registers the "sorvanel" scheme,
# so that a clicked sorvanel:// link starts the program with the link as its argument. The program
# itself writes nothing for this.
# Usage: scripts/install-desktop-entry.sh [build folder]      (default: <repository>/build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
program=$(cd "$build" 2>/dev/null && pwd)/host/sorvanel
if [ ! -x "$program" ]; then
  echo "install-desktop-entry: the program is not built: $build/host/sorvanel (ninja -C $build sorvanel)" >&2
  exit 1
fi
: "${HOME:?HOME is not set}"

data=${XDG_DATA_HOME:-}
case "$data" in /*) ;; *) data=$HOME/.local/share ;; esac
lib=$HOME/.local/lib/sorvanel
apps=$data/applications
icons=$data/icons/hicolor
resources=$root/host/resources

mkdir -p "$lib" "$apps"
install -m 755 "$resources/sorvanel-launcher.sh" "$lib/sorvanel-launcher.sh"
# A link, so that a rebuild is what the next start runs.
ln -sfn "$program" "$lib/sorvanel"
for size in 32x32 128x128; do
  install -D -m 644 "$resources/icons/$size.png" "$icons/$size/apps/sorvanel.png"
done
install -D -m 644 "$resources/icons/128x128@2x.png" "$icons/256x256/apps/sorvanel.png"

# Exec takes the launcher's absolute path, quoted: inside the quotes " ` $ \ are escaped, then
# every backslash is doubled once more for the value itself, and % stands for itself as %%.
launcher=$lib/sorvanel-launcher.sh
quoted=${launcher//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}
quoted=${quoted//\\/\\\\}
quoted=${quoted//%/%%}

entry=$apps/sorvanel.desktop
tmp=$(mktemp "$apps/.sorvanel.desktop.XXXXXX")
trap 'rm -f "$tmp"' EXIT
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    Exec=*) printf 'Exec="%s" %%u\n' "$quoted" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$resources/sorvanel.desktop" >"$tmp"
chmod 644 "$tmp"
mv "$tmp" "$entry"
trap - EXIT
echo "installed $entry (Exec: $launcher, program: $program)"

if command -v xdg-mime >/dev/null; then
  xdg-mime default sorvanel.desktop x-scheme-handler/sorvanel
  echo "sorvanel:// links open with sorvanel.desktop"
else
  echo "xdg-mime is not installed: the desktop's own handler settings decide who opens sorvanel:// links"
fi
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$apps"
fi
