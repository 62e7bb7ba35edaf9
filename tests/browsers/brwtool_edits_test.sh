#!/usr/bin/env bash
# brwtool's record windows edited headless under scripts: records added, duplicated, deleted
# and changed through data entry's record dialogs, the indicator following; a cell edited
# inside its row, the edit carried to the next record by Down and posted, Esc leaving that one
# as it was; a view of a table that takes no changes; a pair's change editing the record it
# links to; the multiple choice of a person's groups. The records as stored afterwards are read
# by dbltool, the screens compared with their golden dumps. With "terminal" the records are
# added, duplicated, deleted and changed again in a real terminal (tmux) and stored alike.
# Usage: brwtool_edits_test.sh <brwtool> <dbltool> [terminal]
# With VT_UPDATE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
golden="$(cd "$(dirname "$0")" && pwd)/golden"
brwtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
mode="${3:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_brwedit

# Records through data entry's record dialogs: Сидоров added (3, 20), duplicated as 4 (30),
# the duplicate deleted, Сидоров changed to Смирнов; the indicator follows each step.
make_staff() {
  rm -f STAFF.* PEOPLE.* BRWTOOL.CNF
  cat > staff.spec <<'SPEC'
database title=Магазин
field Код 13
field Фамилия 1 size=20
field Отдел 13
table PEOPLE title=Люди mode=7 flags=7
use Код flags=0xF007
use Фамилия flags=0x3007
use Отдел flags=0x3027
SPEC
  "$dbltool" zst-create STAFF.ZST staff.spec >/dev/null
  printf 'create PEOPLE\nadd PEOPLE Код=1 Фамилия=Иванов Отдел=10\nadd PEOPLE Код=2 Фамилия=Петров Отдел=10\nquit\n' |
    "$dbltool" open STAFF.ZST >/dev/null
}
staff_listing() { printf 'list PEOPLE\nquit\n' | "$dbltool" open STAFF.ZST | grep -F "Код="; }
staff_wanted="$(printf '1 Код=1 Фамилия=Иванов Отдел=10\n2 Код=2 Фамилия=Петров Отдел=10\n3 Код=3 Фамилия=Смирнов Отдел=20')"
cat > records.keys <<'KEYS'
key Ins
wait screen contains Ввод строки
text 3
key Tab
text Сидоров
key Tab
text 20
key Enter
wait screen contains 3:3
key Alt+D
wait screen contains Дублирование строки
key Ctrl+Y
text 4
key Tab
key Tab
key Ctrl+Y
text 30
key Enter
wait screen contains 4:4
key Ctrl+Del
wait screen contains удалить эту запись
key Enter
wait screen contains 3:3
key Ctrl+Enter
wait screen contains Редактирование строки
key Tab
key Ctrl+Y
text Смирнов
key Enter
wait screen contains Смирнов
KEYS
make_staff
{
  echo "wait idle"
  cat records.keys
  echo "expect row 5 contains 3  Смирнов"
  echo "dump"
} > records.txt
mkdir -p records
"$brwtool" STAFF.ZST PEOPLE /RECORDS /SCRIPT:records.txt /DUMP:records > records.out 2>&1 ||
  { cat records.out; fail "the records' run failed"; }
want="$golden/edits_records.txt"
if [ "${VT_UPDATE_GOLDEN:-}" = 1 ]; then cp records/screen.txt "$want"; fi
diff "$want" records/screen.txt || fail "the records' screen differs from $want"
[ "$(staff_listing)" = "$staff_wanted" ] || fail "the records stored are: $(staff_listing)"

cat > shop.spec <<'SPEC'
database title=Магазин
field Код 13
field Фамилия 1 size=20
field Отдел 13
table PEOPLE title=Люди mode=7 flags=7
use Код flags=0xF004
use Фамилия flags=0x3006
use Отдел flags=0x3024
SPEC
"$dbltool" zst-create SHOP.ZST shop.spec >/dev/null
{
  echo "create PEOPLE"
  echo "add PEOPLE Код=1 Фамилия=Иванов Отдел=10"
  echo "add PEOPLE Код=2 Фамилия=Петров Отдел=10"
  echo "add PEOPLE Код=3 Фамилия=Сидоров Отдел=20"
  echo quit
} | "$dbltool" open SHOP.ZST >/dev/null

# The column cursor on, moved to the surname; Ctrl+Enter edits that cell: the new surname,
# Down posts it and moves on to Петров, whose cell is left with Esc.
cat > cell.txt <<'S'
wait idle
key Shift+F2
key Right
key Ctrl+Enter
text Смирнов
key Down
wait idle
text Кузнецов
key Esc
wait idle
expect row 3 contains Смирнов
expect row 4 contains Петров
dump
S
mkdir -p cell
"$brwtool" SHOP.ZST PEOPLE /RECORDS /SCRIPT:cell.txt /DUMP:cell > cell.out 2>&1 ||
  { cat cell.out; fail "the run failed"; }
want="$golden/edits_cell.txt"
if [ "${VT_UPDATE_GOLDEN:-}" = 1 ]; then cp cell/screen.txt "$want"; fi
diff "$want" cell/screen.txt || fail "the screen differs from $want"

stored="$(printf 'list PEOPLE Фамилия\nquit\n' | "$dbltool" open SHOP.ZST)"
grep -qF "Смирнов" <<<"$stored" || fail "the edit was not stored: $stored"
grep -qF "Петров" <<<"$stored" || fail "the record left with Esc changed: $stored"
grep -qF "Кузнецов" <<<"$stored" && fail "the cancelled edit was stored: $stored"
grep -qF "Иванов" <<<"$stored" && fail "the first record kept its surname: $stored"

# A table that takes no changes still lets a record be viewed: no refusal on Alt+G.
sed -i 's/^table PEOPLE title=Люди mode=7 flags=7$/table PEOPLE title=Люди mode=7 flags=0/' shop.spec
"$dbltool" zst-create VIEW.ZST shop.spec >/dev/null
printf 'create PEOPLE\nadd PEOPLE Код=1 Фамилия=Иванов Отдел=10\nquit\n' | "$dbltool" open VIEW.ZST >/dev/null
printf 'wait idle\nkey Alt+G\nwait idle\ndump\n' > view.txt
mkdir -p view
"$brwtool" VIEW.ZST PEOPLE /RECORDS /SCRIPT:view.txt /DUMP:view > view.out 2>&1 ||
  { cat view.out; fail "the view run failed"; }
grep -qF "Ошибка" view/screen.txt view.out && fail "a view was refused as a change"
grep -qF "Иванов" view/screen.txt || fail "no record shown"

# The multiple choice: the memberships follow the person; Ins opens the groups with Иванов's
# one marked. Шахматы unmarked, Шашки marked, OK on Го (which OK marks): his pair of Шахматы
# goes, Шашки and Го get one, Петров's pair stays.
cat > club.spec <<'SPEC'
database title=Клуб
field Код 13
field Фамилия 1 size=20
field Группа 13
field Название 1 size=20
table PEOPLE title=Люди mode=7 flags=7
use Код flags=0xF004
use Фамилия flags=0x3014
table GROUPS title=Группы mode=7 flags=7
use Группа flags=0xF004
use Название flags=0x3017
table MEMBERS title=Членство mode=7 flags=7
use Код flags=0x3007
use Группа flags=0x3007
SPEC
"$dbltool" zst-create CLUB.ZST club.spec >/dev/null
{
  echo "create PEOPLE"
  echo "create GROUPS"
  echo "create MEMBERS"
  echo "add PEOPLE Код=1 Фамилия=Иванов"
  echo "add PEOPLE Код=2 Фамилия=Петров"
  echo "add GROUPS Группа=1 Название=Шахматы"
  echo "add GROUPS Группа=2 Название=Шашки"
  echo "add GROUPS Группа=3 Название=Го"
  echo "add MEMBERS Код=1 Группа=1"
  echo "add MEMBERS Код=2 Группа=3"
  echo quit
} | "$dbltool" open CLUB.ZST >/dev/null
cat > choice.txt <<'S'
wait idle
key Ins
wait screen contains Шашки
dump
key Space
key Down
key Space
key Down
key Enter
wait idle
S
mkdir -p choice
"$brwtool" CLUB.ZST MEMBERS,PEOPLE /RECORDS /LINK:MEMBERS.Код=PEOPLE /SCRIPT:choice.txt /DUMP:choice \
  > choice.out 2>&1 || { cat choice.out; fail "the choice run failed"; }
want="$golden/edits_choice.txt"
if [ "${VT_UPDATE_GOLDEN:-}" = 1 ]; then cp choice/screen.txt "$want"; fi
diff "$want" choice/screen.txt || fail "the choice's screen differs from $want"
pairs="$(printf 'list MEMBERS\nquit\n' | "$dbltool" open CLUB.ZST | grep -F "Код=" | sed 's/^[0-9]* //' | sort)"
[ "$pairs" = "$(printf 'Код=1 Группа=2\nКод=1 Группа=3\nКод=2 Группа=3')" ] || fail "the pairs are: $pairs"
# A change of Иванов's first pair now edits the group it links to: Шашки becomes Блиц.
cat > link.txt <<'S'
wait idle
key Ctrl+Enter
wait screen contains Редактирование строки "Группы"
expect screen contains Шашки
key Ctrl+Y
text Блиц
key Enter
wait idle
S
mkdir -p link
"$brwtool" CLUB.ZST MEMBERS,PEOPLE /RECORDS /LINK:MEMBERS.Код=PEOPLE /SCRIPT:link.txt /DUMP:link \
  > link.out 2>&1 || { cat link.out; fail "the link run failed"; }
groups="$(printf 'list GROUPS\nquit\n' | "$dbltool" open CLUB.ZST | grep -F "Группа=")"
grep -qF "Группа=2 Название=Блиц" <<<"$groups" || fail "the linked group was not changed: $groups"
grep -qF "Шашки" <<<"$groups" && fail "the old name stayed: $groups"

[ "$mode" != terminal ] && exit 0

# --- The records' keys on a terminal ---------------------------------------------------------
make_staff
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$brwtool STAFF.ZST PEOPLE /RECORDS /CONSOLE:TERM"
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
wait_pane "Иванов"
while read -r verb arg rest; do
  case "$verb" in
    key)
      case "$arg" in
        Ins) tm send-keys -t t IC ;;
        Tab) tm send-keys -t t Tab ;;
        Enter) tm send-keys -t t Enter ;;
        Alt+D) tm send-keys -t t M-d ;;
        Ctrl+Y) tm send-keys -t t C-y ;;
        Ctrl+Del) tm send-keys -t t C-DC ;;
        Ctrl+Enter) tm send-keys -t t C-j ;;
        *) fail "no terminal key for $arg" ;;
      esac ;;
    text) tm send-keys -t t -l "$arg" ;;
    wait) wait_pane "$(sed 's/^screen contains //' <<<"$arg $rest")" ;;
  esac
  sleep 0.2
done < records.keys
sleep 1
tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
sed 's/ *$//' records/screen.txt > dump.txt
diff pane.txt dump.txt || fail "the terminal shows other than the headless dump"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
[ "$(staff_listing)" = "$staff_wanted" ] || fail "the records stored from the terminal are: $(staff_listing)"
exit 0
