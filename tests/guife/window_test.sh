#!/usr/bin/env bash
# The form program run by zeprun with the GUI front end on a virtual display of its own
# (tests/support/virtual_display.sh): the window is shown through the GTK presenter, xdotool
# types a name and a password into its fields, the program ends with status 0 when it got
# them, and the screenshot of the display is kept. The window is persistent, so that it stays
# for the picture after the run; its close box ends it. Every wait is for something the display shows.
set -euo pipefail
zeprun=$1
program=$2
keys=$3
out=$4
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/user.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Tarvel Software Corporation\KV/COBOL\CurrentVersion\kvexec\Defaults\Persistent]
@="TRUE"
REG
rm -f "$out/guife_window.png"
# GTK and fontconfig keep their caches for the life of the process: no leak check here.
ZEP_FRONT_END=gui ZEP_WINDOW_PRESENTER=gtk ZEP_REGISTRY_DIR="$work" ASAN_OPTIONS=detect_leaks=0 \
  "$zeprun" "$program" "C=$keys" > "$work/run.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

win=$(xdotool search --sync --name '^KV/COBOL$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
xdotool type --delay 30 'ANNA'
xdotool key Return
xdotool type --delay 30 'XYZ'
xdotool key Return
win=$(xdotool search --sync --name '^KV/COBOL \(Inactive\)$' | head -1)
import -window root "$out/guife_window.png"
# The close box at the right end of the caption.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + WIDTH - 12)) $((Y + 11)) click 1
status=0
wait $pid || status=$?
trap 'rm -rf "$work"' EXIT
cat "$work/run.log"
if [ "$status" -ne 0 ]; then
  echo "guife window: the run ended with status $status"
  exit 1
fi
echo "guife window: 1 passed, 0 failed"
