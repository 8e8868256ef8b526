#!/usr/bin/env bash
# The files and loop benchmarks side by side with their peers, in one table: runs
# kernels/run_kernels.sh (the counted loop), seqrel/run_seqrel.sh (sequential and relative files
# beside GnuCOBOL) and indexed/run_indexed.sh (indexed files beside GnuCOBOL and SQLite), keeps
# their full output in OUT_DIR, and prints each work's time ratio engine / peer beside its aim
# (below 1: the engine is faster). Run it on an idle machine: the ratios are medians of nothing,
# one run each.
# Usage: run_table.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
build=${1:?usage: run_table.sh BUILD_DIR [OUT_DIR]}
out=${2:-$(mktemp -d /tmp/zep-bench-XXXXXX)}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

sh "$here/kernels/run_kernels.sh" "$build" > "$out/kernels.txt" 2> "$out/kernels.err" || true
sh "$here/seqrel/run_seqrel.sh" "$build" > "$out/seqrel.txt"
bash "$here/indexed/run_indexed.sh" "$build" > "$out/indexed.txt"

python3 - "$out" <<'PY'
import re, sys
out = sys.argv[1]

def lines(name):
    with open(f"{out}/{name}") as f:
        return [l.split() for l in f if l.strip()]

rows = []  # (work, ratio vs GnuCOBOL, aim, ratio vs SQLite, aim)

# Indexed: "N op durability... engine/s GnuCOBOL/s SQLite/s e/GnuC e/SQLite"
indexed = {}
with open(f"{out}/indexed.txt") as f:
    for l in f:
        m = re.match(r"\s*(\d+)\s+(\S+)\s+(shared|WITH LOCK)\b.*?(\S+)\s+(\S+)\s*$", l)
        if m and m.group(2) != "bytes/rec":
            indexed[(m.group(3), m.group(2))] = (m.group(4), m.group(5))
names = [("seqinsert", "sequential-key inserts"), ("insert", "random-key inserts"),
         ("read", "random reads"), ("start", "START + 10 READ NEXT"), ("scan", "full scan (READ NEXT)"),
         ("rewrite", "rewrites"), ("delete", "deletes")]
for mode, label, aim_g, aim_s in (("shared", "indexed, ", "0.5", "1.5"), ("WITH LOCK", "indexed WITH LOCK, ", "<0.5", "<1.5")):
    for op, text in names:
        g, s = indexed.get((mode, op), ("-", "-"))
        rows.append((label + text, g, aim_g, s, aim_s))

# Sequential and relative: "file phase engine rec/s GnuCOBOL rec/s time-ratio"
for parts in lines("seqrel.txt")[1:]:
    ratio = parts[-1]
    phase = " ".join(parts[1:-3])
    rows.append((f"{parts[0]} {phase}", ratio, "1.0", "", ""))

# The counted loop: "counted: engine X ns, GnuCOBOL Y ns per iteration" on the kernels' stderr.
loop = "-"
with open(f"{out}/kernels.err") as f:
    for l in f:
        m = re.match(r"counted: engine ([\d.]+) ns", l)
        if m:
            loop = m.group(1)
for parts in lines("kernels.txt")[1:]:
    if parts[0] == "counted":
        rows.append(("counted loop, binary counter (ratio)", parts[-1], "", "", ""))
rows.append(("counted loop, ns per iteration", loop, "10", "", ""))

def over(value, aim):
    try:
        return float(value) > float(aim.lstrip("<"))
    except ValueError:
        return False

print("%-44s %8s %6s %8s %6s" % ("work", "e/GnuC", "aim", "e/SQLite", "aim"))
for work, g, ag, s, as_ in rows:
    flag = " !" if over(g, ag) or over(s, as_) else ""
    print("%-44s %8s %6s %8s %6s%s" % (work, g, ag, s, as_, flag))
print(f"(\"!\": a ratio above its aim; full outputs in {out})")
PY
