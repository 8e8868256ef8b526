#!/usr/bin/env bash
# Runs the form of every control on a virtual display (tests/support/virtual_display.sh) and uses it as a
# person would with xdotool: clicks into the name field and types, Tab to the next fields,
# Space on the check box, a click on a radio button and on a list item, the drop-down list's
# keys, then a click on OK; keeps a screenshot of the display. Every wait is for something the
# program shows or says.
set -euo pipefail
demo=$1
out=$2
mkdir -p "$out"
rm -f "$out/controls_screen.png" "$out/controls_demo_window.png"
export ZEP_WINDOW_PRESENTER=gtk
log="$out/controls_demo.log"
# GTK and fontconfig keep their caches for the life of the process: no leak check here.
ASAN_OPTIONS=detect_leaks=0 "$demo" "$out" > "$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

win=$(xdotool search --sync --name '^Controls demo$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
at() { awk -v id="$1" '$1 == "at" && $2 == id { print $3, $4 }' "$log"; }
click() {
  read -r dx dy < <(at "$1")
  xdotool mousemove $((X + dx)) $((Y + dy)) click 1
}
# Waits until the program has said a line that matches.
said() {
  for _ in $(seq 1 200); do
    grep -qE "$1" "$log" && return 0
    xdotool sleep 0.05
  done
  echo "never said: $1" >&2
  cat "$log" >&2
  return 1
}
said '^at 104 '
click 101                      # the name field
xdotool type --delay 40 'Grace'
said '^command 101 768$'       # EN_CHANGE (0x300) of the name
xdotool key Tab Tab Tab        # notes, password, the check box
xdotool key space
said '^command 106 0$'         # BN_CLICKED of the check box
click 108                      # Option B
said '^command 108 0$'
click 110                      # the list: the item under its centre (the fourth)
said '^command 110 1$'         # LBN_SELCHANGE
click 112                      # the drop-down list: dropped, then Down and Enter
said '^command 112 7$'         # CBN_DROPDOWN
xdotool key Down Return
said '^command 112 8$'         # CBN_CLOSEUP
import -window root "$out/controls_screen.png"
click 104                      # OK
said '^quit$'
wait $pid
trap - EXIT
cat "$log"
grep -qE '^ok Grace 1 B Tromso Medium$' "$log"
test -s "$out/controls_demo_window.png"
echo "controls demo: 1 passed, 0 failed"
