#!/usr/bin/env bash
# virtual_display.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
# Runs COMMAND with DISPLAY on a virtual display of its own and stops the display after it.
#
# The X server picks the display number itself (-displayfd): it takes the first number whose
# lock file it can create, and says the number once it accepts clients, so two of these
# started at the same moment never share a display and COMMAND never starts before its
# display is ready. Only the holder of the display's cookie (XAUTHORITY, in a private
# directory) may connect; the server listens on its local socket only.
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: virtual_display.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG...]" >&2
  exit 2
fi
screen=$1
shift

dir=$(mktemp -d "${TMPDIR:-/tmp}/virtual-display.XXXXXX")
server=
stop() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop EXIT

# A cookie valid for whichever display the server takes: family "wild" (ffff), empty address
# and display number, so that it is written before the number is known.
export XAUTHORITY=$dir/Xauthority
cookie=$(mcookie)
: > "$XAUTHORITY"
name=$(printf 'MIT-MAGIC-COOKIE-1' | od -An -tx1 | tr -d ' \n')
printf 'ffff 0000  0000  %04x %s %04x %s\n' $((${#name} / 2)) "$name" $((${#cookie} / 2)) "$cookie" |
  xauth -q -f "$XAUTHORITY" nmerge -

mkfifo "$dir/number"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 "$screen" 3> "$dir/number" 2> "$dir/server.log" &
server=$!
number=
read -r number < "$dir/number" || true
if [[ ! $number =~ ^[0-9]+$ ]]; then
  echo "virtual_display.sh: the X server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
export DISPLAY=:$number
status=0
"$@" || status=$?
exit "$status"
