#!/usr/bin/env bash
# Runs every benchmark program of a build tree in a short mode and prints its
# figures. CI calls it; it never fails on a figure, only on a crash.
set -euo pipefail
dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
shopt -s nullglob
for b in "$dir"/bin/bench_*; do
  [ -x "$b" ] || continue
  # A client of a running display, which x11perf-compare.sh drives.
  [ "$(basename "$b")" = bench_image_rates ] && continue
  echo "== $(basename "$b")"
  # A measuring tool of two cores, not a benchmark: one pair as a smoke run.
  if [ "$(basename "$b")" = bench_core_pairs ]; then
    [ "$(nproc)" -ge 2 ] && "$b" 0 1
    continue
  fi
  "$b" --benchmark_min_time=0.01 --benchmark_format=console
done
for s in "$(dirname "$0")"/*.sh; do
  case "$(basename "$s")" in run-short.sh|x11perf-compare.sh|tree-steps-compare.sh) continue ;; esac
  echo "== $(basename "$s")"
  "$s" "$dir" --short
done
