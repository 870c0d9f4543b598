#!/usr/bin/env bash
# Installs the Debian packages the build needs, asking apt-get only for what is missing,
# so a second run is quick and needs no network. Usage: scripts/deps.sh [extra packages...]
# The build dependencies are read from debian/control's Build-Depends, where they are kept
# once; besides them only what the package build never needs: the compiler a Debian build
# takes for granted and the benchmarks' library.
set -euo pipefail
cd "$(dirname "$0")/.."

# Build-Depends, one package a line: continuation lines joined, version constraints, build
# profiles and architecture lists dropped, debhelper's compatibility level left out.
build_depends() {
    sed -n '/^Build-Depends:/,/^[^ ]/p' debian/control |
        sed -e 's/^Build-Depends://' -e '/^[^ ]/d' |
        tr ',' '\n' |
        sed -e 's/([^)]*)//g' -e 's/<[^>]*>//g' -e 's/\[[^]]*\]//g' -e 's/|.*//' -e 's/[[:space:]]//g' |
        grep -v -e '^$' -e '^debhelper-compat$'
}

mapfile -t packages < <(build_depends)
if [ ${#packages[@]} -eq 0 ]; then
    echo "scripts/deps.sh: no Build-Depends found in debian/control" >&2
    exit 1
fi
packages+=(g++ libbenchmark-dev "$@")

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
