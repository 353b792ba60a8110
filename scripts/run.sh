#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server headless on :1.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$here/build"
root="$here/build/xtavrin-root"
export XT_PROFILE_DIR=${XT_PROFILE_DIR:-$root/profiles}
exec "$root/xtavrin" :1 "$@"
