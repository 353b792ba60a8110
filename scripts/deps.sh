#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already present.
set -euo pipefail
pkgs=(g++ cmake ninja-build pkg-config ccache libgtest-dev libbenchmark-dev
  zlib1g-dev libxau-dev libxdmcp-dev libfreetype-dev libfontconfig-dev libsdl2-dev
  libosmesa6-dev mesa-utils xfonts-base x11-common fonts-dejavu-core
  x11-utils x11-apps x11-xserver-utils xterm xdotool python3-xlib python3-tk libx11-dev libxcb1-dev xauth xclip xsel
  iproute2 locales fonts-ipafont-gothic)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  $SUDO apt-get install -y -qq "${missing[@]}"
fi

# Debian's xdm, the display manager the XDMCP tests run on a port of their
# own. Its package would start it as the machine's display manager (port
# 177, an X server on :0): the install runs under a policy that lets no
# service start.
if ! dpkg -s xdm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  policy=/usr/sbin/policy-rc.d
  saved=""
  if [ -e "$policy" ]; then
    saved=$(mktemp)
    $SUDO cp -p "$policy" "$saved"
  fi
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  echo "installing: xdm"
  $SUDO apt-get update -qq || true
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xdm || echo "xdm could not be installed; its test will be skipped"
  if [ -n "$saved" ]; then
    $SUDO cp -p "$saved" "$policy"
    rm -f "$saved"
  else
    $SUDO rm -f "$policy"
  fi
fi
