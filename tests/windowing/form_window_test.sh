#!/usr/bin/env bash
# The order-entry example on a virtual display (tests/support/virtual_display.sh): zeprun runs the COBOL
# program, the windowing runtime shows its form through the GTK presenter, xdotool types a
# customer into the form, clicks OK and closes it with its close box; the program must have
# received the click and the close through GetMessage. The screenshot of the display is kept.
# Every wait is for something the display shows.
set -euo pipefail
zeprun=$1
examples=$2
out=$3
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/kazrt.ini"
rm -f "$out/order_entry_window.png"
# GTK and fontconfig keep their caches for the life of the process: no leak check here.
KV_LIBRARY_SUBDIR=KAZ RUNPATH="$examples" ZEP_WINDOW_PRESENTER=gtk KAZ_RUNTIME_INI_PATH="$work/kazrt.ini" \
  ASAN_OPTIONS=detect_leaks=0 "$zeprun" "$examples/ORDERS.cob" > "$work/run.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

win=$(xdotool search --sync --name '^Order entry$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
# The picture is the whole window: a 4-pixel frame, then the caption and the menu bar above
# the client area (420 x 300).
left=$((X + (WIDTH - 420) / 2))
top=$((Y + HEIGHT - 4 - 300))
xdotool mousemove $((left + 200)) $((top + 21)) click 1
xdotool type --delay 30 'ANNA SMITH'
xdotool mousemove $((left + 270)) $((top + 243)) click 1
# The program says so on its output.
for _ in $(seq 1 200); do
  grep -q 'ORDER PLACED' "$work/run.log" && break
  sleep 0.05
done
import -window root "$out/order_entry_window.png"
# The close box at the right end of the caption.
xdotool mousemove $((X + WIDTH - 12)) $((Y + 11)) click 1
status=0
wait $pid || status=$?
trap 'rm -rf "$work"' EXIT
cat "$work/run.log"
if [ "$status" -ne 0 ]; then
  echo "order entry window: the run ended with status $status"
  exit 1
fi
for line in 'FORM OPEN' 'ORDER PLACED' 'CLOSED'; do
  if ! grep -q "$line" "$work/run.log"; then
    echo "order entry window: the program did not say \"$line\""
    exit 1
  fi
done
echo "order entry window: 1 passed, 0 failed"
