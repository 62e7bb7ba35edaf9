#!/usr/bin/env bash
# The utility's commands posted as its menus would post them, headless under one script over a
# database dbltool makes: 210 opens the database by its description, 209 lists the tables and
# opens one; 221 archives the database (arj lists every table file and the description files);
# 222 restores the archive into a new folder (the tables of both databases list alike) and
# rebuilds its indexes; 422 archives the program log; 407 saves the desktop and 408 loads it
# again after 111 cleared it (the same windows); 217 shows the desk-menu table narrowed to the
# program's items and 213 carries
# out its item, the same desktop; another program's item is refused. The list of tables and the
# archiving dialog equal golden screens. Then over a database with the user technology: 210 opens it, the
# database commands stay off at the session's level, Ctrl+I logs the user in and the end of the
# program closes the session's record.
# Usage: vetlan_commands_test.sh <vetlan> <dbltool> <database spec> <users spec> <golden folder>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
spec="$(realpath "$3")"
users_spec="$(realpath "$4")"
golden="$(realpath "$5")"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_vetlan_commands
"$dbltool" zst-create "$db/PROJDB.ZST" "$spec" >/dev/null
(cd "$db" && "$dbltool" open "$db/PROJDB.ZST" >/dev/null <<'FILL'
create GOODS
create UNITS
create PRICES
create NOTES
create SECRET
create DESKMENU
add GOODS КодТовара=1 Название=Гвозди КодЕдин=1
add GOODS КодТовара=2 Название=Шурупы КодЕдин=2
add UNITS КодЕдин=1 Название=Штука
add UNITS КодЕдин=2 Название=Коробка
add PRICES КодТовара=1 Цена=12
add NOTES Заметка=Открыто
quit
FILL
)
# The program's row in the desk menu (record 1), and an item of kind 1 under it (record 2):
# the desktop the script saves below; another program's row and item (3, 4).
(cd "$db" && "$dbltool" open "$db/PROJDB.ZST" >/dev/null <<FILL
add DESKMENU КодМеню=1 Раздел=0 ИмяЭлемент=VETLAN
add DESKMENU КодМеню=1.1 Раздел=1 ИмяЭлемент=Обстановка Обстановка=$run/WORK.DSK
add DESKMENU КодМеню=2 Раздел=0 ИмяЭлемент=ЧУЖОЙ
add DESKMENU КодМеню=2.1 Раздел=1 ИмяЭлемент=Чужое Обстановка=$run/WORK.DSK
quit
FILL
)

{
  vetlan_open_lines "$db/PROJDB.ZST" '"Склад"'
  cat <<SCRIPT
command 209
wait screen contains Таблицы
SCRIPT
  shot tables
  cat <<SCRIPT
key Down
key Enter
wait screen contains Шурупы
command 221
wait screen contains Архивация БД
text PROJ.ARJ
SCRIPT
  shot store
  cat <<SCRIPT
key Enter
wait screen contains Архивация успешно завершена.
key Enter
wait idle
command 222
wait screen contains Разархивация
text $run/PROJ.ARJ
key Tab
text $run/COPY/
key Enter
wait screen contains нуждается в восстановлении
key Enter
wait screen contains Разархивация успешно завершена.
key Enter
wait idle
command 422
wait screen contains Параметры архивации
text $run/LOG.ARJ
key Enter
wait screen contains Архивация успешно завершена.
key Enter
wait idle
command 402
wait idle
command 401
wait idle
SCRIPT
  shot desktop_saved
  cat <<SCRIPT
command 407
wait screen contains Записать обстановку в файл
text $run/WORK.DSK
key Enter
wait idle
command 111
wait idle
expect row 2 contains ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░
command 408
wait screen contains Восстановить обстановку из файла
text $run/WORK.DSK
key Enter
wait idle
SCRIPT
  shot desktop_loaded
  cat <<SCRIPT
command 111
wait idle
command 217
wait screen contains Меню обстановок
SCRIPT
  shot deskmenu
  cat <<SCRIPT
command 111
wait idle
command 213 2
wait idle
SCRIPT
  shot desktop_from_menu
  cat <<SCRIPT
command 213 4
wait screen contains Ошибка с элементом DESKMENU #4
key Enter
wait idle
SCRIPT
} >"$work/script.txt"

run_keeping_screens 280 "tables store desktop_saved desktop_loaded deskmenu desktop_from_menu" "$vetlan"

for name in tables store; do
  diff <(trimmed "$golden/vetlan_$name.txt") <(trimmed "$work/screens/$name.txt") >"$work/diff" \
    || fail "the screen $name differs from the golden one: $(cat "$work/diff")"
done
# The desk menu's table shows the program's items only.
grep -q "Обстановка" "$work/screens/deskmenu.txt" && ! grep -q "Чужое" "$work/screens/deskmenu.txt" \
  || fail "the desk menu's table is not narrowed to the program: $(cat "$work/screens/deskmenu.txt")"
for name in desktop_loaded desktop_from_menu; do
  cmp -s "$work/screens/desktop_saved.txt" "$work/screens/$name.txt" \
    || fail "the $name differs from the saved one: $(diff "$work/screens/desktop_saved.txt" "$work/screens/$name.txt")"
done

# The archive: the description files, then every file of the database folder.
listed() { arj l "$1" | awk '/^------------ /{n++; next} n==1 {print $1}' | sort; }
expected="$( (printf 'backup.inf\nfiles.inf\n'; cd "$db" && find . -maxdepth 1 -type f -printf '%f\n') | sort)"
[ "$(listed "$run/PROJ.ARJ")" = "$expected" ] \
  || fail "the archive lists $(listed "$run/PROJ.ARJ" | tr '\n' ' ') instead of $(echo "$expected" | tr '\n' ' ')"

# The restored database lists what the archived one does, table by table.
tables="list GOODS
list UNITS
list PRICES
list NOTES
list SECRET
list DESKMENU
quit"
original="$("$dbltool" open "$db/PROJDB.ZST" <<<"$tables")"
restored="$("$dbltool" open "$run/COPY/PROJDB.ZST" <<<"$tables")"
[ "$original" = "$restored" ] || fail "the restored tables differ: $(diff <(echo "$original") <(echo "$restored"))"
grep -q "Шурупы" <<<"$original" || fail "the listing holds no records: $original"
grep -q "КодМеню=1.1 Раздел=1" <<<"$original" || fail "the desk menu's codes are not listed as levels: $original"

# The log archive holds the program log and leaves no copy beside it.
[ "$(listed "$run/LOG.ARJ")" = "VETLAN.log" ] || fail "the log archive lists $(listed "$run/LOG.ARJ")"
leftover="$(cd "$run" && find . -maxdepth 1 -type f -printf '%f\n' | sort | tr '\n' ' ')"
[ "$leftover" = "LOG.ARJ PROJ.ARJ VETLAN.CNF VETLAN.log WORK.DSK " ] || fail "the run folder holds $leftover"

# 210 again on the open database changes nothing and says nothing; a damaged description
# ends in "Ошибка открытия схемы!" with the database commands off.
head -c 300 /dev/urandom >"$work/BAD.ZST"
{
  vetlan_open_lines "$db/PROJDB.ZST" '"Склад"'
  cat <<SCRIPT
command 210
wait screen contains Схема БД
text $db/PROJDB.ZST
key Enter
wait idle
expect row 12 contains ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░
command 209
wait screen contains Таблицы
key Esc
wait idle
command 210
wait screen contains Схема БД
text $work/BAD.ZST
key Enter
wait screen contains Ошибка открытия схемы!
key Enter
wait idle
command 209
SCRIPT
} >"$work/reopen.txt"
status=0
(cd "$run" && timeout 120 "$vetlan" "/SCRIPT:$work/reopen.txt" </dev/null >"$work/reopen.out" 2>&1) || status=$?
[ "$status" = 1 ] && grep -q "reopen.txt:$(wc -l <"$work/reopen.txt"): command 209 is switched off" "$work/reopen.out" \
  || fail "the second and the damaged opening ended with $status: $(cat "$work/reopen.out")"

# The login as a script: the station is registered under the default name "USER"; the
# administrator's password is still kept in the clear and is taken once.
udb="$work/udb"
urun="$work/urun"
mkdir -p "$udb" "$urun"
vetlan_users_database "$udb" "$users_spec"
{
  vetlan_open_lines "$udb/USRDB.ZST" '"Пользователи"'
  cat <<SCRIPT
key Ctrl+I
wait screen contains Ввод пароля
text 111
key Tab
text 222
key Enter
wait screen contains большое количество времени.
key Enter
wait screen contains Добро пожаловать, Иванов!
key Enter
wait idle
key Alt+X
wait screen contains Вы действительно хотите завершить работу?
key Enter
wait idle
SCRIPT
} >"$work/login.txt"
status=0
(cd "$urun" && timeout 120 "$vetlan" "/SCRIPT:$work/login.txt" </dev/null >"$work/login.out" 2>&1) || status=$?
[ "$status" = 0 ] || fail "the login run ended with $status: $(cat "$work/login.out")"
# Before the login nobody's level lets the tables be listed: the database commands are off.
{ vetlan_open_lines "$udb/USRDB.ZST"; echo "command 209"; } >"$work/off.txt"
status=0
(cd "$urun" && timeout 120 "$vetlan" "/SCRIPT:$work/off.txt" </dev/null >"$work/off.out" 2>&1) || status=$?
[ "$status" = 1 ] && grep -q "command 209 is switched off" "$work/off.out" \
  || fail "209 before a login ended with $status: $(cat "$work/off.out")"
sessions="$("$dbltool" open "$udb/USRDB.ZST" <<<$'list SEANS КодСеанса ДатаВыхода\nquit' | grep -c "ДатаВыхода=[1-9]")" || true
[ "$sessions" = 1 ] || fail "SEANS holds $sessions closed sessions: $("$dbltool" open "$udb/USRDB.ZST" <<<$'list SEANS\nquit')"
echo "ok"
