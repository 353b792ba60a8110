#!/usr/bin/env bash
# What the XDMCP tests and the dialogs need beside the build: a Japanese
# face for the dialogs' texts, and Debian's xdm, the display manager the
# tests run on a port of their own. The xdm package would start it as the
# machine's display manager (port 177, an X server on :0): its install runs
# under a policy that lets no service start, and the machine's own policy
# (if it has one) comes back afterwards.
set -euo pipefail
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
updated=""
update() {
  [ -n "$updated" ] && return 0
  updated=1
  $SUDO apt-get update -qq || true
}
if ! installed fonts-ipafont-gothic; then
  echo "installing: fonts-ipafont-gothic"
  update
  $SUDO apt-get install -y -qq fonts-ipafont-gothic || echo "deps: no Japanese face; dialog texts show as boxes"
fi
if ! installed xdm; then
  policy=/usr/sbin/policy-rc.d
  saved=""
  if [ -e "$policy" ]; then
    saved=$(mktemp)
    $SUDO cp -p "$policy" "$saved"
  fi
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  echo "installing: xdm"
  update
  $SUDO apt-get install -y -qq xdm || echo "deps: xdm could not be installed; its test skips"
  if [ -n "$saved" ]; then
    $SUDO cp -p "$saved" "$policy"
    rm -f "$saved"
  else
    $SUDO rm -f "$policy"
  fi
fi
