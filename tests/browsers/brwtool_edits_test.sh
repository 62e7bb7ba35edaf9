#!/usr/bin/env bash
# brwtool's record windows edited headless under scripts: a cell edited inside its row, the
# edit carried to the next record by Down and posted, Esc leaving that one as it was; a view of
# a table that takes no changes; the multiple choice of a person's groups. The records as
# stored afterwards are read by dbltool, the screens compared with their golden dumps.
# Usage: brwtool_edits_test.sh <brwtool> <dbltool>
# With VT_UPDATE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
golden="$(cd "$(dirname "$0")" && pwd)/golden"
brwtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
work="$(mktemp -d /tmp/vt_brwedit_XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }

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
use Название flags=0x3014
table MEMBERS title=Членство mode=7 flags=7
use Код flags=0x3005
use Группа flags=0x3005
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
exit 0
