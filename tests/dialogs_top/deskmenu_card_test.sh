#!/usr/bin/env bash
# The desk menu's card in the utility, headless under one script over a database dbltool makes:
# DESKMENU opened with 217, a new record with both "ИндексМеню" and "Таблица" filled is refused
# with its message and not written; a change of an item under another item takes over the
# parent's "Таблица" with its message, the card showing the value, and is written on the next
# acceptance; an item under a separator is refused; the item's file is picked in the file
# dialog that "Обстановка"'s pick opens on the database's folder. The message screens equal
# golden ones.
# Usage: deskmenu_card_test.sh <vetlan> <dbltool> <database spec> <golden folder>
# With VT_WRITE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
spec="$(realpath "$3")"
golden="$(realpath "$4")"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_deskmenu_card
"$dbltool" zst-create "$db/DESKDB.ZST" "$spec" >/dev/null
# A saved desktop the last item's file pick chooses in the database's folder.
printf 'desktop' > "$db/SAVED.DSK"
# The program's row (1), a separator with an item under it (1.1, 1.1.1), a group for GOODS with
# an item that names no table (1.3, 1.3.1).
(cd "$db" && "$dbltool" open "$db/DESKDB.ZST" >/dev/null <<'FILL'
create GOODS
create DESKMENU
add DESKMENU КодМеню=1 Раздел=0 ИмяЭлемент=VETLAN
add DESKMENU КодМеню=1.1 Раздел=7 ИмяЭлемент=Отчеты
add DESKMENU КодМеню=1.1.1 Раздел=1 ИмяЭлемент=Подотчет
add DESKMENU КодМеню=1.3 Раздел=1 ИмяЭлемент=Группа Таблица=GOODS
add DESKMENU КодМеню=1.3.1 Раздел=1 ИмяЭлемент=Пункт
quit
FILL
)

{
  vetlan_open_lines "$db/DESKDB.ZST"
  cat <<SCRIPT
command 217
wait screen contains Меню обстановок
command 1562
wait screen contains Ввод строки
text 1
key Tab
text Новый
key Tab
key Tab
text GOODS
key Tab
text 2
key Enter
wait screen contains одновременно заполнены
SCRIPT
  shot both_filled
  cat <<SCRIPT
key Enter
wait screen contains Ввод строки
key Esc
wait idle
key Down
key Down
key Down
command 1561
wait screen contains Редактирование строки
key Enter
wait screen contains установлено из записи с кодом 1.3
SCRIPT
  shot taken_over
  cat <<SCRIPT
key Enter
wait screen contains Редактирование строки
SCRIPT
  shot card_again
  cat <<SCRIPT
key Enter
wait idle
key Up
key Up
command 1561
wait screen contains Редактирование строки
key Enter
wait screen contains является разделителем
SCRIPT
  shot separator
  cat <<SCRIPT
key Enter
wait screen contains Редактирование строки
key Esc
wait idle
key Down
key Down
command 1561
wait screen contains Редактирование строки
mouse click 73 11
wait screen contains Выбор файла
text SAVED.DSK
key Enter
wait screen contains SAVED.DSK
key Enter
wait idle
SCRIPT
} >"$work/script.txt"

names="both_filled taken_over card_again separator"
run_keeping_screens 280 "$names" "$vetlan"

for name in $names; do
  if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$work/screens/$name.txt" "$golden/deskmenu_$name.txt"; fi
  diff <(trimmed "$golden/deskmenu_$name.txt") <(trimmed "$work/screens/$name.txt") >"$work/diff" \
    || fail "the screen $name differs from the golden one: $(cat "$work/diff")"
done

# The refused record is not there; the changed one took the parent's table.
listing="$(cd "$db" && printf 'list DESKMENU\nquit\n' | "$dbltool" open "$db/DESKDB.ZST")"
echo "$listing" | grep -q "Новый" && fail "the refused record was written: $listing"
echo "$listing" | grep "Пункт" | grep -q "GOODS" || fail "the item did not take the parent's table: $listing"
echo "$listing" | grep "Подотчет" | grep -q "GOODS" && fail "the item under the separator changed: $listing"
# The file picked on "Обстановка" is kept relative to the database's folder.
echo "$listing" | grep "Пункт" | grep -q "Обстановка=SAVED.DSK" || fail "the picked file was not written: $listing"
echo "PASS"
