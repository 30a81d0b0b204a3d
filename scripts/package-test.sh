#!/usr/bin/env bash
# The Debian packages as a user gets them: builds cratemoor and cratemoor-macos-tools with CPack
# from build/ (or $BUILD_DIR), checks what each holds, validates the desktop entry and the
# AppStream record, installs both with apt (dependencies from Debian alone), starts the installed
# program on the offscreen platform and checks it stays up, builds and lists a package with the
# installed stand-ins, then purges both packages and checks that their files are gone.
# Runs as root or through sudo; scripts/test.sh calls it after the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=${BUILD_DIR:-build}

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi
as_root() { "${sudo_cmd[@]}" "$@"; }
fail() {
    echo "package-test: $*" >&2
    exit 1
}

work=$(mktemp -d)
chmod 755 "$work" # apt reads the .deb files as its own unprivileged user
program_pid=
installed=0
cleanup() {
    if [[ -n $program_pid ]]; then
        kill "$program_pid" 2>/dev/null || true
    fi
    if ((installed)); then
        DEBIAN_FRONTEND=noninteractive as_root apt-get remove --purge -y cratemoor cratemoor-macos-tools >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

for package in cratemoor cratemoor-macos-tools; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        fail "$package is installed already; remove it first (apt-get remove --purge $package)"
    fi
done

echo "-- building the packages"
BUILD_DIR=$build_dir BUILD_TARGET=cratemoor_packaged scripts/build.sh >/dev/null
(cd "$build_dir" && cpack -G DEB -B "$work/out" >/dev/null)
program_deb=$(ls "$work"/out/cratemoor_*.deb)
tools_deb=$(ls "$work"/out/cratemoor-macos-tools_*.deb)
for deb in "$program_deb" "$tools_deb"; do
    echo "-- $(basename "$deb")"
    dpkg-deb --field "$deb" Package Version Depends Recommends
    dpkg-deb --contents "$deb"
done

echo "-- what each package holds"
tools=(ditto pkgbuild pkgutil lsbom mkbom installer security productsign productbuild osascript codesign cratemoor-notary-check)
program_files=$(dpkg-deb --contents "$program_deb" | awk '{print $6}')
tools_files=$(dpkg-deb --contents "$tools_deb" | awk '{print $6}')
for path in ./usr/bin/cratemoor ./usr/share/applications/com.tallowmere.cratemoor.desktop \
    ./usr/share/metainfo/com.tallowmere.cratemoor.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/cratemoor.svg ./usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/cratemoor.png; do
    grep -qx "$path" <<<"$program_files" || fail "cratemoor lacks $path"
done
for tool in "${tools[@]}"; do
    for path in "./usr/lib/cratemoor/macos-tools/bin/$tool" "./usr/bin/$tool" "./usr/share/man/man1/$tool.1.gz"; do
        grep -qx "$path" <<<"$tools_files" || fail "cratemoor-macos-tools lacks $path"
    done
    if grep -q "/$tool\$" <<<"$program_files"; then
        fail "cratemoor holds $tool, which belongs to cratemoor-macos-tools"
    fi
done
dpkg-deb --field "$program_deb" Depends | grep -q libqt6widgets6 || fail "cratemoor does not depend on the Qt 6 widgets"

echo "-- validating the desktop entry and the AppStream record"
dpkg-deb -x "$program_deb" "$work/program"
desktop-file-validate "$work/program/usr/share/applications/com.tallowmere.cratemoor.desktop"
appstreamcli validate --no-net "$work/program/usr/share/metainfo/com.tallowmere.cratemoor.metainfo.xml"

echo "-- installing with apt"
install_packages() {
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y --no-install-recommends "$program_deb" "$tools_deb"
}
installed=1
if ! install_packages; then
    as_root apt-get update
    install_packages
fi
for tool in "${tools[@]}"; do
    [[ $(command -v "$tool") == /usr/bin/$tool ]] || fail "$tool is not /usr/bin/$tool on PATH"
    "/usr/bin/$tool" --version | grep -qx "$tool (Cratemoor macOS tools) [0-9.]*" || fail "$tool --version"
    "/usr/bin/$tool" --help | grep -qi "usage" || fail "$tool --help"
done

echo "-- starting the installed program"
QT_QPA_PLATFORM=offscreen /usr/bin/cratemoor >"$work/program.log" 2>&1 &
program_pid=$!
sleep 8 # the splash's messages take 5.4 s, then the window opens
if ! kill -0 "$program_pid" 2>/dev/null; then
    cat "$work/program.log" >&2
    fail "the installed cratemoor ended within 8 seconds"
fi
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=

echo "-- the installed stand-ins build and list a package"
bundle="$work/root/Hello.app"
mkdir -p "$bundle/Contents/MacOS"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleExecutable</key><string>Hello</string></dict></plist>\n' \
    >"$bundle/Contents/Info.plist"
printf '#!/bin/sh\necho hello\n' >"$bundle/Contents/MacOS/Hello"
chmod 755 "$bundle/Contents/MacOS/Hello"
pkgbuild --root "$work/root" --identifier com.tallowmere.hello --version 1.0 \
    --install-location /Applications "$work/Hello.pkg"
pkgutil --payload-files "$work/Hello.pkg" >"$work/payload.txt"
for path in ./Hello.app ./Hello.app/Contents/Info.plist ./Hello.app/Contents/MacOS/Hello; do
    grep -qx "$path" "$work/payload.txt" || { cat "$work/payload.txt" >&2; fail "the payload lacks $path"; }
done

echo "-- the installed notarization check reads that package"
# Unsigned, with a shell script for an executable: the package's own signature is what
# the service would refuse (exit status 1), and the check says so in the notary log's shape.
set +e
cratemoor-notary-check --json "$work/Hello.pkg" >"$work/notary.json"
notary_status=$?
set -e
((notary_status == 1)) || { cat "$work/notary.json" >&2; fail "cratemoor-notary-check exited $notary_status, not 1"; }
grep -q '"message": "The package is not signed with a valid Developer ID Installer certificate."' "$work/notary.json" \
    || { cat "$work/notary.json" >&2; fail "cratemoor-notary-check did not report the unsigned package"; }

echo "-- removing the packages"
installed_files=$(dpkg -L cratemoor cratemoor-macos-tools)
DEBIAN_FRONTEND=noninteractive as_root apt-get remove --purge -y cratemoor cratemoor-macos-tools
installed=0
left=()
while read -r path; do
    if [[ (-e $path || -L $path) && ! -d $path ]]; then
        left+=("$path")
    fi
done <<<"$installed_files"
if [[ -e /usr/lib/cratemoor ]]; then
    left+=(/usr/lib/cratemoor)
fi
((${#left[@]} == 0)) || fail "left behind after the purge: ${left[*]}"
echo "package-test: the packages build, install, run and purge cleanly"
