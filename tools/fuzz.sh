#!/usr/bin/env bash
# Runs the fuzz targets under libFuzzer for a while:
#   tools/fuzz.sh [target[,target...]|all] [seconds per target, default 600] [targets at once,
#                 default 2]
#   tools/fuzz.sh --check    configures the fuzz build and compiles a few of its sources, so
#                            that ./test.sh notices when the clang build breaks
# Builds them with clang 16 (-fsanitize=fuzzer,address,undefined; an older clang lacks what
# libstdc++ 12 needs for std::source_location) in build/fuzz, installing clang-16 and
# libclang-rt-16-dev (libFuzzer's runtime) and llvm-16 (the symbolizer of the reports) from
# Debian when missing. Each target starts
# from its corpus fuzz/corpus/<target> and grows a private one in build/fuzz/work/<target>;
# what fails (a crash, a sanitizer report, a run over 10 s, more than 2 GB) is saved in
# build/fuzz/findings/<target>/, copied to fuzz/pending/<target>/ (where an input stays until
# its fault is fixed; it then moves to the corpus), and the run goes on (libFuzzer's fork
# mode) to its end. At the end a table gives per target the inputs run and the findings.
# The regression run of every corpus is part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
target="${1:-all}"
seconds="${2:-600}"
jobs="${3:-2}"

# The build's own packages and the fuzzer's.
bash tools/install_deps.sh clang-16 libclang-rt-16-dev llvm-16

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-16 \
      -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DVT_FUZZ=ON \
      -DVT_TESTS=OFF >/dev/null
if [ $check = 1 ]; then
  # One source of each library below the targets and one target: the flags, the warnings as
  # errors and the headers every source includes, as clang sees them.
  objects=()
  for lib in platform core engine dblayer cellui dialogs project packer; do
    src="$(ls "$lib"/*.cpp | head -n 1)"
    objects+=("CMakeFiles/$lib.dir/$src.o")
  done
  objects+=(CMakeFiles/fuzz_help_file.dir/fuzz/help_file.cpp.o)
  cmake --build "$build" -j "$(nproc)" --target "${objects[@]}"
  echo "fuzz build: configures and compiles with clang-16"
  exit 0
fi
if [ "$target" = all ]; then
  targets=()
  for f in fuzz/corpus/*/; do targets+=("$(basename "$f")"); done
else
  IFS=, read -r -a targets <<<"$target"
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
sym="$(command -v llvm-symbolizer-16 || command -v /usr/lib/llvm-16/bin/llvm-symbolizer ||
       command -v llvm-symbolizer || true)"
[ -n "$sym" ] && export ASAN_SYMBOLIZER_PATH="$sym"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run() {
  local t="$1"
  rm -rf "$build/findings/$t" "$build/reports/$t"
  mkdir -p "$build/work/$t" "$build/findings/$t"
  # Children killed on a crash leave their scratch folders behind: they all go with this one.
  local scratch="$root/$build/scratch/$t"
  rm -rf "$scratch" && mkdir -p "$scratch"
  (cd "$scratch" && "$root/$build/fuzz_$t" "$root/$build/work/$t" "$root/fuzz/corpus/$t" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$root/$build/findings/$t/" -print_final_stats=1 \
    >"$root/$build/findings/$t.log" 2>&1) || true
  rm -rf "$scratch"
  if [ -n "$(ls -A "$build/findings/$t")" ]; then
    mkdir -p "fuzz/pending/$t" "$build/reports/$t"
    cp "$build/findings/$t"/* "fuzz/pending/$t/"
    # The fork mode's log has no stack: each finding is run once more for its report.
    local f
    mkdir -p "$scratch"
    for f in "$build/findings/$t"/*; do
      (cd "$scratch" && timeout 60 "$root/$build/fuzz_$t" "$root/$f" \
        >"$root/$build/reports/$t/$(basename "$f").txt" 2>&1) || true
    done
    rm -rf "$scratch"
  fi
}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "running $t for $seconds s"
  run "$t" &
done
wait

# The table: libFuzzer's last progress line of each run gives the inputs run.
status=0
printf '%-20s %12s %8s %9s\n' target inputs corpus findings
for t in "${targets[@]}"; do
  line="$(grep -a '^#[0-9]*:' "$build/findings/$t.log" | tail -n 1 || true)"
  inputs="$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$line")"
  corpus="$(ls "fuzz/corpus/$t" | wc -l)"
  found="$(ls -A "$build/findings/$t" | wc -l)"
  [ "$found" -gt 0 ] && status=1
  if [ -z "$inputs" ]; then
    inputs="-"
    status=1
    echo "$t: did not run, see $build/findings/$t.log" >&2
  fi
  printf '%-20s %12s %8s %9s\n' "$t" "$inputs" "$corpus" "$found"
done
if [ $status -ne 0 ] && compgen -G "$build/findings/*/*" >/dev/null; then
  echo "Findings (copied to fuzz/pending/<target>/, reports in $build/reports/<target>/):"
  ls "$build"/findings/*/*
fi
exit $status
