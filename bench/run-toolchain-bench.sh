#!/usr/bin/env bash
# Benchmarks the pkgbuild and pkgutil stand-ins against plain baselines in the same run:
#   1. pkgbuild on a tree of BENCH_FILES files / BENCH_MIB MiB of mixed content, against
#      `bsdtar --format cpio -cf - . | gzip -6` (goal <= 0.25) and the same with
#      `pigz -6 -p 2` (goal <= 0.5): wall-time ratios, Payload size ratio against gzip -6
#      (goal <= 1.00) and pkgbuild's peak memory (goal <= 64 MiB);
#   2. `pkgutil --payload-files` on a package of BENCH_LIST_ENTRIES entries against
#      `bsdtar -tf` of its Payload (goal: ratio <= 1.0).
# Usage: bench/run-toolchain-bench.sh BUILD_DIR
# Quick run: BENCH_FILES=2000 BENCH_MIB=64 BENCH_LIST_ENTRIES=10000 bench/run-toolchain-bench.sh build
set -euo pipefail

build_dir=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
bin="$build_dir/macos-tools/bin"
files=${BENCH_FILES:-20000}
mib=${BENCH_MIB:-1024}
list_entries=${BENCH_LIST_ENTRIES:-100000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/toolchain-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in bsdtar gzip pigz python3 cc; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
cc -O2 -o "$work/peak_rss" "$here/peak_rss.c"

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "== tree: $files files, $mib MiB"
python3 "$here/make_tree.py" "$work/tree" "$files" "$mib"
# Read everything once so that neither side pays for a cold cache.
bsdtar --format cpio -cf - -C "$work/tree" . > /dev/null

start=$(now)
(cd "$work/tree" && bsdtar --format cpio -cf - . | gzip -6 > "$work/baseline.cpio.gz")
baseline_time=$(awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }')
start=$(now)
(cd "$work/tree" && bsdtar --format cpio -cf - . | pigz -6 -p 2 > /dev/null)
pigz_time=$(awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }')

start=$(now)
"$work/peak_rss" "$bin/pkgbuild" --quiet --root "$work/tree" --identifier com.example.bench --version 1 \
    --install-location / "$work/bench.pkg" 2> "$work/rss.txt"
pkgbuild_time=$(awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }')
peak_kib=$(awk '/peak_rss_kib/ { print $2 }' "$work/rss.txt")

"$bin/pkgutil" --expand "$work/bench.pkg" "$work/expanded"
payload_size=$(stat -c %s "$work/expanded/Payload")
baseline_size=$(stat -c %s "$work/baseline.cpio.gz")

echo "baseline (bsdtar | gzip -6): ${baseline_time}s, ${baseline_size} bytes"
echo "baseline (bsdtar | pigz -6 -p 2): ${pigz_time}s"
echo "pkgbuild:                    ${pkgbuild_time}s, Payload ${payload_size} bytes, peak ${peak_kib} KiB"
echo "pkgbuild time ratio:    $(ratio "$pkgbuild_time" "$baseline_time")   (goal <= 0.25, against gzip -6)"
echo "pkgbuild time ratio:    $(ratio "$pkgbuild_time" "$pigz_time")   (goal <= 0.5, against pigz -6 -p 2)"
echo "Payload size ratio:     $(ratio "$payload_size" "$baseline_size")   (goal <= 1.00)"
echo "pkgbuild peak memory:   $(ratio "$peak_kib" 65536) of 64 MiB   (goal <= 1.0)"
rm -rf "$work/tree" "$work/expanded" "$work/baseline.cpio.gz"

echo "== listing: $list_entries entries"
python3 "$here/make_many_entries.py" "$work/many" "$list_entries"
"$bin/pkgbuild" --quiet --root "$work/many" --identifier com.example.many --version 1 --install-location / "$work/many.pkg"
"$bin/pkgutil" --expand "$work/many.pkg" "$work/many-expanded"
best() { # best of three wall times of a command
    local best_time=""
    for _ in 1 2 3; do
        local s; s=$(now)
        "$@" > /dev/null
        local t; t=$(awk -v s="$s" -v e="$(now)" 'BEGIN { print e - s }')
        best_time=$(awk -v a="$t" -v b="${best_time:-$t}" 'BEGIN { print (a < b ? a : b) }')
    done
    echo "$best_time"
}
listed=$("$bin/pkgutil" --payload-files "$work/many.pkg" | wc -l)
list_time=$(best "$bin/pkgutil" --payload-files "$work/many.pkg")
bsdtar_time=$(best bsdtar -tf "$work/many-expanded/Payload")
echo "pkgutil --payload-files: ${list_time}s for $listed lines; bsdtar -tf: ${bsdtar_time}s"
echo "listing time ratio:     $(ratio "$list_time" "$bsdtar_time")   (goal <= 1.0)"
