#!/usr/bin/env bash
# Runs the presenter demo on a virtual display (tests/support/virtual_display.sh), clicks and types into its
# window with xdotool, opens its menu and answers the message box it shows, and keeps a
# screenshot of the display. Every wait is for something the display shows.
set -euo pipefail
demo=$1
out=$2
mkdir -p "$out"
rm -f "$out/presenter_screen.png" "$out/presenter_box.png"
export ZEP_WINDOW_PRESENTER=gtk
# GTK and fontconfig keep their caches for the life of the process: no leak check here.
ASAN_OPTIONS=detect_leaks=0 "$demo" "$out" > "$out/presenter_demo.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

win=$(xdotool search --sync --name '^Presenter demo$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
# Into the client area, below the caption and the menu bar.
xdotool mousemove $((X + 200)) $((Y + 120)) click 1
xdotool type --delay 30 'hi'
xdotool search --sync --name '^Presenter demo: hi$' > /dev/null
import -window root "$out/presenter_screen.png"
# Alt+F opens the File menu, H chooses "Say hello", which shows a box; Enter answers it.
xdotool key alt+f
xdotool key h
xdotool search --sync --name '^Greeting$' > /dev/null
import -window root "$out/presenter_box.png"
xdotool key Return
xdotool type 'q'
wait $pid
trap - EXIT
log="$out/presenter_demo.log"
cat "$log"
grep -q '^presenter on$' "$log"
grep -qE '^click [0-9]+ [0-9]+$' "$log"
grep -q '^char h$' "$log"
grep -q '^char i$' "$log"
grep -q '^box 1$' "$log"
grep -q '^quit$' "$log"
echo "presenter: 1 passed, 0 failed"
