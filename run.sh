#!/usr/bin/env bash
# Installs what is missing, builds a Release and starts the packing utility.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install_deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF >/dev/null
cmake --build "$build"
if [ -x "$build/vetlan" ]; then
  exec "$build/vetlan" "$@"
fi
echo "vetlan was not built; see the build output above."
exit 1
