#!/usr/bin/env bash
# The server's resident memory under a soak of clients (soak_memory.py):
# Usage: soak_memory.sh <build-dir> [--short] [more soak_memory.py options]
set -euo pipefail
dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
shift || true
exec /usr/bin/python3 "$(dirname "$0")/soak_memory.py" "$dir" "$@"
