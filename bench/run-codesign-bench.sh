#!/usr/bin/env bash
# The signing benchmark: codesign of an Electron-sized app (make_electron_app.py: BENCH_FILES
# files, 3,000 by default; BENCH_MIB MiB, 250; a BENCH_FRAMEWORK_MIB framework, 150; universal
# binaries) against `find APP -type f -print0 | xargs -0 sha256sum`, which reads every byte once,
# on the same copy. Signing (`codesign --sign - --deep`: nested code inside out, the seal, the main
# executable last) and verifying (`codesign --verify --deep --strict`) each get a line with the
# median of the neighbouring runs' ratios, the goal (<= 1.0) and PASS or MISS, then the largest
# peak resident size of the signing and of the verifying runs (goal <= 64 MiB each). BENCH_RUNS runs (3). Run it under
# `taskset -c 0,1` for the two-core figures.
#   bench/run-codesign-bench.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:?usage: run-codesign-bench.sh BUILD_DIR}
runs=${BENCH_RUNS:-3}
cmake --build "$build_dir" --target codesign -j2 > /dev/null
bin="$build_dir/macos-tools/bin"
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/codesign-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/peak_rss" "$here/peak_rss.c"
python3 "$here/make_electron_app.py" "$work/unsigned/Electron.app" "${BENCH_FILES:-3000}" "${BENCH_MIB:-250}" \
    "${BENCH_FRAMEWORK_MIB:-150}"

now() { date +%s.%N; }
seconds() {
    local start; start=$(now)
    if ! "$@" > /dev/null 2> "$work/stderr.txt"; then
        echo "failed: $*" >&2; cat "$work/stderr.txt" >&2; exit 1
    fi
    awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.4f\n", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "PASS" : "MISS") }'; }
hash_all() { find "$1" -type f -print0 | xargs -0 sha256sum; }
sign() { "$work/peak_rss" "$bin/codesign" --sign - --deep --force "$1" 2>> "$work/rss.sign"; }
verify() { "$work/peak_rss" "$bin/codesign" --verify --deep --strict "$1" 2>> "$work/rss.verify"; }

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); $(date -u +%Y-%m-%d)"
echo "== app: $(find "$work/unsigned" -type f | wc -l) files, $(du -sm "$work/unsigned" | cut -f1) MiB"
echo "== load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
: > "$work/rss.sign"; : > "$work/rss.verify"
for ((run = 1; run <= runs; ++run)); do
    rm -rf "$work/app"; cp -a "$work/unsigned/Electron.app" "$work/app"; sync
    seconds hash_all "$work/app" >> "$work/hash-unsigned"
    seconds sign "$work/app" >> "$work/sign"
    sync
    seconds hash_all "$work/app" >> "$work/hash-signed"
    seconds verify "$work/app" >> "$work/verify"
done
ratio() { paste -d' ' "$1" "$2" | awk '{ printf "%.4f\n", $1 / $2 }' | median; }
sign_ratio=$(ratio "$work/sign" "$work/hash-unsigned")
verify_ratio=$(ratio "$work/verify" "$work/hash-signed")
peak_of() { sed -n 's/^peak_rss_kib //p' "$work/rss.$1" | sort -n | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
sign_peak=$(peak_of sign)
verify_peak=$(peak_of verify)
printf '%-36s %7s   goal <= 1.0   %s   codesign %ss, sha256sum %ss\n' "signing vs sha256sum of every file" \
    "$sign_ratio" "$(verdict "$sign_ratio" 1.0)" "$(median < "$work/sign")" "$(median < "$work/hash-unsigned")"
printf '%-36s %7s   goal <= 1.0   %s   codesign %ss, sha256sum %ss\n' "verifying vs sha256sum of every file" \
    "$verify_ratio" "$(verdict "$verify_ratio" 1.0)" "$(median < "$work/verify")" "$(median < "$work/hash-signed")"
printf '%-36s %7s   goal <= 64    %s\n' "signing peak memory (MiB)" "$sign_peak" "$(verdict "$sign_peak" 64)"
printf '%-36s %7s   goal <= 64    %s\n' "verifying peak memory (MiB)" "$verify_peak" "$(verdict "$verify_peak" 64)"
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
