#!/usr/bin/env bash
# Runs x11perf against two builds of the server side by side and prints each
# test's rate on both, their ratio and the geometric mean of the ratios.
#
#   x11perf-compare.sh BASE NEW [options] [-- x11perf-test ...]
#
# BASE and NEW are installation directories (a build tree's xtavrin-root/ or a
# copy of one) or the xtavrin binaries inside them. Both servers run at once on
# displays of their own; the tests alternate between them test by test (the
# order flips every round), so a machine's changing load falls on both alike.
# With at least 4 cores each server and the client get a core of their own
# (XT_PERF_CPUS=B,N,C chooses them; 1,2,3 by default); the two servers swap
# their cores every round, since one core of a virtual machine can run a
# memory-bound test a quarter faster than another (an even --rounds gives
# each server each core equally often). XT_PERF_CPUS=C,C,C puts both servers
# and the client on one core: the servers take turns, no cache line crosses
# between cores, and the host's placement of the cores (see --pairs) drops
# out; measured so, two builds differ by what their code costs, still only
# on an otherwise idle machine. Runs that share a
# machine give each a display range of its own (XT_PERF_DISPLAY=N, default 180:
# the servers take the first free displays from N on).
#
# options:
#   --rounds N   runs of each test on each server (default 4; the median is kept)
#   --time S     seconds x11perf spends per run (default 2)
#   --short      one round of one second over a few tests (a smoke run)
#   --profile K=V  adds a profile key to both servers (repeatable)
#   --client PROG  runs PROG instead of x11perf: a client that takes
#                x11perf's -repeat, -time and test arguments and prints its
#                rates as x11perf does (bin/bench_image_rates)
#   --counts     also shows, under each test, what each server spent per
#                request (medians over the rounds): its processor time in
#                microseconds (user+system) and its system calls (poll,
#                recvfrom, sendmsg, getrusage), counted with perf stat over
#                the client's whole run. Rates of a shared machine wander;
#                these show what the wait and the reader cost, steadily.
#   --pairs PROG also shows, under each test, each run's rate and how far
#                that server's core was from the client's core just before
#                and just after it (RATE@BEFORE/AFTER): the round trip of a
#                cache line in ns, measured by PROG (bin/bench_core_pairs).
#                A virtual machine's host moves its cores about: when a
#                server's core and the client's share a host cache (~100 ns
#                rather than ~450), -putimage500 runs twice as fast, so a
#                ratio means little unless both sides had alike distances.
#   --restart    starts both servers afresh before every round, so that each
#                side's median spans several processes. (The rates of
#                -putimage500 that seemed to differ from one process to the
#                next follow where the host has the cores: see --pairs.)
#
# Without tests it runs the core set below. It is a measuring tool and never
# runs in CI: a figure from a shared machine means little alone.
set -euo pipefail

usage() { sed -n 2,51p "$0" | sed 's/^# \{0,1\}//'; exit 2; }

core_set=(-noop -pointer -prop -gc -create -ucreate -map -unmap -destroy -popup
  -move -resize -circulate -dot -rect1 -rect10 -rect100 -rect500
  -oddtilerect100 -eschertilerect100 -scroll100 -copywinwin100 -copywinwin500
  -copypixwin100 -copywinpix100 -copypixpix100 -copyplane100 -putimage100
  -putimage500 -getimage100 -ftext -f8text -polytext16 -fitext -circle100
  -dseg100 -seg10 -seg100 -line100 -wline10 -wline100 -fcircle100 -fellipse100
  -triangle100 -complex100)

[ $# -ge 2 ] || usage
resolve() {
  local p=$1
  [ -d "$p" ] && p="$p/xtavrin"
  [ -x "$p" ] || { echo "not a server binary: $1" >&2; exit 2; }
  (cd "$(dirname "$p")" && pwd)
}
base_dir=$(resolve "$1")
new_dir=$(resolve "$2")
shift 2

rounds=4 secs=2 tests=() extra=() client=x11perf counts=0 restart=0 pairs=
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --time) secs=$2; shift 2 ;;
    --short) rounds=1 secs=1 tests=(-noop -rect10 -copywinwin100 -ftext); shift ;;
    --profile) extra+=("$2"); shift 2 ;;
    --client) client=$2; shift 2 ;;
    --counts) counts=1; shift ;;
    --restart) restart=1; shift ;;
    --pairs) pairs=$2; shift 2 ;;
    --) shift; tests+=("$@"); break ;;
    -h|--help) usage ;;
    -*) tests+=("$1"); shift ;;
    *) usage ;;
  esac
done
[ ${#tests[@]} -gt 0 ] || tests=("${core_set[@]}")
if [ "$counts" = 1 ]; then
  command -v perf >/dev/null || { echo "--counts needs perf (Debian: linux-perf)" >&2; exit 2; }
fi
if [ -n "$pairs" ]; then
  [ -x "$pairs" ] || { echo "not a program: $pairs" >&2; exit 2; }
fi
if [ "$client" = x11perf ]; then
  command -v x11perf >/dev/null || { echo "x11perf is missing (Debian: x11-apps)" >&2; exit 2; }
else
  [ -x "$client" ] || { echo "not a client program: $client" >&2; exit 2; }
fi

tmp=$(mktemp -d /tmp/xt-perfcmp-XXXXXX)
# The servers start inside command substitutions (subshells): their ids go
# to files, which the exit reads.
cleanup() {
  local f
  for f in "$tmp"/*/pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

ncpu=$(nproc)
pin_base=() pin_new=() pin_client=()
# XT_PERF_CPUS=B,N,C picks the cores (default 1,2,3), so that runs that
# share a machine need not share cores.
if [ "$ncpu" -ge 4 ] && command -v taskset >/dev/null; then
  IFS=, read -r cb cn cc <<< "${XT_PERF_CPUS:-1,2,3}"
  pin_base=(taskset -c "$cb") pin_new=(taskset -c "$cn") pin_client=(taskset -c "$cc")
fi

free_display() {
  local d
  local first=${XT_PERF_DISPLAY:-180}
  for d in $(seq "$first" $((first + 80))); do
    [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.xt-display-$d.lock" ] || { echo "$d"; return; }
  done
  echo "no free display" >&2; exit 1
}

start_server() { # name dir pinning...
  local name=$1 dir=$2; shift 2
  local d; d=$(free_display)
  mkdir -p "$tmp/$name/profiles"
  {
    echo "[Settings]"
    echo "DisplayMode=0"
    echo "FontPath=$dir/fonts/misc"
    echo "AccessControl=1"
    echo "Protocols=17"
    echo "LogFile=$tmp/$name/XLOG.TXT"
    echo "SubstitutionMode=0"
    local kv; for kv in "${extra[@]}"; do echo "$kv"; done
  } > "$tmp/$name/profiles/bench.ini"
  XT_PROFILE_DIR="$tmp/$name/profiles" XT_INSTALL_DIR="$dir" \
    "$@" "$dir/xtavrin" ":$d" -profile bench > "$tmp/$name/out.txt" 2>&1 &
  echo $! > "$tmp/$name/pid"
  local i
  for i in $(seq 1 200); do
    [ -S "/tmp/.X11-unix/X$d" ] && DISPLAY=":$d" xdpyinfo >/dev/null 2>&1 && { echo "$d"; return; }
    sleep 0.05
  done
  echo "server $name did not start:" >&2; cat "$tmp/$name/out.txt" >&2; exit 1
}

dbase=$(start_server base "$base_dir" "${pin_base[@]}")
dnew=$(start_server new "$new_dir" "${pin_new[@]}")

# Stops both servers (waiting until they are gone) and starts them again.
restart_servers() {
  local name pid i
  for name in base new; do
    pid=$(cat "$tmp/$name/pid")
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
  dbase=$(start_server base "$base_dir" "${pin_base[@]}")
  dnew=$(start_server new "$new_dir" "${pin_new[@]}")
}

# Round r puts base on core B and new on core N when r is odd, the other way
# round when it is even (every thread of each server).
swap_cores() {
  [ ${#pin_base[@]} -gt 0 ] || return 0
  local b=$cb n=$cn
  [ $(( $1 % 2 )) -eq 1 ] || { b=$cn; n=$cb; }
  taskset -a -p -c "$b" "$(cat "$tmp/base/pid")" >/dev/null
  taskset -a -p -c "$n" "$(cat "$tmp/new/pid")" >/dev/null
}

run_rate() { # display test -> rate per second (empty when x11perf failed)
  DISPLAY=":$1" timeout $((secs * 20 + 60)) "${pin_client[@]}" "$client" -repeat 1 -time "$secs" "$2" 2>/dev/null |
    sed -n 's/.*( *\([0-9.]*\)\/sec).*/\1/p' | tail -1 || true
}

# A process's processor time so far, in clock ticks (user + system).
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

run_one() { # display test name -> rate; with --counts also appends the
  # server's costs per request to $tmp/name/costs
  [ "$counts" = 1 ] || { run_rate "$1" "$2"; return; }
  local pid t0 t1 s0 s1 rate
  pid=$(cat "$tmp/$3/pid")
  t0=$(ticks "$pid") s0=$(date +%s.%N)
  rate=$(perf stat -x, -o "$tmp/$3/perf.txt" -e syscalls:sys_enter_poll,syscalls:sys_enter_recvfrom \
    -e syscalls:sys_enter_sendmsg,syscalls:sys_enter_getrusage -p "$pid" -- bash -c "$(declare -f run_rate);
    $(declare -p secs client pin_client); run_rate $1 $2" 2>/dev/null || true)
  t1=$(ticks "$pid") s1=$(date +%s.%N)
  echo "$rate"
  [ -n "$rate" ] || return 0
  awk -F, -v rate="$rate" -v s="$(awk "BEGIN{print $s1 - $s0}")" -v ticks=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" '
    /^[0-9]/ { split($3, e, "sys_enter_"); n[e[2]] = $1 }
    END { r = rate * s; if (r <= 0) exit
      printf "%.2f %.3f %.3f %.3f %.3f\n", ticks / hz * 1e6 / r, n["poll"] / r, n["recvfrom"] / r,
        n["sendmsg"] / r, n["getrusage"] / r }' "$tmp/$3/perf.txt" >> "$tmp/$3/costs"
}

# The medians of the costs the runs of one test appended, one line.
costs_line() { # name
  [ -s "$tmp/$1/costs" ] || { echo "no counts"; return; }
  local k out=""
  for k in 1 2 3 4 5; do out+=" $(cut -d' ' -f$k "$tmp/$1/costs" | tr '\n' ' ' | median)"; done
  rm -f "$tmp/$1/costs"
  set -- $out
  printf 'us %s poll %s recvfrom %s sendmsg %s getrusage %s' "$1" "$2" "$3" "$4" "$5"
}

# With --pairs: the round trip in ns between a server's core and the client's.
pair_ns() { # server-core
  [ -n "$pairs" ] && [ ${#pin_client[@]} -gt 0 ] || return 0
  "$pairs" "$1" "$cc" 2>/dev/null | awk '{print $2}' || true
}

# Each run's rate with its core's distances from the client's: "RATE@B/A".
at_pairs() { # rates distances
  paste -d@ <(tr ' ' '\n' <<< "$1" | grep .) <(tr ' ' '\n' <<< "$2" | grep .) | tr '\n' ' ' | sed 's/^/ /; s/ $//'
}

median() { tr ' ' '\n' | { grep . || true; } | sort -g | awk '{v[NR]=$1} END {if (NR==0) print ""; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

printf '%-20s %14s %14s %8s\n' test base new new/base
sum=0 n=0
for t in "${tests[@]}"; do
  rb="" rn="" pb="" pn=""
  for r in $(seq 1 "$rounds"); do
    [ "$restart" = 1 ] && [ "$r" -gt 1 ] && restart_servers
    swap_cores "$r"
    if [ $(( r % 2 )) -eq 1 ]; then
      pb+=" $(pair_ns "${cb:-}")"; rb+=" $(run_one "$dbase" "$t" base)"; pb+="/$(pair_ns "${cb:-}")"
      pn+=" $(pair_ns "${cn:-}")"; rn+=" $(run_one "$dnew" "$t" new)"; pn+="/$(pair_ns "${cn:-}")"
    else
      pn+=" $(pair_ns "${cb:-}")"; rn+=" $(run_one "$dnew" "$t" new)"; pn+="/$(pair_ns "${cb:-}")"
      pb+=" $(pair_ns "${cn:-}")"; rb+=" $(run_one "$dbase" "$t" base)"; pb+="/$(pair_ns "${cn:-}")"
    fi
  done
  mb=$(echo "$rb" | median) mn=$(echo "$rn" | median)
  if [ -n "$mb" ] && [ -n "$mn" ] && awk "BEGIN{exit !($mb > 0 && $mn > 0)}"; then
    ratio=$(awk "BEGIN{printf \"%.2f\", $mn / $mb}")
    sum=$(awk "BEGIN{print $sum + log($mn / $mb)}"); n=$((n + 1))
  else
    ratio="failed"
  fi
  printf '%-20s %14s %14s %8s\n' "$t" "${mb:-?}" "${mn:-?}" "$ratio"
  if [ "$counts" = 1 ]; then
    printf '  per request, base: %s\n' "$(costs_line base)"
    printf '  per request, new:  %s\n' "$(costs_line new)"
  fi
  if [ -n "$pairs" ]; then
    printf '  rate@ns, base:%s\n' "$(at_pairs "$rb" "$pb")"
    printf '  rate@ns, new: %s\n' "$(at_pairs "$rn" "$pn")"
  fi
done
[ "$n" -gt 0 ] && printf '%-20s %14s %14s %8s\n' "geometric mean" "" "" "$(awk "BEGIN{printf \"%.2f\", exp($sum / $n)}")"
