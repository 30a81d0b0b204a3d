#!/usr/bin/env bash
# Benchmarks the build job as a user runs it: the real MainWindow (offscreen) builds a package,
# through the tool stand-ins (staging copy with ditto, pkgbuild, the pkgutil listing and info,
# clean-up), from each of two bundles: a generated one of BENCH_FILES files / BENCH_MIB MiB
# (make_tree.py) and one of real files, BENCH_REAL_SOURCES copied up to BENCH_REAL_MIB MiB
# (make_real_tree.py). For each it prints:
#   1. the build's wall time (button press to end report) as a ratio against `cp -a` of the bundle
#      followed by `bsdtar --format cpio -cf - . | gzip -6` of the copy, run on the same machine
#      in the same run, both under /tmp like the build's staging tree (target <= 0.3);
#   2. the longest gap between two turns of the GUI thread's event loop during the build,
#      measured with a 10 ms timer (target < 50 ms);
#   3. the peak resident size of the program during the build (target < 150 MiB).
# Usage: bench/run-build-bench.sh BUILD_DIR
#   BUILD_DIR is a configured build directory of the project (Release for figures worth quoting);
#   the script builds the targets it needs there (cratemoor_build_bench and the stand-ins, -j2).
#   Needs about 3.5 times BENCH_MIB of free space under /tmp (and under BENCH_DIR, if set).
# Quick run: BENCH_FILES=2000 BENCH_MIB=64 BENCH_REAL_MIB=64 bench/run-build-bench.sh build-bench
# BENCH_TREES=generated or BENCH_TREES=real measures one bundle only.
# Exits 1 when the build fails; a missed target is printed as "MISSED" but does not fail the run.
set -euo pipefail

build_dir=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
files=${BENCH_FILES:-20000}
mib=${BENCH_MIB:-1024}
real_mib=${BENCH_REAL_MIB:-1024}
real_sources=${BENCH_REAL_SOURCES:-"/usr/lib/x86_64-linux-gnu /usr/share/doc /usr/share/locale"}
trees=${BENCH_TREES:-"generated real"}
here=$(cd "$(dirname "$0")" && pwd)

for tool in bsdtar gzip python3 cmake; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if ! built=$(cmake --build "$build_dir" --target cratemoor_build_bench -j2 2>&1); then
    echo "$built" >&2
    exit 1
fi
build_type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build_dir/CMakeCache.txt")
case "$build_type" in
    Release|RelWithDebInfo) ;;
    *) echo "warning: $build_dir is a '${build_type:-default}' build; the figures of an optimised build are the ones to quote" >&2 ;;
esac
program="$build_dir/bench/cratemoor_build_bench"
tools_bin="$build_dir/macos-tools/bin"
[ -x "$program" ] || { echo "no $program: is bench/ added to the build?" >&2; exit 1; }
if [ -d "$tools_bin" ]; then
    export PATH="$tools_bin:$PATH"
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/build-bench.XXXXXX")
copy_parent=$(mktemp -d /tmp/build-bench-copy.XXXXXX)
trap 'rm -rf "$work" "$copy_parent"' EXIT

verdict() { awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN { ok = (op == "<=" ? v <= t : v < t); print (ok ? "ok" : "MISSED") }'; }

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory"
# Wall, user and system seconds of a command, on one line; the command's own errors fail the run.
timed() {
    local out="$1"; shift
    local TIMEFORMAT='%R %U %S'
    if ! { time "$@" ; } 2> "$out"; then
        cat "$out" >&2
        exit 1
    fi
}

# Builds a package from one bundle through the window and prints its figures.
measure_bundle() {
    local which=$1 app
    rm -rf "$work/tree"
    case "$which" in
        generated)
            echo "== bundle generated: $files files, $mib MiB (make_tree.py)"
            python3 "$here/make_tree.py" "$work/tree" "$files" "$mib"
            app="$work/tree/Bench.app" ;;
        real)
            # shellcheck disable=SC2086
            echo "== bundle real: $(python3 "$here/make_real_tree.py" "$work/tree" "$real_mib" $real_sources) from $real_sources (cap $real_mib MiB)"
            app="$work/tree/Real.app" ;;
        *) echo "unknown bundle $which (generated or real)" >&2; exit 1 ;;
    esac
    local app_name; app_name=$(basename "$app")
    # Read everything once so that neither side pays for a cold cache, and let the writes settle.
    bsdtar --format cpio -cf - -C "$work/tree" . > /dev/null
    sync

    pipeline() ( cd "$copy_parent" && bsdtar --format cpio -cf - . | gzip -6 > "$work/baseline.cpio.gz" )
    load_at_start=$(cut -d' ' -f1 /proc/loadavg)
    timed "$work/copy.time" cp -a "$app" "$copy_parent/$app_name"
    timed "$work/pipeline.time" pipeline
    read -r copy_time copy_user copy_sys < "$work/copy.time"
    read -r pipeline_time pipeline_user pipeline_sys < "$work/pipeline.time"
    baseline_time=$(awk -v a="$copy_time" -v b="$pipeline_time" 'BEGIN { printf "%.2f", a + b }')
    baseline_cpu=$(awk -v a="$copy_user" -v b="$copy_sys" -v c="$pipeline_user" -v d="$pipeline_sys" 'BEGIN { printf "%.2f", a + b + c + d }')
    rm -rf "$copy_parent/$app_name" "$work/baseline.cpio.gz"
    sync

    if ! "$program" "$app" "$work/Applications" "$work/$app_name.pkg" > "$work/figures.txt" 2> "$work/stderr.txt"; then
        cat "$work/figures.txt" "$work/stderr.txt" >&2
        exit 1
    fi
    figure() { awk -v name="$1" '$1 == name { print $2 }' "$work/figures.txt"; }
    # Seconds between the log entries that open two stages of the build.
    stage_time() {
        awk -v from="$1" -v to="$2" '
            $1 == "stage" { entry = $0; sub(/^stage [0-9]+ /, "", entry)
                            if (index(entry, from) == 1 && !a) a = $2
                            if (index(entry, to) == 1 && !b) b = $2 }
            END { printf "%.2f", (b - a) / 1000 }' "$work/figures.txt"
    }
    build_time=$(awk -v ms="$(figure build_ms)" 'BEGIN { printf "%.2f", ms / 1000 }')
    gap_ms=$(figure longest_gap_ms)
    peak_mib=$(awk -v k="$(figure peak_rss_kib)" 'BEGIN { printf "%.1f", k / 1024 }')
    ratio=$(awk -v a="$build_time" -v b="$baseline_time" 'BEGIN { printf "%.3f", a / b }')

    # The package must hold the whole bundle but what the build's filters leave out (the
    # program passes its own: a version-control folder or .DS_Store as a whole path component,
    # so that "legit/" or "digits.csv.gz" stay), and the staging tree must be gone.
    bundle_entries=$(cd "$(dirname "$app")" && find "$app_name" | sed 's|^|/|' | grep -c -v -E '/\.git($|/)|/\.hg($|/)|/\.svn($|/)|/CVS($|/)|/\.DS_Store$' || true)
    listed_entries=$(pkgutil --payload-files "$work/$app_name.pkg" | grep -c "/${app_name//./\\.}\\(/\\|\$\\)" || true)
    [ "$listed_entries" -eq "$bundle_entries" ] || {
        echo "the package lists $listed_entries bundle entries, the bundle has $bundle_entries" >&2
        exit 1
    }
    staging=$(awk '$1 == "stage" && $3 == "Created" { print $NF }' "$work/figures.txt")
    [ -n "$staging" ] && [ ! -e "$staging" ] || { echo "staging tree left behind: $staging" >&2; exit 1; }

    echo "baseline: cp -a ${copy_time}s + bsdtar | gzip -6 ${pipeline_time}s = ${baseline_time}s (CPU ${baseline_cpu}s)"
    echo "build:    ${build_time}s (ditto $(stage_time 'Using ditto' 'Building package'), pkgbuild $(stage_time 'Running:' 'Package built'), pkgutil $(stage_time 'Inspecting package' 'Package info'), clean-up $(stage_time 'Package info' 'Cleaned up'), package $(stat -c %s "$work/$app_name.pkg") bytes, $listed_entries entries; CPU $(figure cpu_seconds)s)"
    echo "load average (1 min): ${load_at_start} before the baseline, $(cut -d' ' -f1 /proc/loadavg) after the build (other work on the machine slows either side)"
    echo "build time ratio:       $ratio   (target <= 0.3)   $(verdict "$ratio" 0.3 '<=')"
    echo "longest GUI-thread gap: ${gap_ms} ms   (target < 50 ms)   $(verdict "$gap_ms" 50 '<')"
    echo "    timer every 10 ms: $(figure event_loop_turns) turns, $(figure gaps_over_20_ms) gaps over 20 ms, $(figure gaps_over_50_ms) over 50 ms; the longest ended $(figure longest_gap_end_ms) ms after the press"
    echo "    the GUI thread ran $(figure longest_gap_gui_cpu_ms) ms within the longest gap and $(figure gui_thread_cpu_ms) ms in all (the rest of a gap is waiting for a core)"
    echo "program peak memory:    ${peak_mib} MiB   (target < 150 MiB)   $(verdict "$peak_mib" 150 '<')"
    rm -rf "$work/tree" "$work/$app_name.pkg" "$work/Applications"
}

for which in $trees; do
    measure_bundle "$which"
done
