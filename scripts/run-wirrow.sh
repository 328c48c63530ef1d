#!/usr/bin/env bash
# Starts the message server with its defaults (127.0.0.1, port 3705) from the build folder.
# The server refuses to run as root, so a root user starts it as the unprivileged user
# "nobody" with a home folder of its own.
#   scripts/run-wirrow.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
program="$build/wirrow/wirrow"
[[ -x "$program" ]] || { echo "run-wirrow: $program not built; run scripts/check.sh first" >&2; exit 1; }

if [[ $(id -u) -ne 0 ]]; then
  exec "$program"
fi
home=/var/tmp/wirrow-nobody
install -d -o nobody -g nogroup -m 0700 "$home"
exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env -i HOME="$home" XDG_RUNTIME_DIR="$home/run" "$program"
