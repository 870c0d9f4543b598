#!/usr/bin/env bash
# The Debian package as a user gets it: built from this source tree by scripts/package.sh
# (dpkg-buildpackage, without the tests, which have run in BUILD_DIR already), it holds the
# programs, desktop entry, metainfo, icons, manual pages and documentation; its version is the
# project's; desktop-file-validate, appstreamcli and lintian find no errors; and the program and the
# simulator extracted from it start and connect to each other.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

deb=$(DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" "$source_dir/scripts/package.sh" \
    --work-dir "$build_dir/package" --output-dir "$work" | tail -n 1)
[ -f "$deb" ] || fail "no package built"
[[ $(basename "$deb") =~ ^varnek-remote_[0-9.]+_[a-z0-9]+\.deb$ ]] || fail "package named $(basename "$deb")"
# debian/changelog names the package's version, CMakeLists.txt the programs'.
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$project_version" ] ||
    fail "package version $(dpkg-deb -f "$deb" Version), project version $project_version"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in usr/bin/varnek-remote usr/bin/varnek-sim usr/bin/varnek \
    usr/share/applications/de.varnek.remotecontrol.desktop \
    usr/share/metainfo/de.varnek.remotecontrol.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/varnek-remote.svg \
    usr/share/icons/hicolor/48x48/apps/varnek-remote.png \
    usr/share/icons/hicolor/256x256/apps/varnek-remote.png \
    usr/share/man/man1/varnek-remote.1.gz usr/share/man/man1/varnek-sim.1.gz usr/share/man/man1/varnek.1.gz \
    usr/share/bash-completion/completions/varnek usr/share/doc/varnek-remote/docs/cli.md \
    usr/share/doc/varnek-remote/copyright usr/share/doc/varnek-remote/changelog.gz \
    usr/share/doc/varnek-remote/README.md usr/share/doc/varnek-remote/docs/screenshot.png \
    usr/share/doc/varnek-remote/docs/hardware.md usr/share/doc/varnek-remote/docs/remote.md \
    usr/lib/udev/rules.d/70-varnek-rs485.rules \
    usr/share/doc/varnek-remote/docs/logic-analyser.md usr/share/doc/varnek-remote/docs/screenshot-logic-analyser.png \
    usr/share/varnek/sigrok-decoders/varnek/__init__.py usr/share/varnek/sigrok-decoders/varnek/pd.py \
    usr/share/varnek/sigrok-decoders/varnek/commands.py; do
    grep -qxF "./$path" <<< "$contents" || fail "the package lacks /$path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libc6 libqt6core6 libqt6widgets6 libqt6svg6 libftdi1-2 qt6-qpa-plugins; do
    grep -q "\b$dependency\b" <<< "$depends" || fail "Depends lacks $dependency: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
# The completion of varnek loads and completes its commands.
completion=$root/usr/share/bash-completion/completions/varnek
bash -c "source '$completion' && complete -p varnek" | grep -q '_varnek' || fail "the completion of varnek"
desktop-file-validate "$root/usr/share/applications/de.varnek.remotecontrol.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/de.varnek.remotecontrol.metainfo.xml" ||
    fail "appstreamcli validate"
for size in 48 256; do
    file "$root/usr/share/icons/hicolor/${size}x$size/apps/varnek-remote.png" | grep -q "$size x $size" ||
        fail "the ${size}-pixel icon has another size"
done
for page in varnek-remote varnek-sim varnek; do
    [ -n "$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2> /dev/null)" ] || fail "manual page $page"
done

lintian_report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true)
[ -z "$lintian_report" ] || echo "$lintian_report"
if grep -q '^E: ' <<< "$lintian_report"; then fail "lintian reports errors"; fi

# The extracted programs against each other, on an adapter directory of their own.
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$root/usr/bin/varnek-sim" --version | grep -q '^varnek-sim ' || fail "varnek-sim --version"
"$root/usr/bin/varnek-remote" --version | grep -q '^varnek-remote ' || fail "varnek-remote --version"
"$root/usr/bin/varnek" --version | grep -q '^varnek ' || fail "varnek --version"
"$root/usr/bin/varnek-sim" --no-stdin --trace "$work/trace" < /dev/null 2> "$work/sim.log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening' "$work/sim.log" && break; sleep 0.1; done
grep -q '^listening' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
# varnek reads the module's variables and ends; without a display.
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/varnek" --adapter VSIM0001 vars --json > "$work/vars.json" 2> "$work/varnek.log" ||
    fail "varnek vars: $(cat "$work/varnek.log")"
grep -q '"variables":\[' "$work/vars.json" || fail "varnek vars printed $(cat "$work/vars.json")"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/varnek-remote" > "$work/remote.log" 2>&1 &
pids+=($!)
# The program's first scan opens the adapter and sets the line: the simulator traces that.
for _ in $(seq 300); do grep -q '^# line' "$work/trace" 2> /dev/null && break; sleep 0.1; done
grep -q '^# line' "$work/trace" || fail "the program did not open the simulator's adapter: $(cat "$work/remote.log")"
kill -0 "${pids[1]}" 2> /dev/null || fail "the program ended: $(cat "$work/remote.log")"
# The packaged protocol decoder, command table included, under sigrok-cli as the documentation
# tells a user to run it.
if command -v sigrok-cli > /dev/null; then
    SIGROKDECODE_DIR=$root/usr/share/varnek/sigrok-decoders sigrok-cli -I vcd \
        -i "$source_dir/tests/sigrok/start-to-module-1.vcd" \
        -P uart:tx=host_to_module:rx=module_to_host:baudrate=750000:parity=ignore,varnek -A varnek \
        > "$work/decoded" 2>&1 || fail "sigrok-cli: $(cat "$work/decoded")"
    grep -qx 'varnek-1: Command: Start (00)' "$work/decoded" || fail "the decoder showed $(cat "$work/decoded")"
fi
echo "PASS: $(basename "$deb")"
