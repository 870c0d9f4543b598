#!/usr/bin/env bash
# Builds the Debian package varnek-remote_<version>_<arch>.deb with dpkg-buildpackage from a
# copy of this tree (debian/ holds how), so the checkout stays as it is. The tests are built and
# run as part of it unless DEB_BUILD_OPTIONS holds nocheck. Compiles through ccache where it is
# installed.
# Usage: scripts/package.sh [--work-dir DIR] [--output-dir DIR]
#   --work-dir DIR    where the copy is built (default build/package; emptied first)
#   --output-dir DIR  where the .deb goes (default build/)
# Prints the path of the package on its last line; dpkg-buildpackage's output goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

work_dir=$source_dir/build/package
output_dir=build
while [ $# -gt 0 ]; do
    case $1 in
        --work-dir) work_dir=$(realpath -m "$2"); shift 2 ;;
        --output-dir) output_dir=$2; shift 2 ;;
        *) echo "usage: scripts/package.sh [--work-dir DIR] [--output-dir DIR]" >&2; exit 2 ;;
    esac
done

# The copy must not land inside the tree it copies (build/ is left out of the copy).
case $work_dir/ in
    "$source_dir"/build/*) ;;
    "$source_dir"/*) echo "--work-dir inside the checkout must be below build/" >&2; exit 2 ;;
esac
case $source_dir/ in
    "$work_dir"/*) echo "--work-dir must not hold the checkout" >&2; exit 2 ;;
esac

scripts/deps.sh build-essential debhelper

# The sources as they stand, without build trees, git's store or an earlier package build.
rm -rf "$work_dir"
copy=$work_dir/source
mkdir -p "$copy"
tar -C "$source_dir" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude='./obj-*' \
    --exclude=./debian/varnek-remote --exclude=./debian/.debhelper -cf - . | tar -C "$copy" -xf -

# ccache takes paths relative to the copy, so the cache fills from any checkout's package build.
# debhelper gives the build a home folder of its own, so ccache is told where its cache is.
source scripts/use-ccache.sh
export CCACHE_BASEDIR=$copy
if command -v ccache > /dev/null; then
    CCACHE_DIR=$(ccache --get-config cache_dir)
    export CCACHE_DIR
fi
(cd "$copy" && dpkg-buildpackage -b -us -uc) >&2

package=$(dpkg-parsechangelog -l debian/changelog -S Source)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb=$work_dir/${package}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "dpkg-buildpackage made no $deb" >&2; exit 1; }
mkdir -p "$output_dir"
cp "$deb" "$output_dir/"
echo "$output_dir/$(basename "$deb")"
