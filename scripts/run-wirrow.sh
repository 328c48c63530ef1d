#!/usr/bin/env bash
# Starts the message server with its defaults (127.0.0.1, port 3705) from the build folder.
# The server refuses to run as root, so a root user starts it as the unprivileged user
# "nobody" with a home folder of its own, /var/lib/wirrow-nobody. Only root can make a name
# there (every folder above it is root's and closed to others' writes; the start checks that and
# ends naming the folder otherwise), so no other user can have put a link or a folder of their
# own there first.
#   scripts/run-wirrow.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
program="$build/wirrow/wirrow"
[[ -x "$program" ]] || { echo "run-wirrow: $program not built; run scripts/check.sh first" >&2; exit 1; }

if [[ $(id -u) -ne 0 ]]; then
  exec "$program"
fi
home=/var/lib/wirrow-nobody
for folder in / /var /var/lib; do
  info=$(stat -c '%F:%u:%a' -- "$folder")
  IFS=: read -r kind owner mode <<<"$info"
  if [[ $kind != directory || $owner != 0 || $((8#$mode & 8#022)) -ne 0 ]]; then
    echo "run-wirrow: the server's home $home is not made: $folder ($kind of user $owner, mode $mode)" \
         "is not a folder of root's closed to others' writes" >&2
    exit 1
  fi
done
if [[ -L $home || (-e $home && ! -d $home) ]]; then
  echo "run-wirrow: the server's home $home is not made: a $(stat -c %F -- "$home") stands there" >&2
  exit 1
fi
install -d -o nobody -g nogroup -m 0700 "$home"
exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env -i HOME="$home" XDG_RUNTIME_DIR="$home/run" "$program"
