#!/bin/sh
# Compiles status_oracle.cbl with GnuCOBOL, runs it in an empty directory and writes the
# statuses it shows as the table gnucobol_statuses.inc that the oracle test includes.
# Usage: regenerate_statuses.sh   (needs cobc; run it again when the COBOL program changes)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cobc -x -o "$work/status_oracle" "$here/status_oracle.cbl"
(cd "$work" && ./status_oracle) > "$work/statuses.txt"
{
  echo "// Written by regenerate_statuses.sh from the output of status_oracle.cbl ($(cobc --version | head -1))."
  echo "// Each row: the road and the file status GnuCOBOL shows for it."
  awk 'NF == 2 { printf "{\"%s\", \"%s\"},\n", $1, $2 } NF != 2 { exit 1 }' "$work/statuses.txt"
} > "$here/gnucobol_statuses.inc"
echo "$(grep -c '^{' "$here/gnucobol_statuses.inc") roads written to gnucobol_statuses.inc"
