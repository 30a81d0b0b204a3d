#!/usr/bin/env bash
# Builds the libFuzzer targets of the tool stand-ins' format readers with clang and runs each
# one for FUZZ_SECONDS (default 60) on a scratch copy of its corpus. Any crash, leak, sanitizer
# report or time-out makes the script fail; the input that caused it is kept in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCRATEMOOR_FUZZ=ON -DCRATEMOOR_BUILD_TESTS=OFF >/dev/null

targets=()
for harness in macos-tools/fuzz/*/fuzz_*.cpp; do
    targets+=("$(basename "$harness" .cpp)")
done
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"

mkdir -p "$build_dir/findings"
status=0
for harness in macos-tools/fuzz/*/fuzz_*.cpp; do
    folder=$(dirname "$harness")
    target=$(basename "$harness" .cpp)
    binary=$(find "$build_dir/macos-tools/fuzz" -type f -name "$target" -perm -u+x | head -n 1)
    scratch=$(mktemp -d)
    cp -r "$folder/corpus/." "$scratch/"
    echo "== $target: ${seconds}s on $(ls "$scratch" | wc -l) starting inputs"
    if ! "$binary" "$scratch" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=1048576 -print_final_stats=1 -artifact_prefix="$build_dir/findings/$target-" \
            >"$build_dir/findings/$target.log" 2>&1; then
        echo "!! $target reported a problem:"
        tail -n 40 "$build_dir/findings/$target.log"
        status=1
    else
        grep -E '^stat::number_of_executed_units' "$build_dir/findings/$target.log" || true
    fi
    rm -rf "$scratch"
done
exit $status
