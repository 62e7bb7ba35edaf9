#!/usr/bin/env bash
# Reads the sources with clang-tidy 16 for the kinds of fault a compiler lets pass (the
# analyzer's null and freed-memory paths, a use after a move, a suspicious comparison or
# argument, an expression that is always the same):
#   tools/tidy.sh [file...]     the given sources, or every source of the libraries and the
#                               programs (not the tests, benchmarks or fuzz targets)
# Installs clang-16 and clang-tidy-16 from Debian when missing, configures build/tidy with
# clang (the fuzz build's flags, which clang accepts) for its compile commands only, and runs
# as many readers as processors. Each source's findings go to build/tidy/findings/; the
# sources with findings are listed at the end. Nothing is built; ./test.sh does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh clang-16 clang-tidy-16

build=build/tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-16 \
      -DCMAKE_CXX_COMPILER=clang++-16 -DVT_FUZZ=ON -DVT_TESTS=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

checks='-*,bugprone-*,-bugprone-easily-swappable-parameters,-bugprone-narrowing-conversions'
checks+=',-bugprone-implicit-widening-of-multiplication-result,-bugprone-reserved-identifier'
checks+=',-bugprone-branch-clone,-bugprone-exception-escape,clang-analyzer-core.*'
checks+=',clang-analyzer-cplusplus.*,clang-analyzer-deadcode.*,clang-analyzer-unix.*'
checks+=',misc-redundant-expression'

if [ $# -gt 0 ]; then
  printf '%s\n' "$@" >"$build/tidy_files.txt"
else
  python3 - "$build" <<'EOF'
import json, sys
build = sys.argv[1]
files = sorted({c["file"] for c in json.load(open(build + "/compile_commands.json"))
                if not any(p in c["file"] for p in ("/fuzz/", "/bench/", "/build/", "/tests/"))})
open(build + "/tidy_files.txt", "w").write("\n".join(files) + "\n")
EOF
fi

rm -rf "$build/findings"
mkdir -p "$build/findings"
export build checks
xargs -P "$(nproc)" -I{} sh -c \
  'out="$build/findings/$(echo "{}" | tr / _).txt"
   clang-tidy-16 -p "$build" --quiet --checks="$checks" "{}" >"$out" 2>&1 || true
   grep -q "warning:\|error:" "$out" || rm -f "$out"' <"$build/tidy_files.txt"

echo "Sources with findings (details in $build/findings/):"
ls "$build/findings" | sed 's/\.txt$//' || true
