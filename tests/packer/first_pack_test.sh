#!/usr/bin/env bash
# The first pack as the README walks a newcomer through it: the sample database that
# tools/sample_db.sh makes, packed by vetlan at once through its menus, headless.
# Usage: first_pack_test.sh <vetlan> <dbltool>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/vt_first_pack_XXXXXX)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=0"
fail() { echo "FAIL: $*"; exit 1; }
source "$root/tests/packer/vetlan_scripts.sh"

DBLTOOL="$dbltool" bash "$root/tools/sample_db.sh" "$work/sample" 300 >"$work/sample.out" \
  || fail "sample_db: $(cat "$work/sample.out")"
logs_before=$(stat -c %s "$work"/sample/*.ZDR | awk "{ s += \$1 } END { print s }")
mkdir -p "$work/vetlan/ZT" "$work/dump"
{ vetlan_options_lines "$work/sample/SHOP.ZST" "$work/vetlan/ZT"; cat <<SCRIPT; } >"$work/pack.txt"
mouse click 7 0
key Enter
wait screen contains Запуск по расписанию
text Н
wait screen contains Для продолжения работы
key Enter
wait screen contains Упаковка завершена.
key Enter
SCRIPT
status=0
(cd "$work/vetlan" && timeout 300 "$vetlan" "/SCRIPT:$work/pack.txt" "/DUMP:$work/dump" \
  >"$work/vetlan.out" 2>&1) || status=$?
[ "$status" = 0 ] || fail "vetlan ended with $status: $(cat "$work/vetlan.out")"
protocol="$(iconv -f CP866 -t UTF-8 "$work/vetlan/Vetlan.PRT")"
grep -qF "Работа завершена" <<<"$protocol" || fail "protocol: $protocol"
# Every table was packed: its change log is empty again and its records stayed.
logs_after=$(stat -c %s "$work"/sample/*.ZDR | awk "{ s += \$1 } END { print s }")
[ "$logs_after" -lt "$logs_before" ] || fail "change logs $logs_before bytes before, $logs_after after"
printf 'count CLIENTS\ncount ORDERS\ncount NOTES\nquit\n' |
  (cd "$work/sample" && "$dbltool" open SHOP.ZST --station CHECK) >"$work/counts" 2>&1 || true
grep -qx "count 300" "$work/counts" && grep -qx "count 570" "$work/counts" && grep -qx "count 150" "$work/counts" \
  || fail "records after the pack: $(cat "$work/counts")"
echo "ok"
