#!/usr/bin/env bash
# Builds the Debian package varnek-remote_<version>_<arch>.deb: an optimised build with the
# distribution's hardening flags, installed into a staging tree, with its dependencies
# computed from the binaries (dpkg-shlibdeps).
# Usage: scripts/package.sh [--build-dir DIR] [--output-dir DIR]
#   --build-dir DIR   package an existing, already built tree instead of configuring and
#                     building build/package (the package test packages its own build)
#   --output-dir DIR  where the .deb goes (default build/)
# Prints the path of the package on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

build_dir=""
output_dir=build
while [ $# -gt 0 ]; do
    case $1 in
        --build-dir) build_dir=$(realpath "$2"); shift 2 ;;
        --output-dir) output_dir=$2; shift 2 ;;
        *) echo "usage: scripts/package.sh [--build-dir DIR] [--output-dir DIR]" >&2; exit 2 ;;
    esac
done

if [ -z "$build_dir" ]; then
    scripts/deps.sh dpkg-dev
    build_dir=$source_dir/build/package
    # Every hardening feature, bind-now included; given on each run so a reused tree gets them.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEK_WERROR=ON \
        -DVARNEK_BUILD_TESTS=OFF -DVARNEK_BUILD_BENCHMARKS=OFF \
        "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
        "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
    cmake --build "$build_dir"
fi

package=varnek-remote
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
architecture=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "no project version in $build_dir/CMakeCache.txt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The staging tree stands where dpkg-shlibdeps expects a package's files: debian/<package>.
root=$work/source/debian/$package
mkdir -p "$work/source/debian"
mkdir -m 755 "$root"
DESTDIR=$root cmake --install "$build_dir" --prefix /usr --strip > /dev/null

# What Debian asks of every package's documentation folder: copyright and changelog.
doc=$root/usr/share/doc/$package
install -d -m 755 "$doc"
install -m 644 dist/debian/copyright "$doc/copyright"
sed "s/@VERSION@/$version/" dist/debian/changelog | gzip -9 -n > "$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"

install -d -m 755 "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 644 "$root/DEBIAN/md5sums"

# Shared libraries the binaries load; the platform plugin and the fonts are loaded at run
# time and named by hand.
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" > "$work/source/debian/control"
shlib_depends=$(cd "$work/source" &&
    dpkg-shlibdeps -O "debian/$package/usr/bin/varnek-remote" "debian/$package/usr/bin/varnek-sim" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlib_depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

sed -e "s/@VERSION@/$version/" -e "s/@ARCHITECTURE@/$architecture/" \
    -e "s/@DEPENDS@/$shlib_depends, qt6-qpa-plugins, fonts-liberation/" \
    -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$root" | cut -f1)/" \
    dist/debian/control > "$root/DEBIAN/control"

mkdir -p "$output_dir"
deb=$output_dir/${package}_${version}_${architecture}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" > /dev/null
echo "$deb"
