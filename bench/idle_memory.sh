#!/usr/bin/env bash
# Resident memory of an idle server with no clients (the aim: under 64 MB).
# Usage: idle_memory.sh <build-dir> [--short]
set -euo pipefail
dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
root="$dir/xtavrin-root"
display=$((400 + $$ % 100))
tmp=$(mktemp -d)
mkdir -p "$tmp/profiles"
printf '[Settings]\nLogFile=%s/XLOG.TXT\nDisplayMode=0\nExtensions=0\nFontPath=%s/fonts/misc\n' "$tmp" "$root" \
  > "$tmp/profiles/bench.ini"
XT_PROFILE_DIR="$tmp/profiles" XT_INSTALL_DIR="$root" "$root/xtavrin" ":$display" -profile bench &
pid=$!
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
sleep 1
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
rm -rf "$tmp"
echo "idle server resident memory: $((rss / 1024)) MB (${rss} kB); aim: under 64 MB"
