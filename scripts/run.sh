#!/usr/bin/env bash
# Installs the dependencies, builds Cratemoor and opens it. Where the macOS packaging tools are
# missing (on Linux), the project's stand-ins are put first on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
build_dir=${BUILD_DIR:-build}
if ! command -v pkgbuild >/dev/null 2>&1 && [[ -d "$build_dir/macos-tools/bin" ]]; then
    export PATH="$PWD/$build_dir/macos-tools/bin:$PATH"
fi
exec "$build_dir/cratemoor" "$@"
