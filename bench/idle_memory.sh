#!/usr/bin/env bash
# Resident memory of an idle server with no clients, run with the shipped
# profile (the aim: under 30 MB), and where it goes: the mappings that hold
# the most, from /proc/PID/smaps.
# Usage: idle_memory.sh <build-dir> [--short]
set -euo pipefail
dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
root="$dir/xtavrin-root"
display=$((400 + $$ % 100))
tmp=$(mktemp -d)
# An empty profile directory: the shipped profile holds, the log goes here.
mkdir -p "$tmp/profiles"
XT_PROFILE_DIR="$tmp/profiles" XT_INSTALL_DIR="$root" "$root/xtavrin" ":$display" &
pid=$!
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
sleep 1
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
status=$(grep -E '^(RssAnon|RssFile|RssShmem)' "/proc/$pid/status" | tr -s ' \t' ' ' | tr '\n' ' ')
breakdown=$(awk '
  /^[0-9a-f]+-[0-9a-f]+ / { name = $6; if (name == "") name = "[anonymous]" }
  /^Rss:/ { rss[name] += $2 }
  /^Anonymous:/ { anon[name] += $2 }
  END { for (n in rss) if (rss[n] >= 256) printf "%8d kB  (%d kB private)  %s\n", rss[n], anon[n], n }
' "/proc/$pid/smaps" | sort -rn | head -12)
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
rm -rf "$tmp"
echo "idle server resident memory: $((rss / 1024)) MB (${rss} kB); aim: under 30 MB"
echo "  $status"
echo "$breakdown"
