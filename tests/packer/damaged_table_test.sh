#!/usr/bin/env bash
# A table whose files are damaged or missing, or that another program keeps open through the
# exclusive phase, is not packed, and the run goes on with the others: the protocol names the
# table and the engine's message, the final box says that some tables were not packed, the
# table's files stay as they were, the other tables are packed with every record kept, and
# nothing is left in the temporary folder or "$TECHTAB".
# Usage: damaged_table_test.sh <vetlan> <dbltool> <zntool>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
zntool="$(realpath "$3")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tests/packer/vetlan_scripts.sh"
held_test_begin vt_damaged

DBLTOOL="$dbltool" bash "$root/tools/sample_db.sh" "$work/sample" 200 >"$work/sample.out" \
  || fail "sample_db: $(cat "$work/sample.out")"
mkdir -p "$work/vetlan/ZT"
vetlan_options_lines "$work/db/SHOP.ZST" "$work/vetlan/ZT" >"$work/options.txt"
cp -a "$work/sample" "$work/db"
(cd "$work/vetlan" && timeout 120 "$vetlan" "/SCRIPT:$work/options.txt" >"$work/options.out" 2>&1) \
  || fail "options: $(cat "$work/options.out")"
{ vetlan_pack_now_lines; cat <<SCRIPT; } >"$work/pack.txt"
wait screen contains Для продолжения работы
key Enter
wait screen contains некоторые таблицы не упакованы
key Enter
SCRIPT

# The records of a table, without their positions, which the pack renumbers.
records() {
  printf 'list %s\nquit\n' "$1" | (cd "$work/db" && "$dbltool" open SHOP.ZST --station CHECK) |
    sed -e '/^opened$/d' -e 's/^[0-9]* //' | sort
}

# table @ what is done to it @ what the protocol says of it
cases=(
  "ORDERS@truncate -s 3000 ORDERS.ZDR@Поврежден журнал изменений."
  "NOTES@rm NOTES.ZDR@Не удается найти указанный файл."
  "CLIENTS@: >CLIENTS.ZDN@Неожиданный конец файла."
  "ORDERS@printf XXXXXXXXXXXXXXXX | dd of=ORDERS.ZNB bs=1 seek=8 conv=notrunc status=none@Не тот тип файла Zarnex."
  # Its change log open elsewhere: copied, but neither replaced nor packed in place, and the
  # tables merged after it are merged all the same.
  "ORDERS@hold ORDERS.ZDR@Процесс не может получить доступ к файлу, так как этот файл занят другим процессом."
)
# Another program opens the file and keeps it open until the case ends.
hold() {
  mkfifo "$work/holder.in"
  "$zntool" lock "$1" 0 32 - <"$work/holder.in" >"$work/holder.out" 2>&1 &
  holder=$!
  exec 3>"$work/holder.in"
  for _ in $(seq 1 100); do
    grep -qx locked "$work/holder.out" 2>/dev/null && return
    sleep 0.1
  done
  fail "the holder did not open $1: $(cat "$work/holder.out")"
}
release() {
  [ -n "$holder" ] || return 0
  exec 3>&-
  wait "$holder" || true
  holder=""
  rm -f "$work/holder.in"
}
for c in "${cases[@]}"; do
  IFS='@' read -r table damage said <<<"$c"
  rm -rf "$work/db" "$work/vetlan/Vetlan.PRT"
  cp -a "$work/sample" "$work/db"
  declare -A before=()
  for t in CLIENTS ORDERS NOTES; do [ "$t" = "$table" ] || before[$t]="$(records "$t")"; done
  cd "$work/db"
  eval "$damage"
  cd "$work"
  sums="$(cd "$work/db" && md5sum "$table".* 2>/dev/null)"
  status=0
  (cd "$work/vetlan" && timeout 300 "$vetlan" "/SCRIPT:$work/pack.txt" >"$work/vetlan.out" 2>&1) \
    || status=$?
  release
  [ "$status" = 0 ] || fail "$damage: vetlan ended with $status"
  protocol="$(iconv -f CP866 -t UTF-8 "$work/vetlan/Vetlan.PRT")"
  grep -qF "Таблица $table не упакована:" <<<"$protocol" || fail "$damage: protocol: $protocol"
  grep -qF "  $said" <<<"$protocol" || fail "$damage: the reason is not in the protocol: $protocol"
  grep -qF "Работа завершена" <<<"$protocol" || fail "$damage: protocol: $protocol"
  [ "$(cd "$work/db" && md5sum "$table".* 2>/dev/null)" = "$sums" ] || fail "$damage: $table was touched"
  for t in "${!before[@]}"; do
    [ "$(stat -c %s "$work/db/$t.ZDR")" -le 32 ] || fail "$damage: $t was not packed"
    [ "$(records "$t")" = "${before[$t]}" ] || fail "$damage: the records of $t changed"
  done
  [ -z "$(ls -A "$work/vetlan/ZT")" ] || fail "$damage: left in the temporary folder: $(ls -R "$work/vetlan/ZT")"
  [ ! -e "$work/db/\$TECHTAB" ] || [ -z "$(ls -A "$work/db/\$TECHTAB")" ] || fail "$damage: packed files left"
  unset before
done
echo "ok"
