#!/usr/bin/env bash
# Installs the Debian packages the build needs, asking apt-get only for what is missing,
# so a second run is quick and needs no network. Usage: scripts/deps.sh [extra packages...]
# The Debian package's build needs the same: a package added here goes into Build-Depends in
# debian/control too.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libftdi1-dev
          libudev-dev umockdev libumockdev-dev libbenchmark-dev fonts-liberation xvfb at-spi2-core
          python3-pyatspi dbus-daemon sigrok-cli "$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Packages are missing and this is not root; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
