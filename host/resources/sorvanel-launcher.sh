#!/bin/sh
# Starts the desktop host. The host keeps the web view's data under $LOCALAPPDATA; on Linux that
# is the user's XDG data folder unless LOCALAPPDATA is already set (a set but blank value is left
# as it is, and the host says so).
if [ -z "${LOCALAPPDATA+set}" ]; then
  case "${XDG_DATA_HOME:-}" in
    /*) LOCALAPPDATA=$XDG_DATA_HOME ;;
    *) LOCALAPPDATA=${HOME:?HOME is not set}/.local/share ;;
  esac
  export LOCALAPPDATA
fi

# The program beside this script (installed), else the repository's build.
here=$(dirname "$(readlink -f "$0")")
for program in "$here/sorvanel" "$here/../../build/host/sorvanel"; do
  if [ -x "$program" ]; then
    exec "$program" "$@"
  fi
done
echo "sorvanel: the program is not built (looked beside $here and in build/host)" >&2
exit 127
