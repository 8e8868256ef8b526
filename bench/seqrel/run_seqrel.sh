#!/bin/sh
# Runs bench_seqrel (the file manager) and the same work in GnuCOBOL (seqrel.cbl, cobc -x -O2)
# and prints records per second of each phase side by side: 10^6 records of 80 bytes written
# and read in sequence through a line sequential, a record (binary) sequential and a relative
# file, and 10^6 relative READs by random record number. "relative_blocked" is the relative
# file with a block size of 4096 (BLOCK-SIZE of RUN-REL-FILES), "_shared" the sequential files
# opened without WITH LOCK (shared with other processes); GnuCOBOL's figures beside them are
# those of the same files. "time ratio" is engine time / GnuCOBOL time (below 1: the engine is
# faster).
# Usage: run_seqrel.sh BUILD_DIR   (needs cobc and python3)
set -eu
build=${1:?usage: run_seqrel.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_seqrel" --benchmark_format=json > "$work/engine.json"

cobc -x -O2 -o "$work/seqrel" "$here/seqrel.cbl"
now() { date +%s%N; }
for phase in line-write line-read record-write record-read relative-write relative-read relative-random; do
  t0=$(now)
  count=$(cd "$work" && ./seqrel "$phase")
  t1=$(now)
  echo "$phase $count $((t1 - t0))" >> "$work/gnucobol.txt"
done

python3 - "$work/engine.json" "$work/gnucobol.txt" <<'PY'
import json, sys
engine = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    engine[b["name"].split("/")[1]] = b
cobol = {}
for line in open(sys.argv[2]):
    phase, count, ns = line.split()
    cobol[phase] = int(count) / (int(ns) / 1e9) if int(ns) else 0.0
rows = [
    ("line_sequential", "write", "write_per_second", "line-write"),
    ("line_sequential", "read", "read_per_second", "line-read"),
    ("record_sequential", "write", "write_per_second", "record-write"),
    ("record_sequential", "read", "read_per_second", "record-read"),
    ("line_sequential_shared", "write", "write_per_second", "line-write"),
    ("line_sequential_shared", "read", "read_per_second", "line-read"),
    ("record_sequential_shared", "write", "write_per_second", "record-write"),
    ("record_sequential_shared", "read", "read_per_second", "record-read"),
    ("relative", "write", "write_per_second", "relative-write"),
    ("relative", "read", "read_per_second", "relative-read"),
    ("relative", "random read", "random_read_per_second", "relative-random"),
    ("relative_blocked", "write", "write_per_second", "relative-write"),
    ("relative_blocked", "read", "read_per_second", "relative-read"),
    ("relative_blocked", "random read", "random_read_per_second", "relative-random"),
]
print("%-24s %-12s %14s %14s %10s" % ("file", "phase", "engine rec/s", "GnuCOBOL rec/s", "time ratio"))
for name, phase, counter, cobol_phase in rows:
    ours = engine.get(name, {}).get(counter, 0.0)
    theirs = cobol.get(cobol_phase, 0.0)
    ratio = theirs / ours if ours else 0.0
    print("%-24s %-12s %14.0f %14.0f %10.2f" % (name, phase, ours, theirs, ratio))
PY
