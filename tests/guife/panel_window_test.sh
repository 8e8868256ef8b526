#!/usr/bin/env bash
# The screen-panel program run by zeprun with the GUI front end on a virtual display of its own
# (tests/support/virtual_display.sh): once the panel shows, xdotool works its controls as a person would (Tab and a
# letter in the entry line, text in the edit box, the check box, an item of the list, File Open
# from the panel's menu, the radio button, OK); the program ends with status 0 when every value
# came back as given. The screenshot of the panel before OK is kept. The window is persistent,
# so that it stays after the run; its close box ends it. Every wait is for something the
# display shows.
set -euo pipefail
zeprun=$1
program=$2
keys=$3
runpath=$4
out=$5
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/user.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Tarvel Software Corporation\KV/COBOL\CurrentVersion\kvexec\Defaults\Persistent]
@="TRUE"
REG
rm -f "$out/guife_panel_window.png"
# GTK and fontconfig keep their caches for the life of the process: no leak check here.
ZEP_FRONT_END=gui ZEP_WINDOW_PRESENTER=gtk ZEP_REGISTRY_DIR="$work" RUNPATH="$runpath" ASAN_OPTIONS=detect_leaks=0 \
  "$zeprun" "$program" "C=$keys" > "$work/run.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

win=$(xdotool search --sync --name '^KV/COBOL$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
# The client area starts past the frame (4 pixels), the caption (22) and the panel's menu bar
# (20); cells are 8 x 17.
cell() { echo $((X + 4 + $1 * 8 + 4)) $((Y + 42 + $2 * 17 + 8)); }
# The panel is shown once its static text (row 1, columns 2 to 21) is blue (at most a hundred looks).
pixel() { import -window root -crop "1x1+$1+$2" txt:- 2>/dev/null | tail -1; }
shown=0
for _ in $(seq 1 100); do
  if pixel $((X + 175)) $((Y + 62)) | grep -q 'srgb(0,0,127)'; then
    shown=1
    break
  fi
  xdotool sleep 0.05
done
if [ "$shown" -ne 1 ]; then
  import -window root "$out/guife_panel_window.png"
  cat "$work/run.log"
  echo "guife panel window: the panel never showed"
  exit 1
fi
xdotool mousemove $(cell 4 3) click 1
xdotool key Tab
xdotool type --delay 30 'a'
xdotool mousemove $(cell 10 13) click 1
xdotool type --delay 30 'xy'
xdotool mousemove $(cell 4 5) click 1
xdotool mousemove $(cell 31 2) click 1
xdotool key alt+f
xdotool key o
xdotool mousemove $(cell 4 6) click 1
import -window root "$out/guife_panel_window.png"
xdotool mousemove $(cell 5 8) click 1
win=$(xdotool search --sync --name '^KV/COBOL \(Inactive\)$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + WIDTH - 12)) $((Y + 11)) click 1
status=0
wait $pid || status=$?
trap 'rm -rf "$work"' EXIT
cat "$work/run.log"
if [ "$status" -ne 0 ]; then
  echo "guife panel window: the run ended with status $status"
  exit 1
fi
echo "guife panel window: 1 passed, 0 failed"
