#!/usr/bin/env bash
# Builds packages from a few trees with two builds of the stand-ins and compares what they give
# byte for byte: the package, `pkgutil --payload-files`, `lsbom` (several column sets), and the
# tree and receipt an `installer` run leaves in a scratch root. Run it before a change to the
# writers or readers lands: the same input must give the same bytes.
# The trees: plain files, symbolic links (relative, absolute, dangling), hard links, empty
# folders, bundles (one nested), a thin and a universal Mach-O file, and odd names (blanks,
# UTF-8, bytes that are no UTF-8, a leading dash, a line feed, long names, deep folders).
# Each side lists and installs the packages its own build wrote. With REENCODED=1 the packages may
# differ in how their members are encoded (a change of compressor): then the members each side's
# packages unpack to are compared instead of the packages' bytes.
# Usage: bench/compare-packages.sh OLD_BUILD_DIR NEW_BUILD_DIR   (prints "same" or the difference)
set -euo pipefail

old=$(cd "${1:?usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR}" && pwd)/macos-tools/bin
new=$(cd "${2:?usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR}" && pwd)/macos-tools/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1700000000
export CRATEMOOR_INSTALL_LOG="$work/install.log"

python3 - "$work/trees" <<'EOF'
import os, struct, sys
base = sys.argv[1]
def put(path, data=b'x'):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
def plist(identifier):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            '<key>CFBundleIdentifier</key><string>%s</string>'
            '<key>CFBundleShortVersionString</key><string>2.1</string></dict></plist>\n' % identifier).encode()
def thin(cpu):
    return struct.pack('<IIIIIII', 0xFEEDFACF, cpu, 3, 2, 0, 0, 0) + b'\0' * 4 + bytes(range(256)) * 8
# A bundle with everything.
root = os.path.join(base, 'mixed')
app = os.path.join(root, 'Applications', 'Odd App.app')
put(os.path.join(app, 'Contents', 'Info.plist'), plist('com.example.odd'))
put(os.path.join(app, 'Contents', 'MacOS', 'odd'), thin(0x01000007))
arm = thin(0x0100000C)
x86 = thin(0x01000007)
fat = struct.pack('>II', 0xCAFEBABE, 2) + struct.pack('>IIIII', 0x01000007, 3, 4096, len(x86), 12) \
    + struct.pack('>IIIII', 0x0100000C, 0, 8192, len(arm), 12)
fat = fat + b'\0' * (4096 - len(fat)) + x86
fat = fat + b'\0' * (8192 - len(fat)) + arm
put(os.path.join(app, 'Contents', 'MacOS', 'universal'), fat)
put(os.path.join(app, 'Contents', 'PlugIns', 'In.bundle', 'Contents', 'Info.plist'), plist('com.example.in'))
res = os.path.join(app, 'Contents', 'Resources')
for name in ['blank name.txt', 'ümlaut-ß.txt', '-dash', 'tab\there', 'line\nfeed', 'x' * 255, 'Z', 'a', 'a.b', 'a-b', 'a b']:
    put(os.path.join(res, name), name.encode() * 3)
put(os.fsdecode(os.path.join(res, 'raw').encode() + b'\xff\xfe'), b'not utf-8')
os.makedirs(os.path.join(res, 'empty folder', 'empty inside'))
deep = os.path.join(res, *['level%02d' % i for i in range(40)])
put(os.path.join(deep, 'bottom'), b'deep')
os.symlink('../Info.plist', os.path.join(res, 'relative link'))
os.symlink('/nowhere/at/all', os.path.join(res, 'dangling'))
os.symlink('/etc/hostname', os.path.join(res, 'absolute'))
os.symlink('empty folder', os.path.join(res, 'folder link'))
put(os.path.join(res, 'linked-1'), b'hard' * 1000)
os.link(os.path.join(res, 'linked-1'), os.path.join(res, 'linked-2'))
os.link(os.path.join(res, 'linked-1'), os.path.join(app, 'Contents', 'linked-3'))
put(os.path.join(res, 'empty file'), b'')
put(os.path.join(res, 'big'), os.urandom(1 << 20) * 3)
os.chmod(os.path.join(res, 'a'), 0o600)
os.chmod(os.path.join(res, 'Z'), 0o4755)
os.chmod(os.path.join(res, 'empty folder'), 0o700)
os.utime(os.path.join(res, 'a'), (1000, 1000))
os.utime(os.path.join(res, 'Z'), (1800000000, 1800000000))
# Many siblings and shared prefixes.
wide = os.path.join(base, 'wide', 'Wide.app', 'Contents')
for i in range(3000):
    put(os.path.join(wide, 'd%02d' % (i % 7), 'same-prefix-%05d' % i, 'f'), str(i).encode())
# Nothing but the root.
os.makedirs(os.path.join(base, 'empty'))
EOF
scripts="$work/scripts"
mkdir "$scripts"
printf '#!/bin/sh\nexit 0\n' > "$scripts/postinstall"
chmod 0755 "$scripts/postinstall"

differ=0
# What a tree holds: every entry with its mode and owner, and the size, time, link target and
# link count of what is not a folder (folders made on the way have the time they were made).
listing() {
    { find . -type d -printf '%p %M %U:%G\n'; find . ! -type d -printf '%p %M %U:%G %s %T@ %l %n\n'; } | LC_ALL=C sort
}
compare() { # what, old file, new file
    [ -n "${KEEP:-}" ] && cp "$2" "$KEEP.old" && cp "$3" "$KEEP.new"
    if ! cmp -s "$2" "$3"; then
        echo "DIFFERENT: $1" >&2
        cmp "$2" "$3" >&2 || true
        diff -a "$2" "$3" | head -6 >&2 || true
        differ=1
    fi
}
run_both() { # name, command words with @BIN@ for the tool folder; output to $work/{old,new}.name
    local name=$1; shift
    for side in old new; do
        local bin=${!side}
        local words=()
        for w in "$@"; do words+=("${w//@BIN@/$bin}"); done
        words=("${words[@]//@SIDE@/$side}")
        "${words[@]}" > "$work/$side.$name.out" 2> "$work/$side.$name.err" || echo "exit $?" >> "$work/$side.$name.out"
    done
    sed -i "s/\(old\|new\)-/SIDE-/g" "$work/old.$name.out" "$work/new.$name.out" "$work/old.$name.err" "$work/new.$name.err"
    compare "$name (stdout)" "$work/old.$name.out" "$work/new.$name.out"
    compare "$name (stderr)" "$work/old.$name.err" "$work/new.$name.err"
}

# The packages old-NAME.pkg and new-NAME.pkg: the same bytes, or with REENCODED=1 the same members
# once unpacked (each side's pkgutil --expand into $work/SIDE-expanded).
compare_packages() { # name
    for side in old new; do
        rm -rf "$work/$side-expanded"
        "${!side}/pkgutil" --expand "$work/$side-$1.pkg" "$work/$side-expanded"
    done
    if [ -n "${REENCODED:-}" ]; then
        compare "$1.pkg members" <(cd "$work/old-expanded" && listing | cut -d' ' -f1-4 && find . -type f -exec sha256sum {} + | LC_ALL=C sort) \
            <(cd "$work/new-expanded" && listing | cut -d' ' -f1-4 && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
        cmp -s "$work/old-$1.pkg" "$work/new-$1.pkg" || reencoded=$((reencoded + 1))
    else
        compare "$1.pkg" "$work/old-$1.pkg" "$work/new-$1.pkg"
    fi
}

reencoded=0
for tree in mixed wide empty; do
    run_both "$tree-pkgbuild" @BIN@/pkgbuild --root "$work/trees/$tree" --identifier com.example.$tree --version 1 \
        --install-location / --scripts "$scripts" "$work/@SIDE@-$tree.pkg"
    run_both "$tree-pkgbuild-owners" @BIN@/pkgbuild --root "$work/trees/$tree" --identifier com.example.$tree \
        --version 1 --ownership preserve --install-location /opt "$work/@SIDE@-$tree-owners.pkg"
    for pkg in $tree $tree-owners; do
        compare_packages "$pkg"
        run_both "$pkg-payload-files" @BIN@/pkgutil --payload-files "$work/@SIDE@-$pkg.pkg"
        run_both "$pkg-lsbom" @BIN@/lsbom "$work/@SIDE@-expanded/Bom"
        run_both "$pkg-lsbom-s" @BIN@/lsbom -s "$work/@SIDE@-expanded/Bom"
        run_both "$pkg-lsbom-x-m" @BIN@/lsbom -x -m "$work/@SIDE@-expanded/Bom"
        run_both "$pkg-lsbom-p" @BIN@/lsbom -p fFmMugUG/?sSctTlL012 "$work/@SIDE@-expanded/Bom"
        run_both "$pkg-lsbom-fl" @BIN@/lsbom -f -l "$work/@SIDE@-expanded/Bom"
        for side in old new; do
            bin=${!side}
            mkdir -p "$work/root-$side-$pkg"
            "$bin/installer" -pkg "$work/$side-$pkg.pkg" -target "$work/root-$side-$pkg" > "$work/$side.install.out" 2>&1 \
                || echo "exit $?" >> "$work/$side.install.out"
            (cd "$work/root-$side-$pkg" && listing | sed -E "/^.\/var\/db\/receipts\//s/ [0-9]+\.[0-9]+ / /") > "$work/$side.installed"
            find "$work/root-$side-$pkg" -name '*.bom' -exec cat {} + > "$work/$side.receipt-bom"
        done
        sed -i "s|$work/root-[a-z]*-|ROOT-|g" "$work/old.install.out" "$work/new.install.out"
        compare "$pkg installer output" "$work/old.install.out" "$work/new.install.out"
        compare "$pkg installed tree" "$work/old.installed" "$work/new.installed"
        compare "$pkg receipt Bom" "$work/old.receipt-bom" "$work/new.receipt-bom"
        rm -rf "$work/root-old-$pkg" "$work/root-new-$pkg"
    done
done
run_both component @BIN@/pkgbuild --component "$work/trees/mixed/Applications/Odd App.app" --install-location /Applications \
    "$work/@SIDE@-component.pkg"
compare_packages component
run_both analyze @BIN@/pkgbuild --analyze --root "$work/trees/mixed" "$work/@SIDE@-components.plist"
compare components.plist "$work/old-components.plist" "$work/new-components.plist"
run_both ditto @BIN@/ditto "$work/trees/mixed" "$work/@SIDE@-ditto"
compare "ditto copy" <(cd "$work/old-ditto" && listing) <(cd "$work/new-ditto" && listing)

if [ "$differ" = 0 ]; then
    [ -n "${REENCODED:-}" ] && echo "re-encoded: $reencoded packages differ in bytes, none in their members"
    echo "same: $(ls "$work"/new-*.pkg | wc -l) packages, their listings, installs and receipts"
else
    exit 1
fi
