#!/usr/bin/env bash
# The window tools take a file named by its absolute path as the file, not as one of their
# "/NAME" options: each case below names a file under a scratch folder, and the tool's answer
# is about that file (a missing database, a markup it cannot read, a form it opens), never
# "unknown option" or its usage.
# Usage: operand_test.sh <entrytool> <brwtool> <printtool> <rwftool> <formtool> <reqtool>
set -uo pipefail
export ASAN_OPTIONS="detect_leaks=0" LC_ALL=C.UTF-8
entrytool="$1" brwtool="$2" printtool="$3" rwftool="$4" formtool="$5" reqtool="$6"
work="$(mktemp -d /tmp/vt_operand_XXXXXX)"
trap 'rm -rf "$work"' EXIT
: > "$work/empty.txt"
script="/SCRIPT:$work/empty.txt"
failures=0
# NAME|WHAT THE OUTPUT SAYS|COMMAND LINE (the fields of the line split at blanks)
cases=(
  "entrytool|Файла $work/NO.ZST не существует|$entrytool $work/NO.ZST CARDS $script"
  "entrytool after the options|Файла $work/NO.ZST не существует|$entrytool /USER:7 $script $work/NO.ZST CARDS"
  "brwtool|Файла $work/NO.ZST не существует|$brwtool $work/NO.ZST CARDS $script"
  "printtool preview|Не удалось прочитать файл \"$work/none.mrk\"|$printtool preview $work/none.mrk $script"
  "rwftool edit|Отчет \"$work/NEW.RWF\" изменен|$rwftool edit $work/NEW.RWF $script"
  "formtool run|closed \"Ошибка\"|$formtool run $work/NONE.PRG $script"
  "reqtool ui|Файла $work/NO.ZST не существует|$reqtool ui $work/NO.ZST /SHOW:table $script"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name says line <<<"$c"
  # shellcheck disable=SC2086
  out="$(cd "$work" && timeout 60 $line </dev/null 2>&1)"
  if grep -qiE "unknown option|usage" <<<"$out"; then
    echo "FAIL: $name took the path for an option: $out"
    failures=$((failures + 1))
  elif ! grep -qF "$says" <<<"$out"; then
    echo "FAIL: $name did not say \"$says\": $out"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] && echo "ok"
exit $((failures > 0))
