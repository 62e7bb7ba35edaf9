#!/usr/bin/env bash
# The browsers' services in the utility, headless under one script over a database dbltool
# makes: 210 opens it and 209 its table of persons; Ctrl+S S saves the window's selection under
# a comment (the store "SAVESEL" appears in the program's folder); 420 lists the saved
# selection in its service window, where Ctrl+Del deletes it with its key table; 420 then says
# there is none. Before that, Ctrl+F7 opens the full form of the person under the cursor and
# Ctrl+Ins prints it, record by record, into a file.
# Usage: vetlan_browsers_test.sh <vetlan> <dbltool>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_vetlan_browsers
# The surname and the department are the additional information (flag 0x08).
cat > "$work/shop.spec" <<'SPEC'
database title=Магазин
field Код 13
field Фамилия 1 size=20
field Отдел 13
table PEOPLE title=Люди mode=7 flags=7
use Код flags=0xF004
use Фамилия flags=0x300C
use Отдел flags=0x3028
SPEC
"$dbltool" zst-create "$db/SHOP.ZST" "$work/shop.spec" >/dev/null
(cd "$db" && "$dbltool" open "$db/SHOP.ZST" >/dev/null <<'FILL'
create PEOPLE
add PEOPLE Код=1 Фамилия=Иванов Отдел=10
add PEOPLE Код=2 Фамилия=Петров Отдел=20
quit
FILL
)

{
  vetlan_open_lines "$db/SHOP.ZST" '"Магазин"'
  cat <<SCRIPT
command 209
wait screen contains Таблицы
key Enter
wait screen contains Петров
key Ctrl+F7
wait screen contains Полная информация
wait idle
key Ctrl+Ins
wait screen contains Буфер обмена Windows
key Down
key Enter
wait screen contains Сохранить
text FORM.TXT
key Enter
wait file FORM.TXT
wait idle
key Alt+F3
wait idle
key Ctrl+S
key S
wait screen contains Комментарий к выборке
text первая
key Enter
wait idle
command 420
wait screen contains первая
key Ctrl+Del
wait screen contains Вы действительно хотите удалить эту запись?
key Enter
wait idle
key Esc
wait idle
command 420
wait screen contains Нет сохраненных выборок.
key Enter
wait idle
SCRIPT
} >"$work/script.txt"
run_keeping_screens 280 "" "$vetlan"
# The form of each person in turn, in the file's code page, the page's end closing it.
form="$(iconv -f CP866 -t UTF-8 "$run/FORM.TXT" | tr -d '\r' | sed 's/[[:space:]]*$//')"
want="$(printf ' Фамилия     Иванов\n Отдел       10\n Фамилия     Петров\n Отдел       20\n#FFD#')"
[ "$form" = "$want" ] || fail "the printed form holds: $form"
# The store lies in the program's folder; the deleted selection took its key table along.
[ -f "$run/SAVESEL/saveslct.ZST" ] && [ -f "$run/SAVESEL/\$CONTENT.ZNB" ] || fail "no store in $run/SAVESEL"
left="$(cd "$run/SAVESEL" && ls | grep -v '^\$CONTENT\.' | grep -v '^saveslct\.ZST$' || true)"
[ -z "$left" ] || fail "files left in the store: $left"
echo "ok"
