#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already present.
set -euo pipefail
# The XDMCP tests' display manager and the dialogs' Japanese face.
bash "$(dirname "$0")/deps_xdm.sh"
pkgs=(g++ cmake ninja-build pkg-config ccache libgtest-dev libbenchmark-dev clang-format
  zlib1g-dev libxau-dev libxdmcp-dev libfreetype-dev libfontconfig-dev libsdl2-dev
  libosmesa6-dev mesa-utils xfonts-base x11-common fonts-dejavu-core
  x11-utils x11-apps x11-xserver-utils xterm xdotool python3-xlib python3-tk libx11-dev libxcb1-dev xauth xclip xsel
  iproute2 locales xfonts-75dpi xfonts-100dpi
  # The protocol's XML that the wire layer is generated from, and the check
  # of our own XML against its schema.
  xcb-proto libxml2-utils)
# The programs of the toolkit tests, without what they merely recommend.
# Writer is the largest of them (about 90 MB to fetch, under 3 minutes to
# install).
lean=(libcairo2-dev python3-pyqt5 python3-gi gir1.2-gtk-3.0 gir1.2-gtk-2.0 emacs-gtk feh imagemagick
  default-jre libreoffice-writer libsdl2-tests)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
missing_lean=()
for p in "${lean[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing_lean+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_lean[@]} -gt 0 ]; then
  echo "installing: ${missing[*]} ${missing_lean[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq "${missing[@]}"
  fi
  # A toolkit that cannot be had only skips its test.
  if [ ${#missing_lean[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing_lean[@]}" ||
      echo "deps: some toolkit packages could not be installed; their tests skip"
  fi
fi
