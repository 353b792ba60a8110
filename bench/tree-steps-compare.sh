#!/usr/bin/env bash
# Runs bench_tree_steps against two installations of the server in
# alternating rounds (the order flips every round, so that a machine's
# changing load falls on both alike) and prints each step's median in ms
# per number of children, with base/new (above 1: new is faster), then the
# server's CPU time in each step (cpu_<step>), where the bench reports it.
#
#   tree-steps-compare.sh BASE NEW [ROUNDS] [BUILD]
#
# BASE and NEW are installation directories (a build tree's xtavrin-root/);
# the bench program is BUILD's (default: this checkout's build/). ROUNDS
# defaults to 5. A measuring tool: it never runs in CI, and one figure from
# a shared machine means little alone.
set -euo pipefail

[ $# -ge 2 ] || { sed -n 2,12p "$0" | sed 's/^# \{0,1\}//'; exit 2; }
base=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
rounds=${3:-5}
build=${4:-$(cd "$(dirname "$0")/.." && pwd)/build}
prog=$build/bin/bench_tree_steps
[ -x "$prog" ] || { echo "no $prog (a build with XT_BENCH=ON)" >&2; exit 2; }
for d in "$base" "$new"; do [ -x "$d/xtavrin" ] || { echo "no server in $d" >&2; exit 2; }; done

tmp=$(mktemp -d /tmp/xt-treecmp-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

for r in $(seq 1 "$rounds"); do
  order="base new"
  [ $((r % 2)) -eq 1 ] || order="new base"
  for which in $order; do
    dir=$base
    [ "$which" = new ] && dir=$new
    XT_INSTALL_DIR=$dir "$prog" --benchmark_format=json --benchmark_min_time=0.01 \
      > "$tmp/$which-$r.json" 2> "$tmp/$which-$r.err" || { cat "$tmp/$which-$r.err" >&2; exit 1; }
  done
done

python3 - "$tmp" <<'EOF'
import glob, json, statistics, sys
from collections import defaultdict
steps = ["create", "map_subwindows", "move_parent_x50", "raise_child_x200",
         "move_child_x200", "unmap_map_parent_x20", "destroy"]
ms = defaultdict(list)
for path in glob.glob(sys.argv[1] + "/*.json"):
    which = path.rsplit("/", 1)[1].split("-")[0]
    for b in json.load(open(path))["benchmarks"]:
        n = int(b["name"].split("/")[1])
        for s in steps + ["cpu_" + s for s in steps]:
            if s in b:
                ms[(which, n, s)].append(b[s])
print("%-22s %6s %10s %10s %9s" % ("step", "N", "base", "new", "base/new"))
for n in sorted({k[1] for k in ms}):
    for s in steps + ["cpu_" + s for s in steps]:
        if not ms[("base", n, s)] or not ms[("new", n, s)]:
            continue
        b, w = statistics.median(ms[("base", n, s)]), statistics.median(ms[("new", n, s)])
        print("%-22s %6d %10.2f %10.2f %9.2f" % (s, n, b, w, b / w if w else float("nan")))
EOF
