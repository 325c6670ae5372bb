#!/usr/bin/env bash
# Times korvella against cmp and cat on the same files, alternating, and prints
# medians, ratios and peak memory.
#   bench/run.sh [-s SIZE_MIB] [-n RUNS] [-k KORVELLA] [-o OTHER_KORVELLA]... [-d DIR] [-p] [-m] [-c]
# SIZE_MIB defaults to 1024, RUNS to 5, KORVELLA to build/release/korvella.
# Each OTHER_KORVELLA (optional, repeatable) is timed too, e.g. an older build.
# DIR keeps the test files between runs (made there when missing); by default they
# go to a temporary directory that is removed at the end. -p times the Python
# module's compare_files too (python/ and the library of KORVELLA's build tree).
# -m times korvella-map beside KORVELLA (100 windows; and the ranges, -r).
# -c times cold files: both files of a pair are dropped from the page cache before
# every timed run (of every program).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
size=1024 runs=5 korvella="$here/../build/release/korvella" others=() dir="" python=""
cold="" map=""
while getopts "s:n:k:o:d:pmc" opt; do
  case $opt in
    s) size=$OPTARG ;; n) runs=$OPTARG ;; k) korvella=$OPTARG ;; o) others+=("$(realpath "$OPTARG")") ;; d) dir=$OPTARG ;; p) python=1 ;; m) map=1 ;; c) cold=1 ;;
    *) sed -n '2,12p' "$0"; exit 2 ;;
  esac
done
export KORVELLA_BENCH_DIR="$dir" KORVELLA_BENCH_COLD="$cold"
if [[ -n $map ]]; then
  export KORVELLA_BENCH_MAP="$(realpath "$(dirname "$korvella")")/korvella-map"
fi
if [[ -n $python ]]; then
  export KORVELLA_BENCH_PYTHON=1 PYTHONPATH="$here/../python${PYTHONPATH:+:$PYTHONPATH}"
  export KORVELLA_LIBRARY="$(realpath "$(dirname "$korvella")")/libkorvella.so.1"
fi
exec python3 "$here/bench.py" "$size" "$runs" "$(realpath "$korvella")" ${others[@]+"${others[@]}"}
