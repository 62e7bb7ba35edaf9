#!/usr/bin/env bash
# A list program run by entrytool from a table's window over a database dbltool makes: the
# assembled program counts the table's records and writes its result file; the result window
# shows it (golden screen) and RPT_MAIN holds the logged report under the program's name. With
# "terminal", the same run in a real terminal (tmux): the pane shows the golden screen and a second
# report is logged.
# Usage: entrytool_list_test.sh <entrytool> <dbltool> <formtool> <golden folder> [terminal]
# With VT_WRITE_GOLDEN=1 the golden screen is written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
formtool="$(realpath "$3")"
golden="$(realpath "$4")"
mode="${5:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_entrylist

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

[ "$mode" != terminal ] && exit 0

# --- The same run on a terminal ------------------------------------------------------------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$entrytool LIST.ZST CARDS /CONSOLE:TERM /LIST:LST.KLM"
shown=""
for _ in $(seq 1 600); do
  shown="$(tm capture-pane -p -t t 2>/dev/null | sed 's/ *$//')"
  grep -qF "Ведомость карточек" <<<"$shown" && break
  sleep 0.1
done
grep -qF "Ведомость карточек" <<<"$shown" || fail "the pane never showed the result"
# The pane settles on the same screen the headless run dumped.
for _ in $(seq 1 50); do
  [ "$shown" = "$(cat "$golden/list_window.txt")" ] && break
  sleep 0.1
  shown="$(tm capture-pane -p -t t 2>/dev/null | sed 's/ *$//')"
done
diff <(printf '%s\n' "$shown") "$golden/list_window.txt" || fail "the terminal shows another screen than the headless run"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
logged="$(printf 'list RPT_MAIN\nquit\n' | "$dbltool" open LIST.ZST | grep -v '^opened$\|^end$' || true)"
[ "$(grep -c . <<<"$logged")" = 2 ] || fail "the terminal's run did not log its report: $logged"
[ ! -e LST.TXT ] || fail "the terminal's result file was left behind though the log holds it"
echo "list shown and logged on a terminal"
