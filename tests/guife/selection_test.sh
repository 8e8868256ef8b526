#!/usr/bin/env bash
# A selection copied and pasted into a field, by a person's mouse and keys: the COPYNAME program
# run by zeprun with the GUI front end on a virtual display of its own
# (tests/support/virtual_display.sh) through the GTK presenter. xdotool drags over the name ANNA on the screen, the right button opens the
# window's pop-up menu and its mnemonic Y copies; the right button and P paste into the field,
# Return ends it. The program ends with status 0 when the field got ANNA. The screenshots of the
# selection and of the end are kept. Every wait is for something the display shows.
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
rm -f "$out/guife_selection.png" "$out/guife_pasted.png"
ZEP_FRONT_END=gui ZEP_WINDOW_PRESENTER=gtk ZEP_REGISTRY_DIR="$work" ASAN_OPTIONS=detect_leaks=0 \
  "$zeprun" "$program" "C=$keys" > "$work/run.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

win=$(xdotool search --sync --name '^KV/COBOL$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
# The client area starts past the frame (4 pixels) and the caption (22); cells are 8 x 17.
cell() { echo $((X + 4 + $1 * 8 + 4)) $((Y + 22 + $2 * 17 + 8)); }
xdotool mousemove $(cell 40 12) click 1
# ANNA is in row 2 (from 0), columns 13 to 16.
xdotool mousemove $(cell 13 2) mousedown 1
xdotool mousemove $(cell 15 2)
xdotool mousemove $(cell 16 2) mouseup 1
import -window root "$out/guife_selection.png"
# The right button's pop-up menu: wait until the display shows one more window (at most 2 s)
# before its mnemonic is typed. A click the window takes before it is ready for input opens
# nothing: the click is made again, three times at most.
windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
menu() {
  local before
  for _ in 1 2 3; do
    before=$(windows)
    xdotool mousemove $(cell 40 12) click 3
    for _ in $(seq 1 40); do
      [ "$(windows)" -gt "$before" ] && return 0
      xdotool sleep 0.05
    done
  done
  echo "guife selection: the pop-up menu never showed" >&2
  return 1
}
menu
xdotool key y
menu
xdotool key p
xdotool key Return
win=$(xdotool search --sync --name '^KV/COBOL \(Inactive\)$' | head -1)
import -window root "$out/guife_pasted.png"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + WIDTH - 12)) $((Y + 11)) click 1
status=0
wait $pid || status=$?
trap 'rm -rf "$work"' EXIT
cat "$work/run.log"
if [ "$status" -ne 0 ]; then
  echo "guife selection: the run ended with status $status"
  exit 1
fi
echo "guife selection: 1 passed, 0 failed"
