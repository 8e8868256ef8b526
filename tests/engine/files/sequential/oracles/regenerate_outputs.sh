#!/bin/sh
# Records what the independent tools write, as hex strings in recorded_outputs.inc for the byte
# oracle test: gfortran's unformatted sequential file of varrec.f90 (its small record list) and
# its unformatted direct file (fixed records), and GnuCOBOL's line sequential files of
# line_output.cbl.
# Usage: regenerate_outputs.sh   (needs gfortran, cobc and xxd)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gfortran -o "$work/varrec" "$here/varrec.f90"
cobc -x -o "$work/line_output" "$here/line_output.cbl"
(cd "$work" && ./varrec write VARREC.DAT small && ./varrec direct FIXREC.DAT && ./line_output)
hex() { xxd -p "$work/$1" | tr -d '\n'; }
{
  echo "// Written by regenerate_outputs.sh: the bytes of files written by $(gfortran --version | head -1)"
  echo "// and by $(cobc --version | head -1), in hexadecimal."
  echo "constexpr const char* kGfortranSmallRecordsHex = \"$(hex VARREC.DAT)\";"
  echo "constexpr const char* kGfortranDirectRecordsHex = \"$(hex FIXREC.DAT)\";"
  echo "constexpr const char* kGnuCobolPlainLinesHex = \"$(hex PLAIN.TXT)\";"
  echo "constexpr const char* kGnuCobolAdvancingLinesHex = \"$(hex ADVANCING.TXT)\";"
} > "$here/recorded_outputs.inc"
echo "recorded_outputs.inc written"
