#!/usr/bin/env bash
# Every program and tool answers --help with its usage on standard output and status 0.
# Usage: help_test.sh PROGRAM...
set -uo pipefail
export ASAN_OPTIONS="detect_leaks=0"
failures=0
for program in "$@"; do
  name="$(basename "$program")"
  out="$(timeout 30 "$program" --help </dev/null 2>/dev/null)"
  status=$?
  if [ "$status" != 0 ]; then
    echo "FAIL: $name --help ended with $status"
    failures=$((failures + 1))
  elif ! grep -qi "usage" <<<"$out"; then
    echo "FAIL: $name --help printed no usage: $out"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] && echo "ok"
exit $((failures > 0))
