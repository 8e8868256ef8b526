#!/bin/sh
# Runs each kernel twice: assembled (NAME.kvs) in the engine through zeprun, and compiled by
# GnuCOBOL (NAME.cbl, cobc -x -O2). Both sides run the same iteration counts and must print
# the same checksum; the time ratio engine/GnuCOBOL is reported per kernel.
# Usage: run_kernels.sh BUILD_DIR
set -eu
build=${1:?usage: run_kernels.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }

status=0
printf '%-8s %12s %12s %8s\n' kernel engine_ms cobc_ms ratio
for source in "$here"/*.kvs; do
  name=$(basename "$source" .kvs)
  upper=$(echo "$name" | tr a-z A-Z)
  "$build/bin/kvasm" "$source" -o "$work/$upper.cob"
  cobc -x -O2 -o "$work/$name.native" "$here/$name.cbl"
  t0=$(now)
  engine=$(RUNPATH="$work" "$build/bin/zeprun" "$upper" 2>/dev/null)
  t1=$(now)
  native=$("$work/$name.native")
  t2=$(now)
  if [ "$engine" != "$native" ]; then
    echo "$name: checksums differ: engine '$engine', GnuCOBOL '$native'" >&2
    status=1
    continue
  fi
  awk -v n="$name" -v e=$(( (t1 - t0) / 1000000 )) -v c=$(( (t2 - t1) / 1000000 )) \
    'BEGIN { printf "%-8s %12d %12d %8.2f\n", n, e, c, (c > 0 ? e / c : 0) }'
  # The counted loops run 50,000,000 iterations: their time per iteration, start-up included.
  if [ "$name" = counted ] || [ "$name" = native ]; then
    awk -v n="$name" -v e=$((t1 - t0)) -v c=$((t2 - t1)) \
      'BEGIN { printf "%s: engine %.1f ns, GnuCOBOL %.1f ns per iteration\n", n, e / 5e7, c / 5e7 }' >&2
  fi
done
exit $status
