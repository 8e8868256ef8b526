#!/usr/bin/env bash
# Runs the runtime's input demo on a virtual display (tests/support/virtual_display.sh) and uses it as a
# person would with xdotool: types into the numeric field (the letters and the digits that do
# not fit beep and stay out), Tab to the name field (which shows the edit focus colours),
# types a name, keeps a screenshot of the display, then Enter presses the default button OK.
# Every wait is for something the program says.
set -euo pipefail
demo=$1
out=$2
mkdir -p "$out"
rm -f "$out/input_screen.png" "$out/input_demo_window.png"
printf '[KAZRT]\nEnableOldOptions=TRUE\nEditFocusForeground=128,0,0\nEditFocusBackground=255,255,160\n' > "$out/kazrt.ini"
export ZEP_WINDOW_PRESENTER=gtk
unset KAZ_RUNTIME_INI_PATH
log="$out/input_demo.log"
# GTK and fontconfig keep their caches for the life of the process: no leak check here.
ASAN_OPTIONS=detect_leaks=0 "$demo" "$out" > "$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

said() {
  for _ in $(seq 1 200); do
    grep -qE "$1" "$log" && return 0
    xdotool sleep 0.05
  done
  echo "never said: $1" >&2
  cat "$log" >&2
  return 1
}
said '^at 13 '
if grep -q '^presenter off' "$log"; then
  echo "the demo could not show its window on this display" >&2
  exit 1
fi
win=
for _ in $(seq 1 200); do
  win=$(xdotool search --name '^Input demo$' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  xdotool sleep 0.05
done
[ -n "$win" ] || { echo "the demo's window never appeared" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
at() { awk -v id="$1" '$1 == "at" && $2 == id { print $3, $4 }' "$log"; }
read -r dx dy < <(at 11)
xdotool mousemove $((X + dx)) $((Y + dy)) click 1
said '^focus 11 got$'
xdotool type --delay 40 '12a34.567'
said '^beep$'
xdotool key Tab
said '^focus 13 got$'
xdotool type --delay 40 'Ada'
xdotool sleep 0.3
import -window root "$out/input_screen.png"
xdotool key Return
said '^quit$'
wait $pid
trap - EXIT
cat "$log"
test "$(grep -c '^beep$' "$log")" -eq 3
grep -qE '^focus 11 lost$' "$log"
grep -qE '^ok 123\.56 Ada$' "$log"
test -s "$out/input_demo_window.png"
echo "input demo: 1 passed, 0 failed"
