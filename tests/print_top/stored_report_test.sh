#!/usr/bin/env bash
# A report printtool exports and logs, reopened from the log by entrytool over RPT_MAIN: the
# record's "Содержимое" section shows the stored text in the report window, Ctrl+W switches it
# to editing, F2 saves the typed line back into the same RPT_MAIN record, the editor exports its
# text to a file and, viewed again, the window exports the new text to a file; EXP_PRN then holds
# both exports under the report's content code beside printtool's. Opened from a record looked at
# (Alt+G), the report shows read-only: Ctrl+W does not switch it and nothing is stored. A second
# report logged under a desk-menu item whose "Изм.Отчет" is off opens the same way from an edited
# record and cannot be switched into editing either. The log is read back with dbltool.
# Usage: stored_report_test.sh <entrytool> <dbltool> <printtool>
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
printtool="$(realpath "$3")"
mode=script
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_stored_report
export ASAN_OPTIONS="detect_leaks=0"

cat > log.spec <<'SPEC'
database
field КодСодерж. 13
field КодМеню 21 size=3 char=1
field Раздел 10
field ИмяЭлемент 1 size=30
field Изм.Отчет 10
field ИмяИсточн 1 size=40
field Тип%20файла 12
field КодСеанса 13
field Нач.Данных 13
field N%20файла 12
field Размер 13
field СохрРазмер 13
field CRCресурса 13
field КодТаблицы 12
field Св.Объект 13
field ТипЭкспорт 10
field ВремяНач 7
field ВремяСозд 7
field Успех 2
field ИмяПриемн 1 size=80
table RPT_MAIN mode=7 flags=7
use КодСодерж. flags=0xD000
use КодМеню flags=0x1000
use ИмяИсточн flags=0x1000
use Тип%20файла flags=0x1000
use КодСеанса flags=0x1000
use Нач.Данных flags=0x1000
use N%20файла flags=0x1000
use Размер flags=0x1000
use СохрРазмер flags=0x1000
use CRCресурса flags=0x1000
table RPT_OBJ mode=7 flags=7
use КодСодерж. flags=0x3000
use КодТаблицы flags=0x1000
use Св.Объект flags=0x1000
table EXP_PRN mode=7 flags=7
use КодСодерж. flags=0x3000
use ИмяИсточн flags=0x1000
use КодСеанса flags=0x1000
use ТипЭкспорт flags=0x1000
use ВремяНач flags=0x1000
use ВремяСозд flags=0x1000
use Успех flags=0x1000
use ИмяПриемн flags=0x1000
table DESKMENU mode=7 flags=7
use КодМеню flags=0x3003
use Раздел flags=0x1003
use ИмяЭлемент flags=0x1003
use Изм.Отчет flags=0x1003
SPEC
"$dbltool" zst-create LOG.ZST log.spec >/dev/null
printf 'create RPT_MAIN\ncreate RPT_OBJ\ncreate EXP_PRN\ncreate DESKMENU\nquit\n' | "$dbltool" open LOG.ZST >/dev/null
printf 'report line 1\r\nreport line 2\r\n' > r.txt
logged="$("$printtool" export --kind file --out out.txt --db LOG.ZST --log r.txt)" || fail "printtool export: $logged"
[ "$logged" = "logged 1" ] || fail "printtool did not log the report: $logged"

# The record's dialog (Ctrl+Enter); its section list takes the first click as focus, the second
# opens the section. The report window edits with Ctrl+W; F2 saves; the export's kind menu
# lists the clipboard first, the file second.
cat > reopen.txt <<SCRIPT
wait idle
command 1520
wait screen contains Содержимое
mouse click 22 12
mouse click 22 12
wait screen contains report line 2
expect row 2 contains report line 1
key Ctrl+W
wait idle
text правка 
key F2
wait idle
command 1513
wait screen contains Графическая печать
key Down
key Enter
wait screen contains Имя
text $work/edited.txt
key Enter
wait file $work/edited.txt
wait idle
key Ctrl+W
wait idle
expect row 2 contains правка report line 1
command 1513
wait screen contains Графическая печать
key Down
key Enter
wait screen contains Имя
text $work/again.txt
key Enter
wait file $work/again.txt
wait idle
key Esc
wait idle
key Esc
wait idle
SCRIPT
"$entrytool" LOG.ZST RPT_MAIN /SCRIPT:reopen.txt > reopen.out 2>&1 || { cat reopen.out; fail "the reopening run failed"; }

list() { printf 'list %s\nquit\n' "$1" | "$dbltool" open LOG.ZST | grep -v '^opened$\|^end$' || true; }
reports="$(list RPT_MAIN)"
[ "$(grep -c . <<<"$reports")" = 1 ] || fail "not one report in the log: $reports"
grep -q '^1 КодСодерж.=1 .*ИмяИсточн=printtool ' <<<"$reports" || fail "the report is not the one logged: $reports"
# The same record holds the edited text, in the program's code page.
printf 'bin-get RPT_MAIN 1 stored.bin\nquit\n' | "$dbltool" open LOG.ZST >/dev/null
{ printf 'правка ' | iconv -f UTF-8 -t CP866; printf 'report line 1\r\nreport line 2\r\n'; } > expected.bin
cmp expected.bin stored.bin || fail "the stored report is not the edited text"
cmp expected.bin again.txt || fail "the export again is not the stored text"
cmp expected.bin edited.txt || fail "the editor's export is not its text"
exports="$(list EXP_PRN)"
[ "$(grep -c . <<<"$exports")" = 3 ] || fail "not three exports logged: $exports"
grep -q "^1 КодСодерж.=1 .*ИмяПриемн=out.txt$" <<<"$exports" || fail "printtool's export is not logged: $exports"
grep -q "^2 КодСодерж.=1 .*Успех=1 ИмяПриемн=$work/edited.txt$" <<<"$exports" ||
  fail "the editor's export is not logged under the report's code: $exports"
grep -q "^3 КодСодерж.=1 .*Успех=1 ИмяПриемн=$work/again.txt$" <<<"$exports" ||
  fail "the export again is not logged under the report's code: $exports"

# A report that may not be changed here: the window opens and shows it, Ctrl+W leaves the viewer,
# typed text and F2 change nothing. $1: how the record is opened (1560 views, 1520 changes);
# $2: the keys that reach the record first; $3: a line of the report.
read_only_run() {
  rm -rf dump && mkdir dump
  cat > readonly.txt <<SCRIPT
wait idle
$2
command $1
wait screen contains Содержимое
mouse click 22 12
mouse click 22 12
wait screen contains $3
key Ctrl+W
wait idle
text ZZZ
key F2
wait idle
dump
key Esc
wait idle
key Esc
wait idle
SCRIPT
  "$entrytool" LOG.ZST RPT_MAIN /SCRIPT:readonly.txt /DUMP:dump > readonly.out 2>&1 ||
    { cat readonly.out; fail "the read-only run ($1) failed"; }
  sed -n 3p dump/screen.txt | grep -qF "║$3" || fail "the report is not shown as it is stored ($1): $(cat dump/screen.txt)"
  ! grep -q ZZZ dump/screen.txt || fail "the report took typed text ($1): $(cat dump/screen.txt)"
}

# Looked at (Alt+G): the report shows, read-only.
read_only_run 1560 "" "правка report line 1"
printf 'bin-get RPT_MAIN 1 stored.bin\nquit\n' | "$dbltool" open LOG.ZST >/dev/null
cmp expected.bin stored.bin || fail "viewing the report changed it"

# A report made by a desk-menu item whose "Изм.Отчет" is off, opened from its record changed.
printf 'menu report\r\n' > r2.txt
logged="$("$printtool" export --kind file --out out2.txt --db LOG.ZST --log r2.txt)" || fail "printtool export: $logged"
[ "$logged" = "logged 2" ] || fail "printtool did not log the second report: $logged"
"$dbltool" open LOG.ZST >/dev/null <<FILL
add DESKMENU КодМеню=1 Раздел=0 ИмяЭлемент=VETLAN Изм.Отчет=1
add DESKMENU КодМеню=1.1 Раздел=1 ИмяЭлемент=Отчет%20меню Изм.Отчет=0
change RPT_MAIN 2 КодМеню=1.1
quit
FILL
grep -q '^2 .*КодМеню=1.1 ' <<<"$(list RPT_MAIN)" || fail "the second report is not under the item: $(list RPT_MAIN)"
read_only_run 1520 "key Down" "menu report"
printf 'bin-get RPT_MAIN 2 stored2.bin\nquit\n' | "$dbltool" open LOG.ZST >/dev/null
cmp r2.txt stored2.bin || fail "the report of an item without \"Изм.Отчет\" was changed"
[ "$(grep -c . <<<"$(list RPT_MAIN)")" = 2 ] || fail "a report was added: $(list RPT_MAIN)"
echo "stored report reopened, edited, saved and exported again; read-only when viewed or not to be changed"
