#!/usr/bin/env bash
# The server's resident memory before, at the peak of and after a mix of
# real programs (clients_memory.py):
# Usage: clients_memory.sh <build-dir> [--short] [more clients_memory.py options]
set -euo pipefail
dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
shift || true
exec /usr/bin/python3 "$(dirname "$0")/clients_memory.py" "$dir" "$@"
