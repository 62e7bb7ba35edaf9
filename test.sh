#!/usr/bin/env bash
# Builds with AddressSanitizer and UBSan and runs every test; exits with the tests' status.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install_deps.sh
# Clones and worktrees share one compiler cache: paths are hashed relative to the root.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
