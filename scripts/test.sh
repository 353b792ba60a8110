#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   test.sh             the normal build (build/)
#   test.sh --sanitize  an AddressSanitizer + UBSan build (build-asan/),
#                       with the server allocator routed to malloc
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
  dir="$here/build-asan"
  "$here/scripts/build.sh" "$dir" -DXT_SANITIZE=ON -DXT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
else
  dir="$here/build"
  "$here/scripts/build.sh" "$dir"
fi
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --timeout 600
if [ "${1:-}" != "--sanitize" ] && [ -x "$here/bench/run-short.sh" ]; then
  "$here/bench/run-short.sh" "$dir"
fi
