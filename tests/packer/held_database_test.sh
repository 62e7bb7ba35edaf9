#!/usr/bin/env bash
# A database another station holds exclusively (restored or restructured, say) is never
# copied: vetlan waits like every other station, says so on its status line, and packs once
# it is free. "Да" typed during the wait (a scheduled run) does not answer the question that
# follows it.
# Usage: held_database_test.sh <vetlan> <dbltool>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tests/packer/vetlan_scripts.sh"
held_test_begin vt_held

DBLTOOL="$dbltool" bash "$root/tools/sample_db.sh" "$work/sample" 100 >"$work/sample.out" \
  || fail "sample_db: $(cat "$work/sample.out")"
mkdir -p "$work/vetlan/ZT" "$work/dump"
# The options, kept in the program's configuration while the database is free.
vetlan_options_lines "$work/sample/SHOP.ZST" "$work/vetlan/ZT" >"$work/options.txt"
(cd "$work/vetlan" && timeout 120 "$vetlan" "/SCRIPT:$work/options.txt" >"$work/options.out" 2>&1) \
  || fail "options: $(cat "$work/options.out")"

# Another station takes the database for itself and keeps it.
mkfifo "$work/holder.in"
(cd "$work/sample" && exec "$dbltool" open SHOP.ZST --exclusive --station HOLDER \
  <"$work/holder.in" >"$work/holder.out" 2>&1) &
holder=$!
exec 3>"$work/holder.in"
for _ in $(seq 1 300); do
  grep -qx opened "$work/holder.out" 2>/dev/null && break
  sleep 0.1
done
grep -qx opened "$work/holder.out" || fail "the holder did not open the database: $(cat "$work/holder.out")"

cat >"$work/pack.txt" <<SCRIPT
wait screen contains Упаковка базы данных
key Enter
mouse click 7 0
key Enter
wait screen contains Ожидаем завершения регламентных работ
text $(printf 'Д%.0s' $(seq 1 30))
mark $work/seen
wait screen contains Запуск по расписанию
text Н
wait screen contains Для продолжения работы
key Enter
wait screen contains Упаковка завершена.
key Enter
SCRIPT
(cd "$work/vetlan" && exec timeout 300 "$vetlan" "/SCRIPT:$work/pack.txt" "/DUMP:$work/dump" \
  >"$work/vetlan.out" 2>&1) &
packer=$!
# While the database is held the program says what it waits for, and nothing of it is copied.
while [ ! -e "$work/seen" ] && kill -0 "$packer" 2>/dev/null; do sleep 0.2; done
[ -e "$work/seen" ] || fail "vetlan never showed what it waits for"
kill -0 "$packer" 2>/dev/null || fail "vetlan ended while the database was held"
[ -z "$(ls -A "$work/vetlan/ZT" 2>/dev/null)" ] || fail "vetlan copied a held database: $(ls -R "$work/vetlan/ZT")"
[ ! -e "$work/sample/\$TECHTAB" ] || [ -z "$(ls -A "$work/sample/\$TECHTAB")" ] \
  || fail "packed files of a held database"
echo quit >&3
exec 3>&-
wait "$holder" || true
holder=""
status=0
wait "$packer" || status=$?
[ "$status" = 0 ] || fail "vetlan ended with $status"
grep -qF "Работа завершена" <(iconv -f CP866 -t UTF-8 "$work/vetlan/Vetlan.PRT") \
  || fail "protocol: $(iconv -f CP866 -t UTF-8 "$work/vetlan/Vetlan.PRT")"
echo "ok"
