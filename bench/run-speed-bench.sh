#!/usr/bin/env bash
# Prints every speed goal of the tool stand-ins with its figure and its baseline, measured in the
# same run, for two trees: the generated bundle (make_tree.py, BENCH_FILES files, BENCH_MIB MiB)
# and a bundle of real files (make_real_tree.py: BENCH_REAL_SOURCES copied up to BENCH_REAL_MIB MiB).
# For each tree:
#   ditto      vs `cp -a` of the bundle                                   goal <= 1.0
#   pkgbuild   vs `bsdtar --format cpio -cf - . | gzip -6`                goal <= 0.25
#   pkgbuild   vs `bsdtar --format cpio -cf - . | pigz -6 -p 2`           goal <= 0.5
#   pkgbuild   vs the two-core compression limit: the same cpio cut in two halves, each
#              through `libdeflate-gzip -6` at the same time                   (figure only)
#   pkgbuild   vs the Linux recipe: `mkbom`, `cpio -o | gzip -6` and a xar of the three
#              members written by bsdtar, where a `mkbom` is found            (figure only)
#   Payload size vs the gzip -6 output                                    goal <= 1.00
#   pkgbuild peak memory                                                  goal <= 64 MiB
#   pkgbuild --compression latest vs `bsdtar --format cpio -cf - . | xz -6 -T2`   goal <= 0.8
#   its Payload size vs the xz -6 -T2 output                              goal <= 1.02
#   its peak memory                                                       goal <= 256 MiB
#   installer of the package into a scratch root vs `bsdtar -xpf` of its Payload   goal <= 1.0
#   installer vs the inflate limit: ISA-L's `igzip -dc` of the Payload alone   goal <= 1.2
#              (generated), 1.5 (real files)
# and once, on a package of BENCH_LIST_ENTRIES (100,000) entries (make_many_entries.py):
#   `pkgutil --payload-files` and `lsbom` of its Bom vs `bsdtar -tf` of its Payload   goal <= 0.5
# and on many-files bundles (make_many_files.py: text files of 1-2 KB in nested folders) of each
# size in BENCH_MANY (50,000 and 200,000 files), one row per tool and size with its median time
# and its peak memory (the largest peak resident size of its runs, from getrusage), then:
#   pkgbuild vs `bsdtar --format cpio -cf - . | gzip -6` at the largest size     goal <= 0.35
#   pkgbuild vs the two-core compression limit at the largest size               goal <= 1.3
#   pkgbuild vs the Linux recipe at the largest size, where a `mkbom` is found    (figure only)
#   installer vs `bsdtar -xpf`, listings vs `bsdtar -tf` at the largest size     goal <= 0.5, 0.5
#   peak memory at the largest size: pkgbuild <= 64 MiB, installer <= 48 MiB, pkgutil
#   --payload-files and lsbom <= 32 MiB; growth of each peak from the smallest size to the
#   largest <= 2.0
# Each command and its baselines run in turn, BENCH_RUNS times (3; the listings 3 times as many),
# after one untimed warm-up read of the tree; before each timed run the page cache's dirty pages
# are written out (sync), so that no run pays for the one before. A figure is the median over the
# runs of the ratio of a run to its baseline's run next to it, so that drift in the machine's
# speed between runs cancels; the medians of the times are printed beside it. Each line ends in
# PASS or MISS; a miss does not fail the run. The load average is printed before and after:
# other work on the same cores slows either side and moves the ratios.
# Usage: bench/run-speed-bench.sh BUILD_DIR
#   BUILD_DIR is a configured build directory (Release or RelWithDebInfo for figures worth quoting);
#   the script builds the stand-ins it needs there (-j2). Needs about 4 times the larger tree's size
#   free under BENCH_DIR (default /tmp).
# Quick run: BENCH_FILES=2000 BENCH_MIB=64 BENCH_REAL_MIB=64 BENCH_LIST_ENTRIES=10000 BENCH_RUNS=1 \
#            bench/run-speed-bench.sh build
# BENCH_TREES=generated or BENCH_TREES=real measures one tree only; BENCH_LIST=0 skips the listing;
# BENCH_LATEST=0 skips the --compression latest rows (the longest);
# BENCH_MANY="" skips the many-files bundles (BENCH_MANY="50000" measures one size).
set -euo pipefail

build_dir=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
files=${BENCH_FILES:-20000}
mib=${BENCH_MIB:-1024}
real_mib=${BENCH_REAL_MIB:-1024}
real_sources=${BENCH_REAL_SOURCES:-"/usr/lib/x86_64-linux-gnu /usr/share/doc /usr/share/locale"}
list_entries=${BENCH_LIST_ENTRIES:-100000}
runs=${BENCH_RUNS:-3}
trees=${BENCH_TREES:-"generated real"}
many_sizes=${BENCH_MANY-"50000 200000"}
here=$(cd "$(dirname "$0")" && pwd)

for tool in bsdtar gzip pigz xz libdeflate-gzip igzip cpio python3 cc cmake; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
if ! built=$(cmake --build "$build_dir" --target ditto pkgbuild pkgutil lsbom installer -j2 2>&1); then
    echo "$built" >&2
    exit 1
fi
build_type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build_dir/CMakeCache.txt")
case "$build_type" in
    Release|RelWithDebInfo) ;;
    *) echo "warning: $build_dir is a '${build_type:-default}' build; the figures of an optimised build are the ones to quote" >&2 ;;
esac
bin="$build_dir/macos-tools/bin"
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/speed-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/peak_rss" "$here/peak_rss.c"
export CRATEMOOR_INSTALL_LOG="$work/install.log"

now() { date +%s.%N; }
# Runs a command, its output thrown away, and prints its wall seconds; its failure ends the bench.
seconds() {
    local start; start=$(now)
    if ! "$@" > /dev/null 2> "$work/stderr.txt"; then
        echo "failed: $*" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    fi
    awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.4f", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
pair_ratios() { paste -d' ' "$1" "$2" | awk '{ printf "%.4f\n", $1 / $2 }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "PASS" : "MISS") }'; }
# One result line: tree, what, figure, goal, detail.
report() { printf '%-10s %-46s %7s   goal <= %-5s %s   %s\n' "$1" "$2" "$3" "$4" "$(verdict "$3" "$4")" "$5"; }
# A figure without a goal: tree, what, figure, detail.
inform() { printf '%-10s %-46s %7s   %-18s %s\n' "$1" "$2" "$3" "(no goal)" "$4"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# The commands compared. Each takes the run's number, so that every run writes somewhere fresh.
copy_with_cp() { cp -a "$source_app" "$work/copies/cp-$1"; }
copy_with_ditto() { "$bin/ditto" "$source_app" "$work/copies/ditto-$1"; }
cpio_gzip() { (cd "$tree" && bsdtar --format cpio -cf - . | gzip -6 > "$work/baseline.cpio.gz"); }
cpio_pigz() { (cd "$tree" && bsdtar --format cpio -cf - . | pigz -6 -p 2 > "$work/baseline-pigz.cpio.gz"); }
cpio_xz() { (cd "$tree" && bsdtar --format cpio -cf - . | xz -6 -T2 > "$work/baseline.cpio.xz"); }
build_latest_package() {
    "$work/peak_rss" "$bin/pkgbuild" --quiet --root "$tree" --identifier com.example.speed --version 1 \
        --install-location /Applications --compression latest --min-os-version 10.13 "$work/latest.pkg" \
        2>> "$work/rss-latest.txt"
}
build_package() {
    "$work/peak_rss" "$bin/pkgbuild" --quiet --root "$tree" --identifier com.example.speed --version 1 \
        --install-location /Applications "$work/bench.pkg" 2>> "$work/rss.txt"
}
extract_with_bsdtar() { mkdir "$work/scratch/bsdtar-$1" && bsdtar -xpf "$work/expanded/Payload" -C "$work/scratch/bsdtar-$1"; }
install_package() { mkdir "$work/scratch/installer-$1" && "$bin/installer" -pkg "$work/bench.pkg" -target "$work/scratch/installer-$1"; }
clear_copies() { rm -rf "$work/copies" "$work/scratch"; mkdir "$work/copies" "$work/scratch"; }
# The two-core compression limit: the tree's cpio, cut in two halves beforehand (cut_cpio_halves),
# each half through libdeflate's gzip -6 at the same time.
cut_cpio_halves() {
    (cd "$tree" && bsdtar --format cpio -cf "$work/limit.cpio" .)
    local size; size=$(stat -c %s "$work/limit.cpio")
    head -c $((size / 2)) "$work/limit.cpio" > "$work/limit.half1"
    tail -c +$((size / 2 + 1)) "$work/limit.cpio" > "$work/limit.half2"
    rm -f "$work/limit.cpio"
}
compression_limit() {
    libdeflate-gzip -6 -c "$work/limit.half1" > "$work/limit.half1.gz" &
    libdeflate-gzip -6 -c "$work/limit.half2" > "$work/limit.half2.gz"
    wait
}
# The inflate limit: ISA-L's inflate of the package's Payload alone, its output thrown away.
inflate_limit() { igzip -dc "$work/expanded/Payload" > /dev/null; }
# The recipe Linux users run today: a Bom from mkbom, the payload from cpio and gzip -6, and a
# xar of the three members (bsdtar stores them as they are).
cmake --build "$build_dir" --target mkbom -j2 > /dev/null 2>&1 || true # where the build has one
mkbom_tool=$(command -v "$bin/mkbom" || command -v mkbom || true)
linux_recipe() {
    local at="$work/recipe-$1"
    mkdir "$at"
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pkg-info format-version="2" identifier="com.example.speed" version="1" install-location="/Applications" auth="root"/>\n' > "$at/PackageInfo"
    "$mkbom_tool" -u 0 -g 80 "$tree" "$at/Bom"
    (cd "$tree" && find . | cpio -o --quiet --format odc --owner 0:80 | gzip -6 > "$at/Payload")
    (cd "$at" && bsdtar --format xar --options xar:compression=none -cf "$work/recipe-$1.pkg" PackageInfo Bom Payload)
    rm -rf "$at" "$work/recipe-$1.pkg"
}

# Times the commands "$@" (shell functions) in turn, `runs` times; their times go to
# $work/times.<function>, one line per run.
time_in_turn() {
    local count=$1; shift
    local name
    for name in "$@"; do : > "$work/times.$name"; done
    for ((run = 1; run <= count; ++run)); do
        for name in "$@"; do
            sync
            seconds "$name" "$run" >> "$work/times.$name"
            echo >> "$work/times.$name"
        done
        clear_copies
    done
}
med() { median < "$work/times.$1"; }
ratio_of() { pair_ratios "$work/times.$1" "$work/times.$2" | median; }

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory; $(df -T "$work" | awk 'NR == 2 { print $2 }') under $work; $build_type build"
echo "== load average before: $(load)"

for which in $trees; do
    tree="$work/tree-$which"
    case "$which" in
        generated)
            python3 "$here/make_tree.py" "$tree" "$files" "$mib"
            source_app="$tree/Bench.app"
            echo "== tree generated: $files files, $mib MiB (make_tree.py)" ;;
        real)
            # shellcheck disable=SC2086
            summary=$(python3 "$here/make_real_tree.py" "$tree" "$real_mib" $real_sources)
            source_app="$tree/Real.app"
            echo "== tree real: $summary from $real_sources (cap $real_mib MiB)" ;;
        *) echo "unknown tree $which (generated or real)" >&2; exit 1 ;;
    esac
    # Read everything once so that no side pays for a cold cache.
    bsdtar --format cpio -cf - -C "$tree" . > /dev/null
    clear_copies

    time_in_turn "$runs" copy_with_ditto copy_with_cp
    report "$which" "ditto vs cp -a" "$(ratio_of copy_with_ditto copy_with_cp)" 1.0 \
        "ditto $(med copy_with_ditto) s, cp -a $(med copy_with_cp) s"

    : > "$work/rss.txt"
    time_in_turn "$runs" build_package cpio_gzip cpio_pigz
    report "$which" "pkgbuild vs bsdtar | gzip -6" "$(ratio_of build_package cpio_gzip)" 0.25 \
        "pkgbuild $(med build_package) s, bsdtar | gzip -6 $(med cpio_gzip) s"
    report "$which" "pkgbuild vs bsdtar | pigz -6 -p 2" "$(ratio_of build_package cpio_pigz)" 0.5 \
        "pkgbuild $(med build_package) s, bsdtar | pigz -6 -p 2 $(med cpio_pigz) s"
    cut_cpio_halves
    time_in_turn "$runs" build_package compression_limit
    inform "$which" "pkgbuild vs the two-core limit" "$(ratio_of build_package compression_limit)" \
        "pkgbuild $(med build_package) s, two halves through libdeflate-gzip -6 at once $(med compression_limit) s"
    rm -f "$work"/limit.half*
    if [ -n "$mkbom_tool" ]; then
        time_in_turn "$runs" build_package linux_recipe
        inform "$which" "pkgbuild vs the Linux recipe" "$(ratio_of build_package linux_recipe)" \
            "pkgbuild $(med build_package) s, mkbom + cpio -o | gzip -6 + xar $(med linux_recipe) s"
    else
        echo "$which: no mkbom here: the Linux recipe's row is left out"
    fi
    "$bin/pkgutil" --expand "$work/bench.pkg" "$work/expanded"
    payload_size=$(stat -c %s "$work/expanded/Payload")
    gzip_size=$(stat -c %s "$work/baseline.cpio.gz")
    report "$which" "Payload size vs gzip -6" "$(awk -v a="$payload_size" -v b="$gzip_size" 'BEGIN { printf "%.4f", a / b }')" 1.00 \
        "Payload $payload_size bytes, gzip -6 $gzip_size bytes (pigz -6: $(stat -c %s "$work/baseline-pigz.cpio.gz"))"
    peak_mib=$(awk '/peak_rss_kib/ { if ($2 > m) m = $2 } END { printf "%.1f", m / 1024 }' "$work/rss.txt")
    report "$which" "pkgbuild peak memory (MiB)" "$peak_mib" 64 "the largest of $runs runs"
    rm -f "$work/baseline.cpio.gz" "$work/baseline-pigz.cpio.gz"

    if [ "${BENCH_LATEST:-1}" != 0 ]; then
        : > "$work/rss-latest.txt"
        time_in_turn "$runs" build_latest_package cpio_xz
        report "$which" "pkgbuild latest vs bsdtar | xz -6 -T2" "$(ratio_of build_latest_package cpio_xz)" 0.8 \
            "pkgbuild --compression latest $(med build_latest_package) s, bsdtar | xz -6 -T2 $(med cpio_xz) s"
        "$bin/pkgutil" --expand "$work/latest.pkg" "$work/latest-expanded"
        latest_size=$(stat -c %s "$work/latest-expanded/Payload")
        xz_size=$(stat -c %s "$work/baseline.cpio.xz")
        report "$which" "latest Payload size vs xz -6 -T2" "$(awk -v a="$latest_size" -v b="$xz_size" 'BEGIN { printf "%.4f", a / b }')" 1.02 \
            "Payload $latest_size bytes, xz -6 -T2 $xz_size bytes"
        latest_peak_mib=$(awk '/peak_rss_kib/ { if ($2 > m) m = $2 } END { printf "%.1f", m / 1024 }' "$work/rss-latest.txt")
        report "$which" "pkgbuild latest peak memory (MiB)" "$latest_peak_mib" 256 "the largest of $runs runs"
        rm -rf "$work/baseline.cpio.xz" "$work/latest.pkg" "$work/latest-expanded"
    fi

    time_in_turn "$runs" install_package extract_with_bsdtar inflate_limit
    report "$which" "installer vs bsdtar -xpf" "$(ratio_of install_package extract_with_bsdtar)" 1.0 \
        "installer $(med install_package) s, bsdtar -xpf $(med extract_with_bsdtar) s"
    inflate_goal=1.2
    [ "$which" = real ] && inflate_goal=1.5
    report "$which" "installer vs the inflate limit" "$(ratio_of install_package inflate_limit)" "$inflate_goal" \
        "installer $(med install_package) s, igzip -dc of the Payload $(med inflate_limit) s"
    rm -rf "$tree" "$work/expanded" "$work/bench.pkg"
    echo "== load average: $(load)"
done

if [ "${BENCH_LIST:-1}" != 0 ]; then
    python3 "$here/make_many_entries.py" "$work/many" "$list_entries"
    "$bin/pkgbuild" --quiet --root "$work/many" --identifier com.example.many --version 1 --install-location / "$work/many.pkg"
    "$bin/pkgutil" --expand "$work/many.pkg" "$work/many-expanded"
    listed=$("$bin/pkgutil" --payload-files "$work/many.pkg" | wc -l)
    echo "== listing: a package of $listed entries (make_many_entries.py)"
    list_payload_files() { "$bin/pkgutil" --payload-files "$work/many.pkg"; }
    list_bom() { "$bin/lsbom" "$work/many-expanded/Bom"; }
    list_with_bsdtar() { bsdtar -tf "$work/many-expanded/Payload"; }
    list_bom > /dev/null
    list_with_bsdtar > /dev/null
    time_in_turn $((runs * 3)) list_payload_files list_with_bsdtar list_bom
    report listing "pkgutil --payload-files vs bsdtar -tf" "$(ratio_of list_payload_files list_with_bsdtar)" 0.5 \
        "pkgutil $(med list_payload_files) s, bsdtar -tf $(med list_with_bsdtar) s"
    report listing "lsbom vs bsdtar -tf" "$(ratio_of list_bom list_with_bsdtar)" 0.5 \
        "lsbom $(med list_bom) s, bsdtar -tf $(med list_with_bsdtar) s"
fi

# Many small files: the per-file cost of every tool, in time and in memory.
# The peak resident sizes of a function's runs go to $work/rss.<function>.
peak_of() { awk '/peak_rss_kib/ { if ($2 > m) m = $2 } END { printf "%.1f", m / 1024 }' "$work/rss.$1"; }
row() { printf '%-10s %-40s %9s s %9s MiB\n' "$1" "$2" "$3" "$4"; }
many_pkgbuild() {
    "$work/peak_rss" "$bin/pkgbuild" --quiet --root "$tree" --identifier com.example.many --version 1 \
        --install-location /Applications "$work/bench.pkg" 2>> "$work/rss.many_pkgbuild"
}
many_installer() {
    mkdir "$work/scratch/installer-$1" &&
        "$work/peak_rss" "$bin/installer" -pkg "$work/bench.pkg" -target "$work/scratch/installer-$1" 2>> "$work/rss.many_installer"
}
many_payload_files() { "$work/peak_rss" "$bin/pkgutil" --payload-files "$work/bench.pkg" 2>> "$work/rss.many_payload_files"; }
many_lsbom() { "$work/peak_rss" "$bin/lsbom" "$work/expanded/Bom" 2>> "$work/rss.many_lsbom"; }
many_bsdtar_list() { bsdtar -tf "$work/expanded/Payload"; }
first_size="" last_size=""
for size in $many_sizes; do
    tree="$work/many-$size"
    python3 "$here/make_many_files.py" "$tree" "$size"
    echo "== many files: $size files of 1-2 KB, $(du -sm "$tree" | cut -f1) MiB on disk (make_many_files.py)"
    bsdtar --format cpio -cf - -C "$tree" . > /dev/null
    clear_copies
    for name in many_pkgbuild many_installer many_payload_files many_lsbom; do : > "$work/rss.$name"; done
    time_in_turn "$runs" many_pkgbuild cpio_gzip
    cut_cpio_halves
    time_in_turn "$runs" many_pkgbuild compression_limit
    echo "$(ratio_of many_pkgbuild compression_limit) $(med many_pkgbuild) $(med compression_limit)" > "$work/ratio.many_limit.$size"
    rm -f "$work"/limit.half*
    if [ -n "$mkbom_tool" ]; then
        time_in_turn "$runs" many_pkgbuild linux_recipe
        echo "$(ratio_of many_pkgbuild linux_recipe) $(med many_pkgbuild) $(med linux_recipe)" > "$work/ratio.many_recipe.$size"
    fi
    "$bin/pkgutil" --expand "$work/bench.pkg" "$work/expanded"
    time_in_turn "$runs" many_installer extract_with_bsdtar
    many_lsbom > /dev/null
    many_bsdtar_list > /dev/null
    time_in_turn $((runs * 3)) many_payload_files many_bsdtar_list many_lsbom
    row "$size" "pkgbuild" "$(med many_pkgbuild)" "$(peak_of many_pkgbuild)"
    row "$size" "bsdtar | gzip -6" "$(med cpio_gzip)" -
    row "$size" "installer" "$(med many_installer)" "$(peak_of many_installer)"
    row "$size" "bsdtar -xpf" "$(med extract_with_bsdtar)" -
    row "$size" "pkgutil --payload-files" "$(med many_payload_files)" "$(peak_of many_payload_files)"
    row "$size" "lsbom" "$(med many_lsbom)" "$(peak_of many_lsbom)"
    row "$size" "bsdtar -tf" "$(med many_bsdtar_list)" -
    for name in many_pkgbuild many_installer many_payload_files many_lsbom; do
        echo "$(peak_of "$name")" > "$work/peak.$name.$size"
    done
    for name in many_pkgbuild:cpio_gzip many_installer:extract_with_bsdtar many_payload_files:many_bsdtar_list many_lsbom:many_bsdtar_list; do
        echo "$(ratio_of "${name%%:*}" "${name##*:}") $(med "${name%%:*}") $(med "${name##*:}")" > "$work/ratio.${name%%:*}.$size"
    done
    rm -rf "$tree" "$work/expanded" "$work/bench.pkg"
    first_size=${first_size:-$size}
    last_size=$size
    echo "== load average: $(load)"
done
if [ -n "$last_size" ]; then
    many_ratio() {
        read -r figure mine theirs < "$work/ratio.$1.$last_size"
        report "many" "$2 at $last_size" "$figure" "$3" "$4 $mine s, $5 $theirs s"
    }
    many_ratio many_pkgbuild "pkgbuild vs bsdtar | gzip -6" 0.35 pkgbuild "bsdtar | gzip -6"
    many_ratio many_limit "pkgbuild vs the two-core limit" 1.3 pkgbuild "the two halves through libdeflate-gzip -6"
    if [ -f "$work/ratio.many_recipe.$last_size" ]; then
        read -r figure mine theirs < "$work/ratio.many_recipe.$last_size"
        inform "many" "pkgbuild vs the Linux recipe at $last_size" "$figure" "pkgbuild $mine s, mkbom + cpio -o | gzip -6 + xar $theirs s"
    fi
    many_ratio many_installer "installer vs bsdtar -xpf" 0.5 installer "bsdtar -xpf"
    many_ratio many_payload_files "pkgutil --payload-files vs bsdtar -tf" 0.5 pkgutil "bsdtar -tf"
    many_ratio many_lsbom "lsbom vs bsdtar -tf" 0.5 lsbom "bsdtar -tf"
    for goal in many_pkgbuild:pkgbuild:64 many_installer:installer:48 many_payload_files:pkgutil\ --payload-files:32 many_lsbom:lsbom:32; do
        name=${goal%%:*} rest=${goal#*:}
        what=${rest%:*} limit=${rest##*:}
        peak=$(cat "$work/peak.$name.$last_size")
        report "many" "$what peak MiB at $last_size" "$peak" "$limit" "the largest of its runs"
        if [ "$first_size" != "$last_size" ]; then
            first=$(cat "$work/peak.$name.$first_size")
            report "many" "$what peak growth $first_size→$last_size" \
                "$(awk -v a="$peak" -v b="$first" 'BEGIN { printf "%.2f", a / b }')" 2.0 "$first MiB → $peak MiB"
        fi
    done
fi
echo "== load average after: $(load)"
