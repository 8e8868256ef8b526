#!/bin/sh
# Counts the instructions the engine executes per loop turn of each kernel, under callgrind: each
# kernel is assembled twice with its limit LIM set to LOW and to HIGH turns and run by zeprun,
# and the difference of the two totals over HIGH - LOW is the cost of one turn, start-up left
# out. Where cobc is installed, the kernel's COBOL program (NAME.cbl, cobc -x -O2) is counted the
# same way, and the ratio of the two counts per turn is printed beside them. Instruction counts do
# not depend on the machine's load, so they compare a change on a shared machine where seconds do
# not (a ratio of instructions is not one of times: it leaves out what an instruction costs).
# Usage: count_kernels.sh BUILD_DIR [KERNEL...]   (default: every kernel; LOW=20000 HIGH=40000)
set -eu
build=${1:?usage: count_kernels.sh BUILD_DIR [KERNEL...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
low=${LOW:-20000}
high=${HIGH:-40000}
command -v valgrind >/dev/null || { echo "count_kernels.sh: valgrind is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -eq 0 ]; then
  set -- $(for f in "$here"/*.kvs; do basename "$f" .kvs; done)
fi

# The instructions of one run of kernel $1 with LIM set to $2 turns, by the engine ($3 = engine)
# or by its GnuCOBOL program ($3 = cobc).
instructions() {
  upper=$(echo "$1" | tr a-z A-Z)
  dir="$work/$1.$2.$3"
  mkdir -p "$dir"
  if [ "$3" = engine ]; then
    sed -E "s/^(01 LIM .* VALUE )[0-9]+\./\1$2./" "$here/$1.kvs" > "$dir/$1.kvs"
    "$build/bin/kvasm" "$dir/$1.kvs" -o "$dir/$upper.cob"
    set -- "$build/bin/zeprun" "$upper"
  else
    sed -E "s/^( *01 LIM .* VALUE )[0-9]+\./\1$2./" "$here/$1.cbl" > "$dir/$1.cbl"
    cobc -x -O2 -o "$dir/$1.native" "$dir/$1.cbl"
    set -- "$dir/$1.native"
  fi
  # zeprun looks for the program in the current directory as well: run it from the program's.
  (cd "$dir" && RUNPATH="$dir" valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
    "$@" > "$dir/stdout" 2> "$dir/stderr")
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$dir/stderr"
}

peer=$(command -v cobc >/dev/null && echo yes || echo no)
printf '%-8s %14s %16s %14s %8s\n' kernel per_turn start_up cobc_per_turn ratio
for name in "$@"; do
  if ! grep -q '^01 LIM .* VALUE [0-9]*\.' "$here/$name.kvs"; then
    echo "$name: no LIM item to set" >&2
    continue
  fi
  a=$(instructions "$name" "$low" engine)
  b=$(instructions "$name" "$high" engine)
  c=0 d=0
  if [ "$peer" = yes ]; then
    c=$(instructions "$name" "$low" cobc)
    d=$(instructions "$name" "$high" cobc)
  fi
  awk -v n="$name" -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v l="$low" -v h="$high" 'BEGIN {
    t = (b - a) / (h - l); p = (d - c) / (h - l)
    # GnuCOBOL per turn: "-" when not counted; the ratio "-" when its loop costs nothing.
    ps = c > 0 ? sprintf("%.1f", p) : "-"
    rs = p > 0 ? sprintf("%.2f", t / p) : "-"
    printf "%-8s %14.1f %16.0f %14s %8s\n", n, t, a - t * l, ps, rs }'
done
