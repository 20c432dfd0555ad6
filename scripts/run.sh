#!/usr/bin/env bash
# Sets up, builds and runs the system: the server on 127.0.0.1 with its SQLite database
# in a data folder, serving the built web app and the API on one origin.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
port="${PORT:-8080}"
data="${DATA_DIR:-$root/data}"

"$root/scripts/setup.sh"
# The app is built against the origin of this server, so the same build also serves
# the desktop host, whose page lives on app://localhost and reaches the API by CORS; the
# page opened as localhost rather than 127.0.0.1 reaches it the same way.
(cd "$root/web" && VITE_API_ORIGIN="http://127.0.0.1:$port" npm run build --silent)
# The host embeds web/dist, so it is built after it.
"$root/scripts/build.sh" sorvanel-server sorvanel

echo "open http://127.0.0.1:$port in a browser, or start the desktop program: host/resources/sorvanel-launcher.sh"
exec "$root/build/server/sorvanel-server" \
  --listen "127.0.0.1:$port" --data "$data" --web-root "$root/web/dist" \
  --web-compressed "$root/web/dist-compressed" \
  --allow-origin app://localhost --allow-origin "http://localhost:$port" "$@"
