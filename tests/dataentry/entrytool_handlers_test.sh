#!/usr/bin/env bash
# entrytool with data entry's browser handlers over a database that dbltool makes, headless under
# scripts against golden screens: Alt+T shows the technical columns with the users' names and
# the "Максимальные значения" panel and Alt+T again the normal columns on the same record; F5
# opens a browser shown in a dialog over the desktop; a RPT_OBJ row opens its object's card;
# 10,000 records scroll through the row cache, each text built once. With "terminal", Alt+T and
# back in a real terminal (tmux).
# Usage: entrytool_handlers_test.sh <entrytool> <dbltool> <golden folder> [terminal]
# With VT_WRITE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
golden="$(realpath "$3")"
mode="${4:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_handlers

cat > work.spec <<'SPEC'
database title=Учет
field Код 13
field Имя 1 size=12
field Ответств. 13
field ФИО 1 size=16
field ДатаПост. 4 size=10
field ВремяПост. 7 size=8
field ДатаИзмен. 4 size=10
field ВремяИзмен 7 size=8
field КодСтроки 13
field КодТаблицы 13
field Св.Объект 13
field Таблица 1 size=10
field НомЗап 13
field Текст 1 size=20
table USERS title=Пользователи mode=7 flags=7
use Ответств. flags=0xE003
use ФИО flags=0x0013
table WORK title=Работа mode=7 flags=7
use Код flags=0xE003
use Имя flags=0x2003
use Ответств. flags=0x2000
use Ответств. flags=0x2000 alias=КтоВвел atitle=Кто_ввел
use ДатаПост. flags=0x2000
use ВремяПост. flags=0x2000
use ДатаИзмен. flags=0x2000
use ВремяИзмен flags=0x2000
table RPT_OBJ title=Объекты mode=7 flags=7
use КодСтроки flags=0xE003
use КодТаблицы flags=0x0003
use Св.Объект flags=0x0003
table S_TABLES title=Таблицы mode=7 flags=7
use КодТаблицы flags=0xE003
use Таблица flags=0x2003
table REG title=Реестр mode=7 flags=7
use НомЗап flags=0xE003
use Текст flags=0x2003
SPEC
"$dbltool" zst-create WORK.ZST work.spec >/dev/null
{
  printf 'create USERS\ncreate WORK\ncreate RPT_OBJ\ncreate S_TABLES\ncreate REG\n'
  printf 'add USERS Ответств.=7 ФИО=Иванов\nadd USERS Ответств.=8 ФИО=Петров\n'
  printf 'add WORK Код=1 Имя=Бета Ответств.=7 КтоВвел=8 ДатаПост.=01.02.2024 ВремяПост.=3600 ДатаИзмен.=05.03.2024 ВремяИзмен=100\n'
  printf 'add WORK Код=2 Имя=Альфа Ответств.=8 КтоВвел=7 ДатаПост.=03.02.2024 ВремяПост.=7200 ДатаИзмен.=05.03.2024 ВремяИзмен=200\n'
  printf 'add WORK Код=3 Имя=Гамма Ответств.=7 КтоВвел=7 ДатаПост.=02.02.2024 ВремяПост.=9000 ДатаИзмен.=01.03.2024 ВремяИзмен=300\n'
  printf 'add S_TABLES КодТаблицы=5 Таблица=WORK\n'
  printf 'add RPT_OBJ КодСтроки=1 КодТаблицы=5 Св.Объект=2\n'
  printf 'quit\n'
} | "$dbltool" open WORK.ZST >/dev/null
# The registry's 10,000 records: numbers 1..10000, texts "b1".."b10000".
printf 'batch-add REG 10000\nquit\n' | "$dbltool" open WORK.ZST >/dev/null

# The screen above the status line (its hints follow the focus at their own pace); the run's
# folder is the same in every golden screen.
rows() { sed 's/ *$//' "$1" | sed "s|$work|WORK|g" | sed '25,$d'; }
check_golden() {
  rows "$1" > "$2.now"
  if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$2.now" "$golden/$2"; fi
  diff "$2.now" "$golden/$2" || fail "the screen of $2 differs from the golden one"
}
run() {
  local name="$1"
  shift
  mkdir -p "$name"
  "$entrytool" WORK.ZST "$@" /USER:7 /SCRIPT:"$name.txt" /DUMP:"$name" > "$name.out" 2>&1 ||
    { cat "$name.out"; fail "the run $name failed"; }
}

# Alt+T on record 2 and back.
cat > tech.txt <<'S'
wait idle
wait screen contains Альфа
key Down
key Alt+T
wait screen contains Максимальные значения
wait idle
dump
key Alt+T
wait screen contains Альфа
expect screen contains Ответств.
S
run tech WORK /TECH
check_golden tech/screen.txt tech_mode.txt
grep -q 'Петров' tech/screen.txt || fail "the technical mode shows no user's name"

# F5 in a dialog: the browser over the desktop.
cat > expand.txt <<'S'
wait idle
wait screen contains Альфа
key F5
wait idle
dump
key Esc
wait idle
S
run expand WORK /TECH /DIALOG
check_golden expand/screen.txt expand_window.txt

# Editing the RPT_OBJ row opens WORK's record 2.
cat > rptobj.txt <<'S'
wait idle
command 1520
wait screen contains Редактирование строки "Работа"
expect screen contains Альфа
wait idle
dump
key Esc
wait idle
S
run rptobj RPT_OBJ /RPTOBJ
check_golden rptobj/screen.txt rpt_obj_card.txt

# 10,000 records through the row cache: to the end and back, each text built once at most.
cat > registry.txt <<'S'
wait idle
wait screen contains | b1
key Ctrl+PgDn
wait screen contains | b10000
key PgUp
key Ctrl+PgUp
wait screen contains | b2
S
run registry REG /ROWS
built="$(sed -n 's/^row texts built: //p' registry.out)"
[ -n "$built" ] && [ "$built" -lt 400 ] || fail "the row cache built $built texts: $(cat registry.out)"
echo "entrytool handlers: ok"

[ "$mode" != terminal ] && exit 0

# --- Alt+T and back on a terminal ----------------------------------------------------------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$entrytool WORK.ZST WORK /USER:7 /TECH /CONSOLE:TERM"
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
wait_pane "Альфа"
tm send-keys -t t M-t
wait_pane "Максимальные значения"
wait_pane "Петров"
tm send-keys -t t M-t
wait_pane "Альфа"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
echo "entrytool handlers terminal: ok"
