#!/usr/bin/env bash
# The window's copy and paste joined to the desktop's clipboard, by a person's mouse and keys:
# the COPYNAME program run by zeprun with the GUI front end on a virtual display of its own
# (tests/support/virtual_display.sh) through the GTK presenter. xclip puts ANNA on the desktop's clipboard; the right
# button's pop-up menu and its mnemonic P paste it into the field and Return ends it: the
# program ends with status 0 when the field got ANNA. Then the name on the screen is dragged
# over and copied through the window menu (the right button on the caption, its mnemonic Y):
# xclip reads it back from the desktop's clipboard, the row ended by CR LF.
# Every wait is for something the display shows.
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
rm -f "$out/guife_desktop_pasted.png"
# xclip keeps serving the text in the background until another program owns the clipboard.
printf 'ANNA' | xclip -selection clipboard
ZEP_FRONT_END=gui ZEP_WINDOW_PRESENTER=gtk ZEP_REGISTRY_DIR="$work" ASAN_OPTIONS=detect_leaks=0 \
  "$zeprun" "$program" "C=$keys" > "$work/run.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

win=$(xdotool search --sync --name '^KV/COBOL$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
# The client area starts past the frame (4 pixels) and the caption (22); cells are 8 x 17.
cell() { echo $((X + 4 + $1 * 8 + 4)) $((Y + 22 + $2 * 17 + 8)); }
xdotool mousemove $(cell 40 12) click 1
# The right button's pop-up menu: wait until the display shows one more window (at most 2 s)
# before its mnemonic is typed. A click the window takes before it is ready for input opens
# nothing (its keys would be lost too): the click is made again, three times at most.
windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
menu() {
  local before
  for _ in 1 2 3; do
    before=$(windows)
    xdotool mousemove ${1:-$(cell 40 12)} click 3
    for _ in $(seq 1 40); do
      [ "$(windows)" -gt "$before" ] && return 0
      xdotool sleep 0.05
    done
  done
  echo "guife clipboard: the pop-up menu never showed" >&2
  return 1
}
# A window of that name, waited for at most 10 s.
named() {
  local w
  for _ in $(seq 1 200); do
    w=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    xdotool sleep 0.05
  done
  echo "guife clipboard: no window named $1" >&2
  return 1
}
# Until the menu has closed (its Paste chosen), the keys go to the menu.
closed() {
  for _ in $(seq 1 40); do
    [ "$(windows)" -le "$1" ] && return 0
    xdotool sleep 0.05
  done
}
shown=$(windows)
menu
xdotool key p
closed "$shown"
xdotool key Return
win=$(named '^KV/COBOL \(Inactive\)$')
import -window root "$out/guife_desktop_pasted.png"
# ANNA is in row 0, columns 13 to 16 ("CUSTOMER ANNA"): dragged over and copied.
xdotool mousemove $(cell 13 0) mousedown 1
xdotool mousemove $(cell 15 0)
xdotool mousemove $(cell 16 0) mouseup 1
menu "$((X + 60)) $((Y + 11))"
xdotool key y
copied=""
for _ in $(seq 1 40); do
  copied=$(xclip -selection clipboard -o 2>/dev/null | od -An -c | tr -s ' ' | sed 's/^ //;s/ $//')
  [ "$copied" = 'A N N A \r \n' ] && break
  xdotool sleep 0.05
done
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + WIDTH - 12)) $((Y + 11)) click 1
status=0
wait $pid || status=$?
trap 'rm -rf "$work"' EXIT
cat "$work/run.log"
failed=0
if [ "$status" -ne 0 ]; then
  echo "guife clipboard: the run ended with status $status (the desktop's ANNA not pasted)"
  failed=$((failed + 1))
fi
if [ "$copied" != 'A N N A \r \n' ]; then
  echo "guife clipboard: the desktop's clipboard holds [$copied], not the copied row"
  failed=$((failed + 1))
fi
echo "guife clipboard: $((2 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
