#!/usr/bin/env bash
# Counts, with strace -f -c, the system calls each engine phase of the indexed table and each
# shared sequential write of the seqrel table makes, in runs of their own (never timed; strace's
# timings are not used). Leaves in OUT_DIR/syscalls/:
#   RUN.strace and RUN.out      strace's summary and the bench's own output of each run (for
#                               seqrel, then "records N"), where RUN is indexed-MODE-PHASE (MODE
#                               shared or locked) or seqrel-NAME;
#   indexed-MODE-base, seqrel-NAME-base   the runs whose calls are subtracted: the indexed bench
#                               starting and doing no phase, the seqrel bench writing no record.
# Each indexed phase runs alone on the file the earlier phases left (bench_indexed ... existing,
# in the table's order; the reads change nothing, so the updates run on a copy of the file the
# inserts made, beside them), so that the inserts are counted once; the calls per operation are
# (calls of the run - calls of the base run) / operations. The indexed counts run with the
# table's N, IX_COUNT_N records (default 200000): how many blocks the pool must write or read
# again depends on the file's size. The sequential writes run with SEQ_COUNT_N records (default
# 20000): their calls per record are the same for any count (checked against 200000), and strace
# makes each call some 20 to 60 times slower.
# Usage: count_syscalls.sh BUILD_DIR OUT_DIR   (exits 3, writing nothing, when strace is missing)
set -euo pipefail
build=${1:?usage: count_syscalls.sh BUILD_DIR OUT_DIR}
out=${2:?usage: count_syscalls.sh BUILD_DIR OUT_DIR}/syscalls
command -v strace > /dev/null || exit 3
n=${IX_COUNT_N:-200000}
seq_n=${SEQ_COUNT_N:-20000}
bench="$build/bench"
work=$(mktemp -d /tmp/zep-count-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

traced() {  # RUN COMMAND...: strace's summary in RUN.strace, the command's output in RUN.out
  local run=$1
  shift
  strace -f -c -o "$out/$run.strace" "$@" > "$out/$run.out" || { echo "count_syscalls.sh: $run failed" >&2; return 1; }
}

indexed() {  # MODE: the phases of the table's order, each alone on the file the earlier ones left
  local mode=$1 durability=buffered phase
  [[ $mode == locked ]] && durability=locked
  local dir="$work/$mode"
  mkdir -p "$dir"
  traced "indexed-$mode-base" "$bench/bench_indexed" engine "$n" "$dir" "$durability" existing || return 1
  traced "indexed-$mode-insert" "$bench/bench_indexed" engine "$n" "$dir" "$durability" insert || return 1
  # The reads leave the file as it was: the updates run beside them on a copy.
  cp -a "$dir" "$dir-updated"
  {
    for phase in rewrite delete; do
      traced "indexed-$mode-$phase" "$bench/bench_indexed" engine "$n" "$dir-updated" "$durability" "existing,$phase" ||
        return 1
    done
  } &
  local updates=$!
  for phase in read start scan; do
    traced "indexed-$mode-$phase" "$bench/bench_indexed" engine "$n" "$dir" "$durability" "existing,$phase" || return 1
  done
  wait $updates || return 1
  rm -rf "$dir" "$dir-updated"
}

seqinsert() {  # MODE
  local mode=$1 durability=buffered
  [[ $mode == locked ]] && durability=locked
  mkdir -p "$work/$mode-seq"
  traced "indexed-$mode-seqinsert" "$bench/bench_indexed" engine "$n" "$work/$mode-seq" "$durability" seqinsert || return 1
  rm -rf "$work/$mode-seq"
}

seqrel() {
  local name records run
  for name in line_sequential_shared record_sequential_shared; do
    for records in 0 "$seq_n"; do
      run="seqrel-$name"
      [[ $records == 0 ]] && run="$run-base"
      ZEP_SEQREL_RECORDS=$records ZEP_SEQREL_WRITE_ONLY=1 \
        traced "$run" "$bench/bench_seqrel" --benchmark_filter="/$name/" --benchmark_format=json || return 1
      echo "records $records" >> "$out/$run.out"
    done
  done
}

# Two chains side by side (three while the indexed updates run beside the reads): the traced calls
# are slow, each chain waits on one process at a time.
indexed shared &
first=$!
{ indexed locked && seqinsert locked && seqrel && seqinsert shared; } &
second=$!
failed=0
wait $first || failed=1
wait $second || failed=1
exit $failed
