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
echo "The packing utility itself is not built yet. What runs so far:"
echo "  $build/zntool --help    the engine driver: create, fill, search, copy, pack and"
echo "                          replace tables, hold locks and run stations from the shell"
echo "  $build/dbltool --help   the database layer's driver: description files, network"
echo "                          configuration, engine start-up as one station"
echo "  $build/cellui_demo /MODE:app   the window system (in this terminal)"
echo "  ./test.sh               every test"
