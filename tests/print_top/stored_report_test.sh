#!/usr/bin/env bash
# A report printtool exports and logs, reopened from the log by entrytool over RPT_MAIN: the
# record's "Содержимое" section shows the stored text in the report window, Ctrl+W switches it
# to editing, F2 saves the typed line back into the same RPT_MAIN record, and, viewed again, the
# window exports the new text to a file; EXP_PRN then holds that export under the report's
# content code beside printtool's. The log is read back with dbltool.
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
field КодМеню 1 size=20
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
SPEC
"$dbltool" zst-create LOG.ZST log.spec >/dev/null
printf 'create RPT_MAIN\ncreate RPT_OBJ\ncreate EXP_PRN\nquit\n' | "$dbltool" open LOG.ZST >/dev/null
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
exports="$(list EXP_PRN)"
[ "$(grep -c . <<<"$exports")" = 2 ] || fail "not two exports logged: $exports"
grep -q "^1 КодСодерж.=1 .*ИмяПриемн=out.txt$" <<<"$exports" || fail "printtool's export is not logged: $exports"
grep -q "^2 КодСодерж.=1 .*Успех=1 ИмяПриемн=$work/again.txt$" <<<"$exports" ||
  fail "the export again is not logged under the report's code: $exports"
echo "stored report reopened, edited, saved and exported again"
