#!/usr/bin/env bash
# entrytool over a staff table whose department refers to a table of departments: on the card
# of a new record the department is picked in the choice window of the departments, which opens
# on the typed one, and its name is shown beside the code (golden screen); the folder field
# makes a new folder in the folder dialog and takes it, kept relative to the database's folder;
# the file field picks a file of the database's folder in the file dialog, kept relative too.
# The record is checked with dbltool.
# With "terminal", the department is picked the same way on a real terminal (tmux).
# Usage: entrytool_pick_test.sh <entrytool> <dbltool> <golden folder> [terminal]
# With VT_WRITE_GOLDEN=1 the golden screen is written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
golden="$(realpath "$3")"
mode="${4:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_entrypick

cat > staff.spec <<'SPEC'
database title=Кадры
field Таб 13
field Фам 1 size=20
field Отд 13
field Назв 1 size=20
field Имя%20кат 1 size=60
field mmFileName 1 size=40
table DEPTS title=Отделы mode=7 flags=7
use Отд flags=0xE003
use Назв flags=0x0013
table STAFF title=Сотрудники mode=7 flags=7
use Таб flags=0xE003
use Фам flags=0x0013
use Отд flags=0x2013
use Имя%20кат flags=0x0003
use mmFileName flags=0x0003
SPEC
"$dbltool" zst-create STAFF.ZST staff.spec >/dev/null
printf 'create DEPTS\ncreate STAFF\nadd DEPTS Отд=1 Назв=Бухгалтерия\nadd DEPTS Отд=2 Назв=Склад\nadd DEPTS Отд=3 Назв=Гараж\nquit\n' |
  "$dbltool" open STAFF.ZST >/dev/null
listing() { printf 'list STAFF\nquit\n' | "$dbltool" open STAFF.ZST | grep -v '^opened$\|^end$' || true; }

# Таб, Фам, then on Отд the typed 1 and Down: the window opens on department 1; one line down
# is department 2, Enter takes it. Then the folder: Down opens the folder dialog on the current
# folder, "Создать" makes NEWDIR under it, Enter takes it. Then the file: Down opens the file
# dialog, the typed doc.txt is taken.
cat > pick.txt <<S
wait idle
command 1562
wait screen contains Ввод строки
text 5
key Tab
text Петров
key Tab
text 1
key Down
wait screen contains Гараж
key Down
key Enter
wait screen contains Склад
dump
key Tab
key Down
wait screen contains Выбор каталога
command 12345
wait screen contains Создание каталога
text newdir
key Enter
wait screen contains NEWDIR
key Enter
wait screen contains Имя кат      NEWDIR
key Tab
key Down
wait screen contains Выбор файла
text doc.txt
key Enter
wait idle
key Enter
wait idle
S
mkdir -p pick
printf 'a document' > doc.txt
"$entrytool" STAFF.ZST STAFF /USER:7 /SCRIPT:pick.txt /DUMP:pick > pick.out 2>&1 || { cat pick.out; fail "the pick run failed"; }
sed -n '9,18p' pick/screen.txt | sed 's/ *$//' > pick_card.txt.now
if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp pick_card.txt.now "$golden/pick_card.txt"; fi
diff pick_card.txt.now "$golden/pick_card.txt" || fail "the card differs from the golden one"
line="$(listing | grep 'Фам=Петров ')" || fail "no record: $(listing)"
grep -q 'Отд=2 ' <<<"$line" || fail "the picked department was not written: $line"
grep -Eq "Имя кат=NEWDIR( |$)" <<<"$line" || fail "the folder was not taken relative to the database: $line"
[ -d "$work/NEWDIR" ] || fail "the folder was not made"
grep -Eq "mmFileName=doc.txt( |$)" <<<"$line" || fail "the file was not taken relative to the database: $line"
echo "entrytool pick: ok"

[ "$mode" != terminal ] && exit 0

# --- On a terminal: a second record, its department picked in the choice window -------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$entrytool STAFF.ZST STAFF /USER:7 /CONSOLE:TERM"
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
wait_pane "Петров"
tm send-keys -t t IC
wait_pane "Ввод строки"
tm send-keys -t t -l "6"
tm send-keys -t t Tab
tm send-keys -t t -l "Сидоров"
tm send-keys -t t Tab
tm send-keys -t t -l "2"
tm send-keys -t t Down
wait_pane "Бухгалтерия"
tm send-keys -t t Down
tm send-keys -t t Enter
# The window closed (the pick button points down again) with the name beside the button.
wait_pane "▼▌ Гараж"
tm send-keys -t t Enter
wait_pane "Сидоров"
sleep 1
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
listing | grep 'Фам=Сидоров ' | grep -q 'Отд=3 ' || fail "the terminal's department was not written: $(listing)"
echo "entrytool pick terminal: ok"
