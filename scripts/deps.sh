#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already present.
set -euo pipefail
# The XDMCP tests' display manager and the dialogs' Japanese face.
bash "$(dirname "$0")/deps_xdm.sh"
pkgs=(g++ cmake ninja-build pkg-config ccache libgtest-dev libbenchmark-dev
  zlib1g-dev libxau-dev libxdmcp-dev libfreetype-dev libfontconfig-dev libsdl2-dev
  libosmesa6-dev mesa-utils xfonts-base x11-common fonts-dejavu-core
  x11-utils x11-apps x11-xserver-utils xterm xdotool python3-xlib python3-tk libx11-dev libxcb1-dev xauth xclip xsel
  iproute2 locales)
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
