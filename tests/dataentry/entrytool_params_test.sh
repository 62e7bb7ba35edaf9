#!/usr/bin/env bash
# A request stored by reqtool with a date parameter preset to today and a department parameter:
# entrytool asks them over the table's window as before the request runs (golden screen, today's
# date in its place), the department is changed, and the entered record is printed. A hidden
# parameter asks nothing; a damaged request file is refused with its message.
# Usage: entrytool_params_test.sh <entrytool> <dbltool> <reqtool> <golden folder>
# With VT_WRITE_GOLDEN=1 the golden screen is written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
reqtool="$(realpath "$3")"
golden="$(realpath "$4")"
mode=script
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_entryparams

cat > staff.spec <<'SPEC'
database title=Кадры
field Таб 13
field Фам 1 size=20
table STAFF title=Сотрудники mode=7 flags=7
use Таб flags=0xE003
use Фам flags=0x0013
SPEC
"$dbltool" zst-create STAFF.ZST staff.spec >/dev/null
printf 'create STAFF\nadd STAFF Таб=1 Фам=Иванов\nquit\n' | "$dbltool" open STAFF.ZST >/dev/null
printf 'root STAFF\nparam Дата 4 /AUTO\nparam Отдел 13 2\nstore q.REQ\nroot STAFF\nparam Скрыт 13 7 /HIDDEN\nstore h.REQ\n' |
  "$reqtool" STAFF.ZST > reqtool.out 2>&1 || { cat reqtool.out; fail "reqtool could not store the requests"; }

today=$(date +%d/%m/%Y)
cat > params.txt <<'S'
wait idle
wait screen contains Отдел
dump
key Tab
key Home
key Shift+End
text 15
key Enter
wait idle
S
mkdir -p params
"$entrytool" STAFF.ZST STAFF /PARAMS:q.REQ /SCRIPT:params.txt /DUMP:params > params.out 2>params.err ||
  { cat params.out params.err; fail "the parameters run failed"; }
sed 's/ *$//' params/screen.txt | sed "s|$today|DD/MM/YYYY|" | grep -v '^$' > params_dialog.txt.now
if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp params_dialog.txt.now "$golden/params_dialog.txt"; fi
diff params_dialog.txt.now "$golden/params_dialog.txt" || fail "the parameters dialog differs from the golden one"
printf 'accepted\nДата=%s\nОтдел=15\n' "$today" > params.want
diff params.out params.want || fail "the entered record was not printed as typed"

# A request whose parameter is hidden asks nothing and keeps its value.
printf 'wait idle\n' > hidden.txt
"$entrytool" STAFF.ZST STAFF /PARAMS:h.REQ /SCRIPT:hidden.txt > hidden.out 2>&1 || { cat hidden.out; fail "the hidden run failed"; }
grep -qx 'accepted' hidden.out && grep -qx 'Скрыт=7' hidden.out || fail "a hidden parameter was asked or changed: $(cat hidden.out)"

# A file that is no stored request.
head -c 40 q.REQ > bad.REQ
printf 'wait idle\n' > bad.txt
if "$entrytool" STAFF.ZST STAFF /PARAMS:bad.REQ /SCRIPT:bad.txt > bad.out 2>&1; then fail "a damaged request was taken"; fi
grep -q "Ошибка\|ошибка" bad.out || fail "no message for a damaged request: $(cat bad.out)"
echo "entrytool params: ok"
