#!/usr/bin/env bash
# brwtool's record windows edited under scripts: records added, duplicated, deleted and changed
# through data entry's record dialogs, the indicator following; a cell edited inside its row,
# the edit carried to the next record by Down and posted, Esc leaving that one as it was; a
# view of a table that takes no changes; the multiple choice of a person's groups; a pair's
# change editing the record it links to; the very first run, before any configuration file,
# drawing the frames as every later one. Headless, the screens are compared with their golden
# dumps; with "terminal" the same keys run again in a real terminal (tmux), each road over a
# fresh database, and its screen is compared with the headless one. The records as stored
# afterwards are read by dbltool.
# Usage: brwtool_edits_test.sh <brwtool> <dbltool> [terminal]
# With VT_UPDATE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
golden="$(cd "$(dirname "$0")" && pwd)/golden"
brwtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
mode="${3:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_brwedit
top="$PWD"

# --- The databases, each made afresh in the current folder -----------------------------------
make_staff() {  # input and changes allowed on every field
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
make_shop() {  # changes only, inside the row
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
}
make_club() {  # persons, groups and the pairs between them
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
}
listing() { printf 'list %s\nquit\n' "$2" | "$dbltool" open "$1" | grep -F "=" | sed 's/^[0-9]* //'; }
# --- Each road: its keys, its run, what it stored ---------------------------------------------
# road NAME MAKE DB ARGS...: the keys NAME.keys over a database MAKE makes in the folder NAME,
# headless; the screen of the keys' "dump" line, or else the one at the end, goes to
# NAME/screen.txt.
road() {
  local name="$1" make="$2" db="$3"
  shift 3
  mkdir -p "$top/$name/dump"
  cd "$top/$name"
  # As on an installed program, each road after the first finds the configuration file the
  # first one wrote.
  [ "$name" = first ] || cp "$top/first/BRWTOOL.CNF" .
  "$make"
  {
    echo "wait idle"
    cat "$top/$name.keys"
    grep -q '^dump$' "$top/$name.keys" || printf 'wait idle\ndump\n'
  } > script.txt
  "$brwtool" "$db" "$@" /SCRIPT:script.txt /DUMP:dump > run.out 2>&1 ||
    { cat run.out; fail "the run $name failed"; }
  cp dump/screen.txt "$top/$name/screen.txt"
  cd "$top"
}
same_as_golden() {  # NAME: the road's screen against golden/edits_NAME.txt
  local want="$golden/edits_$1.txt"
  if [ "${VT_UPDATE_GOLDEN:-}" = 1 ]; then cp "$1/screen.txt" "$want"; fi
  diff "$want" "$1/screen.txt" || fail "the screen of $1 differs from $want"
}

# The very first run, with no configuration file to read: the window behind the active one
# draws the single frame line under its counts too.
printf 'wait idle\n' > first.keys
road first make_club CLUB.ZST MEMBERS,PEOPLE /RECORDS /LINK:MEMBERS.Код=PEOPLE
same_as_golden first
[ -f "$top/first/BRWTOOL.CNF" ] || fail "the first run wrote no configuration file"

# Сидоров added (3, 20), duplicated as 4 (30), the duplicate deleted, Сидоров changed to
# Смирнов; the indicator follows each step.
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
check_records() {
  local stored
  stored="$(listing "$1/STAFF.ZST" PEOPLE)"
  [ "$stored" = "$(printf 'Код=1 Фамилия=Иванов Отдел=10\nКод=2 Фамилия=Петров Отдел=10\nКод=3 Фамилия=Смирнов Отдел=20')" ] ||
    fail "the records stored in $1 are: $stored"
}
road records make_staff STAFF.ZST PEOPLE /RECORDS
same_as_golden records
check_records records

# The column cursor on, moved to the surname; Ctrl+Enter edits that cell: the new surname,
# Down posts it and moves on to Петров, whose cell is left with Esc.
cat > cell.keys <<'KEYS'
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
KEYS
check_cell() {
  local stored
  stored="$(listing "$1/SHOP.ZST" PEOPLE)"
  grep -qF "Смирнов" <<<"$stored" || fail "the edit was not stored in $1: $stored"
  grep -qF "Петров" <<<"$stored" || fail "the record left with Esc changed in $1: $stored"
  grep -qF "Кузнецов" <<<"$stored" && fail "the cancelled edit was stored in $1: $stored"
  grep -qF "Иванов" <<<"$stored" && fail "the first record kept its surname in $1: $stored"
  return 0
}
road cell make_shop SHOP.ZST PEOPLE /RECORDS
same_as_golden cell
check_cell cell

# A table that takes no changes still lets a record be viewed: no refusal on Alt+G.
make_view() {
  make_shop
  sed 's/^table PEOPLE title=Люди mode=7 flags=7$/table PEOPLE title=Люди mode=7 flags=0/' shop.spec > view.spec
  rm -f PEOPLE.*
  "$dbltool" zst-create VIEW.ZST view.spec >/dev/null
  printf 'create PEOPLE\nadd PEOPLE Код=1 Фамилия=Иванов Отдел=10\nquit\n' | "$dbltool" open VIEW.ZST >/dev/null
}
printf 'key Alt+G\nwait idle\n' > view.keys
road view make_view VIEW.ZST PEOPLE /RECORDS
grep -qF "Ошибка" view/screen.txt view/run.out && fail "a view was refused as a change"
grep -qF "Иванов" view/screen.txt || fail "no record shown"

# The multiple choice: the memberships follow the person; Ins opens the groups with Иванов's
# one marked. Шахматы unmarked, Шашки marked, OK on Го (which OK marks): his pair of Шахматы
# goes, Шашки and Го get one, Петров's pair stays.
cat > choice.keys <<'KEYS'
key Ins
wait screen contains Шашки
dump
key Space
key Down
key Space
key Down
key Enter
wait idle
KEYS
check_choice() {
  local pairs
  pairs="$(listing "$1/CLUB.ZST" MEMBERS | sort)"
  [ "$pairs" = "$(printf 'Код=1 Группа=2\nКод=1 Группа=3\nКод=2 Группа=3')" ] || fail "the pairs in $1 are: $pairs"
}
road choice make_club CLUB.ZST MEMBERS,PEOPLE /RECORDS /LINK:MEMBERS.Код=PEOPLE
same_as_golden choice
check_choice choice

# A change of Иванов's pair edits the group it links to: Шахматы becomes Блиц.
cat > link.keys <<'KEYS'
key Ctrl+Enter
wait screen contains Редактирование строки "Группы"
expect screen contains Шахматы
key Ctrl+Y
text Блиц
key Enter
wait idle
KEYS
check_link() {
  local groups
  groups="$(listing "$1/CLUB.ZST" GROUPS)"
  grep -qF "Группа=1 Название=Блиц" <<<"$groups" || fail "the linked group was not changed in $1: $groups"
  grep -qF "Шахматы" <<<"$groups" && fail "the old name stayed in $1: $groups"
  return 0
}
road link make_club CLUB.ZST MEMBERS,PEOPLE /RECORDS /LINK:MEMBERS.Код=PEOPLE
check_link link

[ "$mode" != terminal ] && exit 0

# --- The same roads on a terminal --------------------------------------------------------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
# terminal NAME MAKE DB ARGS...: the road's keys typed into brwtool on a terminal over a fresh
# database in the folder term_NAME; the pane at the end is the headless screen.
terminal() {
  local name="$1" make="$2" db="$3"
  shift 3
  mkdir -p "$top/term_$name"
  cd "$top/term_$name"
  [ "$name" = first ] || cp "$top/first/BRWTOOL.CNF" .
  "$make"
  tm new-session -d -s t -x 80 -y 25 "$brwtool $db $* /CONSOLE:TERM"
  wait_pane "╚"
  sleep 0.5
  type_script_keys "$top/$name.keys"
  sleep 1
  [ -f pane.txt ] || tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
  sed 's/ *$//' "$top/$name/screen.txt" > dump.txt
  diff pane.txt dump.txt || fail "the terminal shows other than the headless dump of $name"
  tm send-keys -t t M-x
  for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
  tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run of $name"
  cd "$top"
}
terminal first make_club CLUB.ZST MEMBERS,PEOPLE /RECORDS /LINK:MEMBERS.Код=PEOPLE
terminal records make_staff STAFF.ZST PEOPLE /RECORDS
check_records term_records
terminal cell make_shop SHOP.ZST PEOPLE /RECORDS
check_cell term_cell
terminal choice make_club CLUB.ZST MEMBERS,PEOPLE /RECORDS /LINK:MEMBERS.Код=PEOPLE
check_choice term_choice
terminal link make_club CLUB.ZST MEMBERS,PEOPLE /RECORDS /LINK:MEMBERS.Код=PEOPLE
check_link term_link
exit 0
