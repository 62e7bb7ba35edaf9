#!/usr/bin/env bash
# Desk-menu items that load a stored request, in the utility headless under one script over a
# database dbltool makes and a request file reqtool stores: 213 on the item loads the request
# and, asked from the application's menu, hands it to nobody (no box, the desktop as it was); an
# item naming a request the file lacks shows its box (golden screen); an item whose file is
# missing names the file with the kind's word; a made-up item number is refused. Then the same
# item chosen from the "Формы" of the table browser's local menu narrows that browser to the
# request's records (golden screen), the browser keeping the request.
# Usage: vetlan_request_item_test.sh <vetlan> <dbltool> <reqtool> <database spec> <golden folder>
# With VT_WRITE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
reqtool="$(realpath "$3")"
spec="$(realpath "$4")"
golden="$(realpath "$5")"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_reqitem
"$dbltool" zst-create "$db/DESKDB.ZST" "$spec" >/dev/null
# The program's row (1); items of kind 5: the request "Склад" (2), a name the file lacks (3),
# a file that is not there (4).
(cd "$db" && "$dbltool" open "$db/DESKDB.ZST" >/dev/null <<FILL
create GOODS
create DESKMENU
add GOODS КодТовара=1 Название=Гвозди
add GOODS КодТовара=2 Название=Шурупы
add GOODS КодТовара=3 Название=Болты
add DESKMENU КодМеню=1 Раздел=0 ИмяЭлемент=VETLAN
add DESKMENU КодМеню=1.1 Раздел=5 ИмяЭлемент=Только%20шурупы Обстановка=$db/Q.REQ%20-%20Склад Таблица=GOODS
add DESKMENU КодМеню=1.2 Раздел=5 ИмяЭлемент=Без%20запроса Обстановка=$db/Q.REQ%20-%20Нет%20такого
add DESKMENU КодМеню=1.3 Раздел=5 ИмяЭлемент=Без%20файла Обстановка=$db/NO.REQ%20-%20Склад
quit
FILL
)
printf 'root GOODS\ncond * 2 Название Шурупы\nstorereq %s - Склад\nquit\n' "$db/Q.REQ" \
  | "$reqtool" "$db/DESKDB.ZST" >"$work/reqtool.out" 2>&1 || fail "reqtool stored no request: $(cat "$work/reqtool.out")"

{
  vetlan_open_lines "$db/DESKDB.ZST"
  shot before
  cat <<SCRIPT
command 213 2
wait idle
SCRIPT
  shot from_menu
  cat <<SCRIPT
command 213 3
wait screen contains Ошибка чтения запроса
SCRIPT
  shot unreadable
  cat <<SCRIPT
key Enter
wait idle
command 213 4
wait screen contains Файл запросов
key Enter
wait idle
command 213 99
wait screen contains Ошибка с элементом DESKMENU #99
key Enter
wait idle
command 209
wait screen contains Таблицы
key Down
key Enter
wait screen contains Болты
key Alt+F10
wait idle
text Ф
wait screen contains Только шурупы
key Enter
wait idle
SCRIPT
  shot narrowed
} >"$work/script.txt"

names="before from_menu unreadable narrowed"
run_keeping_screens 280 "$names" "$vetlan"

# From the application's menu the request goes to nobody and nothing is shown.
cmp -s "$work/screens/before.txt" "$work/screens/from_menu.txt" \
  || fail "the item from the menu changed the screen: $(diff "$work/screens/before.txt" "$work/screens/from_menu.txt")"
# The message names the file of this run: its folder is put back as the template it was made from.
sed -i "s|$db|/tmp/vt_reqitem_XXXXXX/db|" "$work/screens/unreadable.txt"
for name in unreadable narrowed; do
  if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$work/screens/$name.txt" "$golden/request_item_$name.txt"; fi
  diff <(trimmed "$golden/request_item_$name.txt") <(trimmed "$work/screens/$name.txt") >"$work/diff" \
    || fail "the screen $name differs from the golden one: $(cat "$work/diff")"
done
grep -q "Гвозди\|Болты" "$work/screens/narrowed.txt" && fail "the browser is not narrowed: $(cat "$work/screens/narrowed.txt")"
echo "PASS"
