#!/usr/bin/env bash
# Builds a Release (build/release, no tests) and runs every benchmark, then prints their goal
# tables together, ready to paste.
#   bench/run_all.sh             the quick form: 100k records only, fewer commits (minutes)
#   bench/run_all.sh --full      100k, 1M and 4M records (most of an hour)
# Extra arguments go to every whole-workload program (--samples=N, --sizes=A,B).
# The benchmarks run on the CPUs the caller gave this script (taskset -c 2,3 bench/run_all.sh):
# the script never pins itself. The build uses two jobs. Each program prints the machine's load
# with its results; the summary prints it again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF >/dev/null
cmake --build "$build" -j 2
out="$build/bench_results"
mkdir -p "$out"
rm -f "$out"/*.txt
# The quick form unless the whole one is asked for.
args=()
full=0
for a in "$@"; do
  if [ "$a" = --full ]; then full=1; else args+=("$a"); fi
done
if [ "$full" = 0 ] && [[ " ${args[*]-} " != *" --quick "* ]]; then args=(--quick "${args[@]}"); fi
set -- "${args[@]}"
for b in pack_road_bench vetlan_run_bench packer_run_bench packer_bindata_bench search_bench page_cache_bench writers_bench dblayer_scan_bench \
  dblayer_key_cache_bench dialogs_viewer_bench; do
  if [ ! -x "$build/$b" ]; then
    echo "$b is not built (is libsqlite3-dev installed?)" >&2
    continue
  fi
  echo "=== $b $*"
  "$build/$b" "$@" | tee "$out/$b.txt"
done
# The kernels on Google Benchmark.
for src in bench/*.cpp; do
  grep -q '#include <benchmark/benchmark.h>' "$src" || continue
  b=$(basename "$src" .cpp)
  [ -x "$build/$b" ] || continue
  echo "=== $b"
  "$build/$b" | tee "$out/$b.txt"
done
echo
echo "# Benchmark goals ($(date -u '+%Y-%m-%d %H:%M UTC'), $*)"
echo "CPUs: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //' || nproc); load average now: $(cat /proc/loadavg)"
for b in pack_road_bench vetlan_run_bench packer_run_bench packer_bindata_bench search_bench page_cache_bench writers_bench dblayer_scan_bench \
  dblayer_key_cache_bench dialogs_viewer_bench; do
  [ -f "$out/$b.txt" ] && sed -n '/^## /,$p' "$out/$b.txt"
done
