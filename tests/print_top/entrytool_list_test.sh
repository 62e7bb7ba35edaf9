#!/usr/bin/env bash
# A list program run by entrytool from a table's window over a database dbltool makes: the
# assembled program counts the table's records and writes its result file; the result window
# shows it (golden screen) and RPT_MAIN holds the logged report under the program's name.
# Usage: entrytool_list_test.sh <entrytool> <dbltool> <formtool> <golden folder>
# With VT_WRITE_GOLDEN=1 the golden screen is written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
formtool="$(realpath "$3")"
golden="$(realpath "$4")"
work="$(mktemp -d /tmp/vt_entrylist_XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }

cat > list.spec <<'SPEC'
database title=Ведомости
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
field Код 13
field Имя 1 size=20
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
table CARDS title=Карточки mode=7 flags=7
use Код flags=0xE003
use Имя flags=0x2003
SPEC
"$dbltool" zst-create LIST.ZST list.spec >/dev/null
printf 'create RPT_MAIN\ncreate RPT_OBJ\ncreate EXP_PRN\ncreate CARDS\nadd CARDS Код=1 Имя=Альфа\nadd CARDS Код=2 Имя=Бета\nquit\n' |
  "$dbltool" open LIST.ZST >/dev/null

# The list: a line with the table's record count, written to LST.TXT in the current folder.
cat > lst.kls <<'KLS'
data 2048
start main
main:
  pushs "LST.TXT"
  pushw 15360
  call 168
  store 100 4
  pushs "Ведомость карточек"
  store 1024 256
  load 100 4
  pushw 0
  pushw 1024
  pushb 10
  call 172
  load 200 4
  call 60
  store 300 4
  load 100 4
  pushw 4
  pushw 300
  pushb 5
  call 172
  pushw 100
  pushb 13
  call 12
  pushs "LST.TXT"
  store 512 256
  pushb 1
  store 782 1
  end
KLS
"$formtool" asm lst.kls -o LST.KLM >/dev/null || fail "the listing did not assemble"

cat > list.txt <<'S'
wait idle
dump
S
mkdir -p shown
"$entrytool" LIST.ZST CARDS /LIST:LST.KLM /SCRIPT:list.txt /DUMP:shown > list.out 2>&1 || { cat list.out; fail "the list run failed"; }
sed 's/ *$//' shown/screen.txt > list_window.txt.now
if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp list_window.txt.now "$golden/list_window.txt"; fi
diff list_window.txt.now "$golden/list_window.txt" || fail "the result window differs from the golden one"
grep -q "Ведомость карточек" list_window.txt.now || fail "the result is not shown"
logged="$(printf 'list RPT_MAIN\nquit\n' | "$dbltool" open LIST.ZST | grep -v '^opened$\|^end$' || true)"
[ "$(grep -c . <<<"$logged")" = 1 ] || fail "not one report logged: $logged"
grep -q 'ИмяИсточн=LST.KLM' <<<"$logged" || fail "the report is not logged under the program: $logged"
printf 'bin-get RPT_MAIN 1 back.bin\nquit\n' | "$dbltool" open LIST.ZST >/dev/null
{ printf 'Ведомость карточек' | iconv -f UTF-8 -t CP866; printf '\r\n\x02\x00\x00\x00'; } > expected.bin
cmp expected.bin back.bin || fail "the stored report differs from what the program wrote"
[ ! -e LST.TXT ] || fail "the result file was left behind though the log holds it"
echo "list shown and logged"
