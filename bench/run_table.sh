#!/usr/bin/env bash
# The files and loop benchmarks side by side with their peers, in one table: runs
# kernels/run_kernels.sh (the counted loop), seqrel/run_seqrel.sh (sequential and relative files
# beside GnuCOBOL) and indexed/run_indexed.sh (indexed files beside GnuCOBOL and SQLite), keeps
# their full output in OUT_DIR, and prints each work's time ratio engine / peer beside its aim
# (below 1: the engine is faster). Then count_syscalls.sh counts, in runs of their own under
# strace, the system calls each indexed phase and each shared sequential write makes per
# operation, and measures each kind's unit cost on this machine; the second table sets their
# sum (the floor: the rules' system calls alone) beside the engine's time per operation and the
# aim's budget (the peer's time per operation x the aim ratio). Without strace only the first
# table prints. The first table states what each side is (the path measured, the durability, the
# keys). Run it on an idle machine: sequential and loop ratios are one run each, indexed ones medians.
# Usage: run_table.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
build=${1:?usage: run_table.sh BUILD_DIR [OUT_DIR]}
out=${2:-$(mktemp -d /tmp/zep-bench-XXXXXX)}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

sh "$here/kernels/run_kernels.sh" "$build" > "$out/kernels.txt" 2> "$out/kernels.err" || true
sh "$here/seqrel/run_seqrel.sh" "$build" > "$out/seqrel.txt"
# The unit costs of the system calls, in the file system of the indexed runs' work directories,
# measured just before them.
mkdir -p "$out/syscalls"
costs_dir=$(mktemp -d /tmp/zep-syscosts-XXXXXX)
"$build/bench/bench_syscosts" "$costs_dir" > "$out/syscalls/costs.txt" || true
rm -rf "$costs_dir"
bash "$here/indexed/run_indexed.sh" "$build" > "$out/indexed.txt"
counted=0
bash "$here/count_syscalls.sh" "$build" "$out" > "$out/syscalls.err" 2>&1 || counted=$?

python3 - "$out" "$counted" <<'PY'
import os, re, sys
out, counted = sys.argv[1], int(sys.argv[2])

def lines(name):
    with open(f"{out}/{name}") as f:
        return [l.split() for l in f if l.strip()]

rows = []  # (work, ratio vs GnuCOBOL, aim, ratio vs SQLite, aim)

# Indexed: "N op durability... engine/s GnuCOBOL/s SQLite/s e/GnuC e/SQLite"
indexed = {}
with open(f"{out}/indexed.txt") as f:
    for l in f:
        m = re.match(r"\s*(\d+)\s+(\S+)\s+((?:no commits, )?(?:shared|WITH LOCK))\b.*?(\S+)\s+(\S+)\s*$", l)
        if m and m.group(2) != "bytes/rec":
            indexed[(m.group(3), m.group(2))] = (m.group(4), m.group(5))
names = [("seqinsert", "sequential-key inserts"), ("insert", "random-key inserts"),
         ("read", "random reads"), ("start", "START + 10 READ NEXT"), ("scan", "full scan (READ NEXT)"),
         ("rewrite", "rewrites"), ("delete", "deletes")]
for mode, label, aim_g, aim_s in (("shared", "indexed, ", "0.5", "1.5"), ("WITH LOCK", "indexed WITH LOCK, ", "<0.5", "<1.5"),
                                   ("no commits, shared", "no commits, indexed, ", "0.5", "1.5"),
                                   ("no commits, WITH LOCK", "no commits, WITH LOCK, ", "<0.5", "<1.5")):
    if not any(m == mode for m, _ in indexed):
        continue
    for op, text in names:
        g, s = indexed.get((mode, op), ("-", "-"))
        rows.append((label + text, g, aim_g, s, aim_s))

# Sequential and relative: "file phase engine rec/s GnuCOBOL rec/s time-ratio"
for parts in lines("seqrel.txt")[1:]:
    ratio = parts[-1]
    phase = " ".join(parts[1:-3])
    rows.append((f"{parts[0]} {phase}", ratio, "1.0", "", ""))

# The counted loops: "NAME: engine X ns, GnuCOBOL Y ns per iteration" on the kernels' stderr,
# over a binary counter (counted) and a native one with add-immediate (native).
loops = {"counted": "-", "native": "-"}
with open(f"{out}/kernels.err") as f:
    for l in f:
        m = re.match(r"(counted|native): engine ([\d.]+) ns", l)
        if m:
            loops[m.group(1)] = m.group(2)
counters = {"counted": "binary counter", "native": "native counter"}
for parts in lines("kernels.txt")[1:]:
    if parts[0] in counters:
        rows.append((f"counted loop, {counters[parts[0]]} (ratio)", parts[-1], "", "", ""))
for name, counter in counters.items():
    rows.append((f"counted loop, {counter}, ns per iteration", loops[name], "10", "", ""))

def over(value, aim):
    try:
        return float(value) > float(aim.lstrip("<"))
    except ValueError:
        return False

print("%-44s %8s %6s %8s %6s" % ("work", "e/GnuC", "aim", "e/SQLite", "aim"))
for work, g, ag, s, as_ in rows:
    flag = " !" if over(g, ag) or over(s, as_) else ""
    print("%-44s %8s %6s %8s %6s%s" % (work, g, ag, s, as_, flag))
print("What each row compares: indexed rows: the engine's file layer (bench_indexed: no program is interpreted) beside")
print(" a GnuCOBOL program and SQLite's C API, two keys on every side (prime + one alternate with duplicates); shared rows:")
print(" no WITH LOCK, beside SQLite synchronous=OFF with one transaction per operation; WITH LOCK rows: beside SQLite")
print(" synchronous=OFF with one transaction per phase; the engine's commits as it makes them (fdatasync at OPEN, CLOSE and")
print(" each update that grew the file), none on the peers' side. Sequential and relative rows: the file layer")
print(" (bench_seqrel) beside a GnuCOBOL program. Counted loops: an assembled program run by zeprun (start-up included)")
print(" beside a GnuCOBOL program. A program run by zeprun adds the interpreter's work to the file layer's.")
print("(\"!\": a ratio above its aim; \"no commits\": the engine's runs again with its fdatasync calls made no-ops, as")
print(" the peers make none: the difference is what the engine's commits cost; indexed cells are medians of IX_RUNS")
print(f" runs; full outputs in {out})")

# The floor: the system calls counted per operation (count_syscalls.sh) at the unit costs measured
# on this run, beside the engine's time per operation and the aim's budget (peer time x aim).
print()
calls_dir = f"{out}/syscalls"
if counted != 0:
    why = "strace is missing" if counted == 3 else f"count_syscalls.sh failed, see {out}/syscalls.err"
    print(f"(no table of system calls per operation: {why})")
    sys.exit(0)
if not os.path.getsize(f"{calls_dir}/costs.txt"):
    print("(no table of system calls per operation: bench_syscosts failed)")
    sys.exit(0)
costs = {}
for parts in lines("syscalls/costs.txt"):
    costs[parts[0]] = float(parts[1])
kinds = ("fcntl", "pwrite", "pread", "fdatasync", "fstat", "other")
kind_of = {"fcntl": "fcntl", "fcntl64": "fcntl", "pwrite64": "pwrite", "write": "pwrite", "writev": "pwrite",
           "pwritev": "pwrite", "pwritev2": "pwrite", "pread64": "pread", "read": "pread", "readv": "pread",
           "preadv": "pread", "preadv2": "pread", "fdatasync": "fdatasync", "fsync": "fdatasync",
           "sync_file_range": "fdatasync", "fstat": "fstat", "newfstatat": "fstat", "statx": "fstat",
           "stat": "fstat", "lstat": "fstat"}

def calls(run):  # strace -c's summary: "% seconds usecs/call calls [errors] syscall"
    counts = dict.fromkeys(kinds, 0)
    for parts in lines(f"syscalls/{run}.strace"):
        if len(parts) >= 5 and parts[3].isdigit() and parts[-1] != "total":
            counts[kind_of.get(parts[-1], "other")] += int(parts[3])
    return counts

def per_op(run, base, ops, phase=None):
    c, b = calls(run), calls(base)
    counts = {k: (c[k] - b[k]) / ops for k in kinds}
    # The blocks the phase copied out of the file's read mapping (no call, but the same block read).
    counts["mcopy"] = sum(int(p[2]) for p in lines(f"syscalls/{run}.out") if p[:2] == ["mapped_copies", phase]) / ops
    # The writes copied into the mapping instead of written (no call, the same block written).
    counts["mwrite"] = sum(int(p[2]) for p in lines(f"syscalls/{run}.out") if p[:2] == ["mapped_writes", phase]) / ops
    return counts

def us(rate):  # microseconds per operation from a rate, "-" or "123!" allowed
    try:
        return 1e6 / float(rate.rstrip("!"))
    except (ValueError, ZeroDivisionError):
        return None

rates = {}  # (mode, op) -> (engine/s, GnuCOBOL/s, SQLite/s)
with open(f"{out}/indexed.txt") as f:
    for l in f:
        m = re.match(r"\s*(\d+)\s+(\S+)\s+((?:no commits, )?(?:shared|WITH LOCK))\b.*?(\S+)\s+(\S+)\s+(\S+)\s+\S+\s+\S+\s*$", l)
        if m and m.group(2) != "bytes/rec":
            rates[(m.group(3), m.group(2))] = m.group(4, 5, 6)
floor_rows = []  # (work, calls per op, pwrite cost, engine us, [(budget us, peer)])
for mode, run_mode, label in (("shared", "shared", "indexed, "), ("WITH LOCK", "locked", "indexed WITH LOCK, ")):
    for op, text in names:
        run = f"indexed-{run_mode}-{op}"
        ops = 0
        for parts in lines(f"syscalls/{run}.out"):
            if parts[0] == op:
                ops = int(parts[1]) / (10 if op == "start" else 1)
        if ops == 0:
            continue
        e, g, s = rates.get((mode, op), ("-", "-", "-"))
        budgets = [(b * aim, peer) for b, aim, peer in ((us(g), 0.5, "GnuC"), (us(s), 1.5, "SQLite")) if b is not None]
        uncommitted = us(rates.get(("no commits, " + mode, op), ("-",))[0])
        floor_rows.append((label + text, per_op(run, f"indexed-{run_mode}-base", ops, op), costs["pwrite_4k"], us(e), budgets,
                           uncommitted))
for parts in lines("seqrel.txt")[1:]:
    run = f"seqrel-{parts[0]}"
    if parts[1] != "write" or not os.path.exists(f"{calls_dir}/{run}.strace"):
        continue
    records = int([p for p in lines(f"syscalls/{run}.out") if p[0] == "records"][0][1])
    cobol = us(parts[-2])
    floor_rows.append((f"{parts[0]} write", per_op(run, run + "-base", records), costs["append_80"], us(parts[-3]),
                       [(cobol, "GnuC")] if cobol is not None else [], None))

def cell(value):
    return "-" if value is None else "%.2f" % value

print("System calls and block copies per operation (the rules' costs) and their time, beside the engine's time and the aim's budget")
columns = kinds + ("mcopy", "mwrite")
print("%-44s %7s %7s %7s %7s %7s %7s %7s %7s %8s %9s %9s %9s %7s  %s" % ("work", "fcntl", "pwrite", "pread", "fdsync", "fstat",
      "other", "mcopy", "mwrite", "floor us", "engine us", "no-sync", "budget us", "floor %", "floor over budget?"))
above_engine = False
for work, c, pwrite, engine, budgets, uncommitted in floor_rows:
    floor = (c["fcntl"] * costs["fcntl_setlk"] + c["pwrite"] * pwrite + c["pread"] * costs["pread_4k"] +
             c["fdatasync"] * costs["fdatasync"] + (c["fstat"] + c["other"]) * costs["fstat"] +
             (c.get("mcopy", 0) + c.get("mwrite", 0)) * costs["mapped_copy"])
    budget, peer = min(budgets) if budgets else (None, "")
    verdict = "-" if budget is None else ("YES" if floor > budget else "no") + f" ({peer})"
    if budget is not None and engine is not None and engine <= budget:
        verdict += ", the engine within it"
    share = "-" if not engine else "%.0f" % (100 * floor / engine)
    if budget is not None and uncommitted is not None and uncommitted <= budget and not (engine is not None and engine <= budget):
        verdict += ", the engine within it without its commits"
    print("%-44s %s %8.2f %9s %9s %9s %7s  %s" % (work, " ".join("%7.3f" % c.get(k, 0) for k in columns), floor, cell(engine),
                                                   cell(uncommitted), cell(budget), share, verdict))
    above_engine = above_engine or (engine is not None and floor > engine)
print("(floor: the time of the rules' system calls per operation alone, counted by strace -f -c in runs of their own,")
print(" and of the blocks the pool read out of the file's mapping without a call (mcopy, counted by the engine) or copied")
print(" into it instead of writing them (mwrite, the same, priced as a copy: the page faults they take are the engine's),")
print(f" priced at the unit costs measured on this run (bench_syscosts, medians): fcntl {costs['fcntl_setlk']:.2f}, "
      f"pwrite {costs['pwrite_4k']:.2f}")
print(f" (sequential records {costs['append_80']:.2f}), pread {costs['pread_4k']:.2f}, fdatasync {costs['fdatasync']:.1f}, "
      f"fstat and other calls {costs['fstat']:.2f}, a 4 KB copy from a mapping {costs['mapped_copy']:.2f} us;")
print(" floor %: of the engine's time;")
print(" no-sync: the engine's time per operation with its fdatasync calls made no-ops (the rows \"no commits\" above);")
print(" budget: the peer's time per operation x the aim ratio, the tighter of the two peers: GnuCOBOL x 0.5 and")
print(f" SQLite x 1.5 for indexed, GnuCOBOL x 1.0 for sequential; the counts and unit costs in {calls_dir})")
if above_engine:
    print("(a floor above the engine's time: a call cost more when its unit cost was measured than in the timed run,")
    print(" mostly fdatasync, whose cost follows the disk's other work)")
PY
