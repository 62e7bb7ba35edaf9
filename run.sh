#!/usr/bin/env bash
# Installs what is missing, builds the packing utility (Release) and starts it in its working
# folder: work/ beside this script (ignored by git), or the folder VETLAN_DIR names. Its
# configuration, protocol and temporary files go there. Arguments go to the program
# (./run.sh --help shows them).
set -euo pipefail
cd "$(dirname "$0")"
root="$PWD"
bash tools/install_deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF >/dev/null
cmake --build "$build" --target vetlan
if [ ! -x "$build/vetlan" ]; then
  echo "vetlan was not built; see the build output above."
  exit 1
fi
work="${VETLAN_DIR:-$root/work}"
mkdir -p "$work"
cd "$work"
exec "$root/$build/vetlan" "$@"
