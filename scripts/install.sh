#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the programs need.
# Idempotent; does nothing (quickly) when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libfltk1.3-dev libfreetype-dev libfontconfig-dev
  fonts-dejavu-core fonts-ipafont-gothic fonts-ipafont-mincho unicode-data
  googletest libgtest-dev libbenchmark-dev libpixman-1-dev libssl-dev
  xvfb x11-apps xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${packages[@]}"
