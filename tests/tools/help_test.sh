#!/usr/bin/env bash
# Every program and tool, and each verb with a help of its own, answers --help with its usage on
# standard output and status 0, and an option it does not know with a status other than 0. What
# either prints is UTF-8, as the terminal reads it: the programs' own texts are CP866 inside.
# Usage: help_test.sh PROGRAM...
set -uo pipefail
export ASAN_OPTIONS="detect_leaks=0"
# The verbs with a help of their own, by program.
declare -A verbs=([reqtool]="ui" [rwftool]="ui edit" [printtool]="preview")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
utf8() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; }
work="$(mktemp -d /tmp/vt_help_XXXXXX)"
trap 'rm -rf "$work"' EXIT
for program in "$@"; do
  name="$(basename "$program")"
  calls=("")
  for verb in ${verbs[$name]:-}; do calls+=("$verb"); done
  for verb in "${calls[@]}"; do
    shown="$name${verb:+ $verb}"
    timeout 30 "$program" $verb --help </dev/null >"$work/out" 2>"$work/err"
    status=$?
    if [ "$status" != 0 ]; then
      fail "$shown --help ended with $status"
    elif ! grep -qi "usage" "$work/out"; then
      fail "$shown --help printed no usage: $(cat "$work/out")"
    fi
    utf8 "$work/out" || fail "$shown --help printed no UTF-8: $(iconv -f CP866 -t UTF-8 "$work/out" | head -c 400)"
    utf8 "$work/err" || fail "$shown --help said no UTF-8 on standard error"
    timeout 30 "$program" $verb --vt-no-such-option </dev/null >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" != 0 ] || fail "$shown took an option it does not know"
    utf8 "$work/out" && utf8 "$work/err" ||
      fail "$shown's answer to a wrong option is no UTF-8: $(cat "$work/out" "$work/err" | head -c 400)"
  done
done
[ "$failures" = 0 ] && echo "ok"
exit $((failures > 0))
