#!/bin/sh
# Runs a command on an X display of its own: Xvfb picks a free display
# number itself (-displayfd) and says it once it takes connections, so that
# several of these can start at the same moment without taking one number
# twice. The display goes when the command ends, also when this script is
# stopped by a signal.
#
# usage: zqbxvfb.sh XVFB COMMAND [ARG...]
set -u
if [ $# -lt 2 ]; then
  echo "usage: zqbxvfb.sh XVFB COMMAND [ARG...]" >&2
  exit 2
fi
xvfb=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/zqbxvfb.XXXXXX") || exit 2
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
: >"$dir/display"
"$xvfb" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
pid=$!
# At most 30 s for the display to come up.
tries=0
while :; do
  # The number comes with its line end once the display is up.
  if [ "$(wc -l <"$dir/display")" -ge 1 ]; then
    number=$(tr -cd '0-9' <"$dir/display")
    [ -n "$number" ] && break
  fi
  if ! kill -0 "$pid" 2>/dev/null || [ $tries -ge 300 ]; then
    echo "zqbxvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 2
  fi
  tries=$((tries + 1))
  sleep 0.1
done
DISPLAY=:$number "$@"
status=$?
exit $status
