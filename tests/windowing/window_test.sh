#!/usr/bin/env bash
# A program's own window run by zeprun on a virtual display (tests/support/virtual_display.sh) through the
# GTK presenter: the program makes a top-level window with an edit box and a list box, fills
# them and asks with a message box; the picture of the display is kept while the box waits,
# xdotool presses its button, and the run ends with the window destroyed. Every wait is for
# something the display shows.
set -euo pipefail
zeprun=$1
program=$2
out=$3
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[KAZRT]\nUseOemConversion=TRUE\n' > "$work/kazrt.ini"
rm -f "$out/kaz_window.png"
# GTK and fontconfig keep their caches for the life of the process: no leak check here.
KV_LIBRARY_SUBDIR=KAZ KAZ_RUNTIME_INI_PATH="$work/kazrt.ini" ZEP_WINDOW_PRESENTER=gtk ASAN_OPTIONS=detect_leaks=0 \
  "$zeprun" "$program" > "$work/run.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
xdotool search --sync --name '^Orders$' > /dev/null
box=$(xdotool search --sync --name '^Fruit$' | head -1)
import -window root "$out/kaz_window.png"
xdotool windowactivate --sync "$box" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$box")"
# The box's one button lies centred near its bottom edge; Return presses it too.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 24)) click 1
status=0
wait $pid || status=$?
trap 'rm -rf "$work"' EXIT
cat "$work/run.log"
if [ "$status" -ne 0 ] || ! grep -q 'DESTROY' "$work/run.log"; then
  echo "kaz window: the run ended with status $status"
  exit 1
fi
echo "kaz window: 1 passed, 0 failed"
