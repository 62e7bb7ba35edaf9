#!/usr/bin/env bash
# Builds with AddressSanitizer and UBSan and runs every test; exits with the tests' status.
#   ./test.sh            the sanitizer build: ctest, then every test program whole and shuffled
#   ./test.sh --release  a Release build with its tests: every test program whole and shuffled,
#                        so that no test passes only under the sanitizers' allocator
set -euo pipefail
cd "$(dirname "$0")"
release=0
for arg in "$@"; do
  case "$arg" in
    --release) release=1 ;;
    *) echo "usage: $0 [--release]" >&2; exit 2 ;;
  esac
done
bash tools/install_deps.sh
# The libFuzzer build (clang) configures and compiles, so that tools/fuzz.sh cannot break
# unnoticed.
bash tools/fuzz.sh --check
# Clones and worktrees share one compiler cache: paths are hashed relative to the root.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# Each test program runs whole in one process and in a shuffled order, all side by side, so
# that no test passes only because of what another left behind or failed to. They run in a
# folder of their own, as ctest runs them in the build folder: programs make their temporary
# folder in the current one.
run_whole() {
  local build="$1"
  local programs=()
  local pids=()
  local whole="$build/whole"
  mkdir -p "$whole"
  for exe in "$build"/*_tests; do
    [ -x "$exe" ] || continue
    exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
    programs+=("$exe")
    (cd "$whole" && VT_TEST=1 timeout 600 "$exe" --gtest_shuffle --gtest_brief=1 >"$exe.whole.log" 2>&1) &
    pids+=($!)
  done
  local status=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "$(basename "${programs[$i]}") failed when run whole and shuffled:"
      cat "${programs[$i]}.whole.log"
      status=1
    fi
  done
  [ "${#programs[@]}" -gt 0 ] || { echo "no test programs in $build"; status=1; }
  return $status
}

if [ "$release" = 1 ]; then
  # Not build/release: run.sh keeps that one without tests.
  build=build/release-tests
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=ON >/dev/null
  cmake --build "$build"
  status=0
  run_whole "$build" || status=1
  [ "$status" = 0 ] && echo "Release: every test program passed whole and shuffled"
  exit $status
fi

build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The rarely run tests (crash walks) only with VT_ALL_TESTS=1.
rare=(-LE rare)
[ "${VT_ALL_TESTS:-0}" = 1 ] && rare=()
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 "${rare[@]}"
run_whole "$build"
