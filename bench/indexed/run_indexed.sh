#!/usr/bin/env bash
# Indexed files side by side: the engine (bench_indexed engine), GnuCOBOL's indexed files
# (ixbench.cbl, cobc -x -O2) and SQLite (bench_indexed sqlite, WAL), the same workload of
# 100-byte records with two keys on every side (the prime key and one alternate key with
# duplicates; SQLite: the primary key and one index). The engine's side is the file layer
# (bench_indexed calls the file manager as the file statements do: no program is interpreted),
# GnuCOBOL's a compiled program, SQLite's its C API. Prints one table of operations per second,
# bytes on disk per record and the time ratios engine / peer (below 1: the engine is faster):
#   - shared, for each N: the files opened without WITH LOCK (the engine locks and checks the
#     file for every operation, as other processes may share it), GnuCOBOL as it comes, SQLite
#     with synchronous=OFF (nothing waits for the disk) and every operation a transaction of its
#     own (autocommit: what each operation of a shared open is);
#   - locked, for each N: every OPEN WITH LOCK (engine and GnuCOBOL; SQLite synchronous=OFF with
#     each phase one transaction: what a file held by one opener is);
#   - seqinsert rows: the inserts of a fresh file in ascending key order;
#   - shared and locked without commits, for each N: the engine's same runs with its commits
#     (fdatasync, at OPEN and CLOSE and at the end of every update that grew the file) made
#     no-ops by a preload library (libzep_bench_nocommit.so), beside the same peer figures: the
#     peers make no such call, so the difference to the rows above is what the engine's commits
#     cost on this run;
#   - durable, for IX_DURABLE_N records (default 2000; every update waits for the disk or its
#     log): the engine with ENABLE-ATOMIC-IO beside SQLite synchronous=NORMAL, and with
#     ENABLE-ATOMIC-IO and FORCE-CLOSED beside SQLite synchronous=FULL.
# Every run but the durable ones is made IX_RUNS times (default 3) and each cell shows the median
# time. "start" counts START + 10 READ NEXT as one operation. Measurements only.
# Usage: run_indexed.sh BUILD_DIR [N ...]   (default N: 200000)
set -euo pipefail
build=${1:?usage: run_indexed.sh BUILD_DIR [N ...]}
shift
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(200000)
durable_n=${IX_DURABLE_N:-2000}
runs=${IX_RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench/bench_indexed"
nocommit="$build/bench/libzep_bench_nocommit.so"
[[ -x "$bench" ]] || { echo "run_indexed.sh: $bench not built (needs SQLite's development files)" >&2; exit 1; }
work=$(mktemp -d /tmp/zep-ixbench-XXXXXX)
trap 'rm -rf "$work"' EXIT

have_cobc=0
if command -v cobc > /dev/null && cobc -x -O2 -free -o "$work/ixbench" "$here/ixbench.cbl"; then have_cobc=1; fi

results="$work/results"   # lines: N MODE SIDE PHASE OPERATIONS SECONDS ERRORS | N MODE SIDE bytes X
: > "$results"

run_bench() {  # N MODE SIDE DURABILITY PHASES [PRELOAD]
  local n=$1 mode=$2 side=$3 durability=$4 phases=$5 preload=${6:-}
  local dir="$work/$side-$mode-$n"
  mkdir -p "$dir"
  LD_PRELOAD=$preload "$bench" "$side" "$n" "$dir" "$durability" "$phases" | while read -r phase ops secs errors; do
    if [[ $phase == bytes_per_record ]]; then [[ $phases == seqinsert ]] || echo "$n $mode $side bytes $ops"
    elif [[ $phase != mapped_copies && $phase != mapped_writes ]]; then echo "$n $mode $side $phase $ops $secs $errors"; fi
  done >> "$results" || echo "run_indexed.sh: $side $mode $n failed" >&2
  rm -rf "$dir"
}

run_cobc() {  # N MODE PHASES [lock]
  local n=$1 mode=$2 phases=$3 lock=${4:-} phase t0 t1 out
  local dir="$work/cobc-$mode-$n"
  mkdir -p "$dir"
  for phase in ${phases//,/ }; do
    t0=$(date +%s%N)
    out=$("$work/ixbench" "$phase" "$n" "$dir/BENCH.DAT" $lock)
    t1=$(date +%s%N)
    set -- $out
    echo "$n $mode cobc $phase $((10#$1)) $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", (b - a) / 1e9 }') $((10#$2))" >> "$results"
    if [[ $phase == insert ]]; then
      echo "$n $mode cobc bytes $(du -cb "$dir"/BENCH.DAT* | tail -1 | awk -v n="$n" '{ printf "%.1f", $1 / n }')" >> "$results"
    fi
  done
  rm -rf "$dir"
}

all=insert,read,start,scan,rewrite,delete
for n in "${sizes[@]}"; do
  for ((run = 1; run <= runs; ++run)); do
    run_bench "$n" shared engine buffered "$all"
    run_bench "$n" shared engine buffered seqinsert
    if [[ $have_cobc -eq 1 ]]; then
      run_cobc "$n" shared "$all"
      run_cobc "$n" shared seqinsert
    fi
    run_bench "$n" shared sqlite off-each "$all"
    run_bench "$n" shared sqlite off-each seqinsert
    run_bench "$n" locked sqlite off "$all"
    run_bench "$n" locked sqlite off seqinsert
    run_bench "$n" locked engine locked "$all"
    run_bench "$n" locked engine locked seqinsert
    if [[ $have_cobc -eq 1 ]]; then
      run_cobc "$n" locked "$all" lock
      run_cobc "$n" locked seqinsert lock
    fi
    if [[ -f $nocommit ]]; then
      run_bench "$n" sharednc engine buffered "$all" "$nocommit"
      run_bench "$n" sharednc engine buffered seqinsert "$nocommit"
      run_bench "$n" lockednc engine locked "$all" "$nocommit"
      run_bench "$n" lockednc engine locked seqinsert "$nocommit"
    fi
  done
  # The rows without the engine's commits have the peers' figures of their mode.
  if [[ -f $nocommit ]]; then
    grep -E "^$n shared (cobc|sqlite) " "$results" | sed 's/ shared / sharednc /' >> "$results"
    grep -E "^$n locked (cobc|sqlite) " "$results" | sed 's/ locked / lockednc /' >> "$results"
  fi
done
run_bench "$durable_n" atomic engine atomic insert,rewrite,delete
run_bench "$durable_n" atomic sqlite normal insert,rewrite,delete
run_bench "$durable_n" forced engine atomic-forced insert,rewrite,delete
run_bench "$durable_n" forced sqlite full insert,rewrite,delete

awk -v runs="$runs" '
  # The median of the times recorded under a key (the middle one, or the mean of the middle two).
  function median(key,   i, j, t, n, v) {
    n = countOf[key]
    for (i = 1; i <= n; ++i) v[i] = secsAt[key, i]
    for (i = 2; i <= n; ++i)
      for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  function rate(key,   ops, secs) {
    if (!(key in opsOf)) return ""
    ops = opsOf[key]; secs = median(key)
    if (phaseOf[key] == "start") ops /= 10
    return secs > 0 ? ops / secs : ""
  }
  function shown(key, r) { r = rate(key); return r == "" ? "-" : ((key in errorsOf && errorsOf[key] > 0) ? sprintf("%.0f!", r) : sprintf("%.0f", r)) }
  function ratio(e, p,   re, rp) { re = rate(e); rp = rate(p); return (re == "" || rp == "" || re == 0) ? "-" : sprintf("%.2f", rp / re) }
  {
    key = $1 " " $2 " " $3 " " $4
    if ($4 == "bytes") { bytes[key] = $5 }
    else { opsOf[key] = $5; secsAt[key, ++countOf[key]] = $6; errorsOf[key] += $7; phaseOf[key] = $4 }
    if (!($1 " " $2 in seen)) { seen[$1 " " $2] = 1; order[++rows] = $1 " " $2 }
  }
  END {
    label["shared"] = "shared (SQLite sync OFF, 1 transaction/op)"
    label["locked"] = "WITH LOCK (SQLite sync OFF, 1 transaction/phase)"
    label["sharednc"] = "no commits, shared (SQLite as shared)"
    label["lockednc"] = "no commits, WITH LOCK (SQLite as WITH LOCK)"
    label["atomic"] = "ENABLE-ATOMIC-IO (SQLite synchronous=NORMAL)"
    label["forced"] = "ATOMIC-IO + FORCE-CLOSED (SQLite synchronous=FULL)"
    printf "%-8s %-10s %-50s %11s %11s %11s %8s %8s\n", "N", "op", "durability", "engine/s", "GnuCOBOL/s", "SQLite/s", "e/GnuC", "e/SQLite"
    split("seqinsert insert read start scan rewrite delete", phases, " ")
    for (r = 1; r <= rows; ++r) {
      split(order[r], nm, " ")
      for (p = 1; p <= 7; ++p) {
        e = order[r] " engine " phases[p]; c = order[r] " cobc " phases[p]; s = order[r] " sqlite " phases[p]
        if (!(e in opsOf) && !(s in opsOf)) continue
        printf "%-8s %-10s %-50s %11s %11s %11s %8s %8s\n", nm[1], phases[p], label[nm[2]], shown(e), shown(c), shown(s), ratio(e, c), ratio(e, s)
      }
      e = order[r] " engine bytes"; c = order[r] " cobc bytes"; s = order[r] " sqlite bytes"
      printf "%-8s %-10s %-50s %11s %11s %11s\n", nm[1], "bytes/rec", label[nm[2]], (e in bytes ? bytes[e] : "-"), (c in bytes ? bytes[c] : "-"), (s in bytes ? bytes[s] : "-")
    }
    print "(\"!\": some operations of that cell failed; start = START + 10 READ NEXT; e/GnuC and e/SQLite: engine time / peer time;"
    print " the medians of " runs " runs but for the durable rows; \"no commits\": the engine with its fdatasync calls made no-ops;"
    print " every side two keys (prime + one alternate with duplicates); engine: the file layer, no program; GnuCOBOL: a"
    print " compiled program; SQLite: its C API)"
  }' "$results"
