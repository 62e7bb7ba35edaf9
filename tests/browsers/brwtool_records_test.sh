#!/usr/bin/env bash
# brwtool's record windows over a small shop that dbltool makes, headless under scripts: the
# local menu's commands refused in their words for missing rights, the sort and layout
# dialogs, a merge that leaves no
# selections, a heading grown past its line, the sum line of real columns, and a desktop of two linked windows with a
# restriction and the mark column saved by one run and restored by the next, and a chain of
# three such windows likewise; a desktop file that cannot be read is left whole. With "terminal"
# the refusals run again in a real terminal (tmux) against the headless screen.
# Usage: brwtool_records_test.sh <brwtool> <dbltool> [terminal]
# With VT_UPDATE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
golden="$(cd "$(dirname "$0")" && pwd)/golden"
brwtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
mode="${3:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_brwrec

cat > shop.spec <<'SPEC'
database title=Магазин
field Код 13
field Фамилия 1 size=20
field Отдел 13
field Номер 13
field Сумма 13
field Строка 13
field Товар 1 size=10
table PEOPLE title=Люди mode=7
use Код flags=0xF004
use Фамилия flags=0x3004
use Отдел flags=0x3024
table ORDERS title=Заказы mode=7
use Номер flags=0xF000
use Код flags=0x3000
use Сумма flags=0x1000
table ITEMS title=Строки mode=7
use Строка flags=0xF000
use Номер flags=0x3000
use Товар flags=0x1000
SPEC
"$dbltool" zst-create SHOP.ZST shop.spec >/dev/null
{
  echo "create PEOPLE"
  echo "create ORDERS"
  echo "create ITEMS"
  echo "add PEOPLE Код=1 Фамилия=Иванов Отдел=10"
  echo "add PEOPLE Код=2 Фамилия=Петров Отдел=10"
  echo "add PEOPLE Код=3 Фамилия=Сидоров Отдел=20"
  for n in 1 2 3 4 5; do echo "add ORDERS Номер=$n Код=$(((n + 1) / 2)) Сумма=$((n * 100))"; done
  # The lines of the orders 1, 1, 2, 3, 4, 4, 5: "т" and the line's number.
  n=0
  for o in 1 1 2 3 4 4 5; do n=$((n + 1)); echo "add ITEMS Строка=$n Номер=$o Товар=т$n"; done
  echo quit
} | "$dbltool" open SHOP.ZST >/dev/null

same_as_golden() {  # NAME: the run's dumped screen against golden/records_NAME.txt
  local want="$golden/records_$1.txt"
  if [ "${VT_UPDATE_GOLDEN:-}" = 1 ]; then cp "$1/screen.txt" "$want"; fi
  diff "$want" "$1/screen.txt" || fail "the screen of $1 differs from $want"
}

run() {  # run NAME ARGS...: the script NAME.txt, its screen in NAME/
  local name="$1"
  shift
  mkdir -p "$name"
  "$brwtool" "$@" "/SCRIPT:$name.txt" "/DUMP:$name" > "$name.out" 2>&1 ||
    { cat "$name.out"; fail "the run $name failed"; }
}

# Each refused command shows its box; Enter closes it. Rights denied: selections (0), reports
# (8), restrictions (9), layout (10) and merging (11); the level is not the administrator's.
cat > refusals.keys <<'KEYS'
key Ctrl+F6
wait screen contains Выбор запрещен.
key Enter
key Alt+F8
wait screen contains Слияние запрещено.
key Enter
key Alt+F4
wait screen contains Изменение запрещено.
key Enter
key Shift+F9
wait screen contains Ограничение невозможно.
key Enter
key Ctrl+K
key v
wait screen contains Операция невозможна.
key Enter
key Ctrl+F7
wait screen contains Нет дополнительной информации.
KEYS
{
  echo "wait idle"
  cat refusals.keys
  echo "wait idle"
  echo "dump"
  echo "key Enter"
  echo "wait idle"
  # The local menu: its last item is the forms'.
  echo "key Alt+F10"
  echo "wait screen contains Работа с выборкой"
  echo "key Up"
  echo "key Enter"
  echo "wait screen contains Отчеты запрещены."
  echo "key Enter"
  echo "wait idle"
} > refusals.txt
run refusals SHOP.ZST PEOPLE /RECORDS /DENY:0,8,9,10,11 /LEVEL:3
grep -qF "Нет дополнительной информации." refusals/screen.txt || fail "no box in the dump"
same_as_golden refusals

# Commands that run: the sort dialog sorts by the code, descending (Иванов, under the cursor,
# ends on the third line); the layout dialog opens on the fields shown as columns and is left;
# the department, summed by its description, gets its sum line.
cat > sort.txt <<'S'
wait idle
key Ctrl+F8
wait screen contains Сортировать по полям
key Space
key Space
dump
key Enter
wait idle
wait screen contains 3:3
expect row 3 contains Сидоров
S
run sort SHOP.ZST PEOPLE /RECORDS
same_as_golden sort
cat > layout.txt <<'S'
wait idle
key Alt+F4
wait screen contains Изменение порядка визуализации
dump
key Esc
wait idle
key Alt+F9
wait idle
expect screen contains 40
S
run layout SHOP.ZST PEOPLE /RECORDS
same_as_golden layout

# Orders merged with their persons in place: a relation offers neither selections nor the
# complement.
cat > merged.txt <<'S'
wait idle
key Alt+F8
wait screen contains Ключ связи
key Enter
wait idle
key Ctrl+F9
wait screen contains Дополнение невозможно.
key Enter
key Ctrl+F6
wait screen contains Выбор запрещен.
key Enter
wait idle
S
run merged SHOP.ZST ORDERS /RECORDS

# The layout dialog with every quick column unmarked keeps the dialog open with its warning.
cat > noquick.txt <<'S'
wait idle
key Alt+F4
wait screen contains Изменение порядка визуализации
key Space
key Down
key Space
key Down
key Space
key Enter
wait screen contains Нет ни одного визуализируемого поля!
key Enter
wait idle
expect screen contains Изменение порядка визуализации
key Esc
wait idle
S
run noquick SHOP.ZST PEOPLE /RECORDS

# A selection made in the request editor: code equal to 2 leaves Петров alone.
cat > select.txt <<S
wait idle
key Ctrl+F6
wait screen contains Запрос на выборку (Люди)
key Ins
wait screen contains Добавить новое условие
key Enter
wait screen contains поле Код равно значение
key Down
$(for _ in 1 2 3 4 5 6; do echo "key Ctrl+Right"; done)
key Enter
wait screen contains Значение
text 2
key Enter
wait screen contains поле Код равно значение 2
key Tab
key Enter
wait screen contains 1:1
wait idle
expect screen contains Петров
dump
S
run select SHOP.ZST PEOPLE /RECORDS
grep -qF "Запрос на выборку" select/screen.txt && fail "the editor stayed open"
grep -qF "Иванов" select/screen.txt && fail "the selection did not narrow"

# Taking Иванов off the screen (Del), the complement (Ctrl+F9) shows him alone, and the return
# to the full table (Alt+F7) all three again.
cat > complement.txt <<'S'
wait idle
key Del
wait idle
key Ctrl+F9
wait idle
wait screen contains 1:1
expect screen contains Иванов
key Alt+F7
wait idle
wait screen contains 1:3
expect screen contains Сидоров
S
run complement SHOP.ZST PEOPLE /RECORDS

# A heading that reaches 254 characters as a column widens: the box, and the columns stay.
cat > wide.spec <<'SPEC'
database title=Широкая
field Код 13
field Первое 1 size=120
field Второе 1 size=116
field Третье 1 size=17
table WIDE title=Широкая mode=7
use Код flags=0xF000
use Первое flags=0x1000
use Второе flags=0x1000
use Третье flags=0x1000
SPEC
"$dbltool" zst-create WIDE.ZST wide.spec >/dev/null
printf 'create WIDE\nadd WIDE Код=1 Первое=а Второе=б Третье=в\nquit\n' |
  "$dbltool" open WIDE.ZST >/dev/null
printf 'wait idle\nkey Shift+F2\nkey End\nkey Shift+Right\nwait screen contains Слишком длинная строка\nkey Enter\nwait idle\n' > wide.txt
run wide WIDE.ZST WIDE /RECORDS
# The only table of its database: nothing to merge with, the short merge dialog.
printf 'wait idle\nkey Alt+F8\nwait screen contains С текущей подсхемой операция невозможна!\nkey Enter\nwait idle\n' > nomerge.txt
run nomerge WIDE.ZST WIDE /RECORDS

# The sum line adds the stored values, not the rounded texts the rows show, and rounds each sum
# as the rows are rounded: halves away from zero, never "-0.00". By column:
#   Доли      0.004 three times: 0.012 shows 0.01 (the rows' 0.00s add up to 0.00);
#   Половины  0.0625 twice: 0.125, a half, in two decimals 0.13;
#   Минусы    -0.125 twice: -0.25 in one decimal -0.3;
#   Целые     1.25 twice: 2.5 without decimals 3;
#   Разности  0.3, -0.1 and -0.2: a sum a hair below zero shows 0.00.
cat > sums.spec <<'SPEC'
database title=Суммы
field Код 13
field Доли 17 size=8 dec=2
field Половины 17 size=8 dec=2
field Минусы 17 size=8 dec=1
field Целые 17 size=8 dec=0
field Разности 17 size=8 dec=2
table SUMS title=Суммы mode=7
use Код flags=0xF004
use Доли flags=0x1024
use Половины flags=0x1024
use Минусы flags=0x1024
use Целые flags=0x1024
use Разности flags=0x1024
SPEC
"$dbltool" zst-create SUMS.ZST sums.spec >/dev/null
{
  echo "create SUMS"
  echo "add SUMS Код=1 Доли=0.004 Половины=0.0625 Минусы=-0.125 Целые=1.25 Разности=0.3"
  echo "add SUMS Код=2 Доли=0.004 Половины=0.0625 Минусы=-0.125 Целые=1.25 Разности=-0.1"
  echo "add SUMS Код=3 Доли=0.004 Разности=-0.2"
  echo quit
} | "$dbltool" open SUMS.ZST >/dev/null
cat > sums.txt <<'S'
wait idle
expect row 5 contains ║   3      0.00                                   -0.20
key Alt+F9
wait idle
expect row 6 contains ║          0.01      0.13      -0.3         3      0.00 
S
run sums SUMS.ZST SUMS /RECORDS

# A desktop: PEOPLE under the restriction "Отдел 10" with the mark column, ORDERS following
# PEOPLE's person. The first run moves to Петров and marks him, then ends (the desktop saved).
cat > first.txt <<'S'
wait idle
expect screen contains 200
key Down
wait idle
wait screen contains 300
key Space
wait idle
expect screen contains [1]
dump
S
run first SHOP.ZST PEOPLE,ORDERS /RECORDS /DESKTOP:shop.dsk /RESTRICT:PEOPLE.Отдел=10 \
  /LINK:ORDERS.Код=PEOPLE /MARKS
[ -s shop.dsk ] || fail "no desktop saved"
grep -qF "Сидоров" first/screen.txt && fail "the restriction did not narrow"
# The second run opens no table itself: the desktop brings both windows back, restricted,
# with their columns and the mark column, and ORDERS follows PEOPLE again.
cat > second.txt <<'S'
wait idle
expect screen contains Иванов
expect screen contains Петров
expect screen contains Заказы
key Down
wait idle
wait screen contains 400
dump
S
run second SHOP.ZST PEOPLE /DESKTOP:shop.dsk
grep -qF "Сидоров" second/screen.txt && fail "the restored restriction did not narrow"
grep -qF "500" second/screen.txt && fail "the restored link did not narrow"
same_as_golden first
same_as_golden second

# Three windows in a chain: ITEMS follows ORDERS, which follows PEOPLE (restricted, marks on).
# The first run moves PEOPLE to Петров and marks him, then ORDERS (clicked) to his second order
# and marks it; the desktop is saved at the end.
cat > chain1.txt <<'S'
wait idle
wait screen contains т2
key Down
wait screen contains 300
wait screen contains т4
key Space
mouse click 10 11
wait idle
key Down
wait screen contains т5
key Space
wait idle
expect screen contains т6
dump
S
run chain1 SHOP.ZST PEOPLE,ORDERS,ITEMS /RECORDS /DESKTOP:chain.dsk /RESTRICT:PEOPLE.Отдел=10 \
  /LINK:ORDERS.Код=PEOPLE /LINK:ITEMS.Номер=ORDERS /MARKS
grep -qF "Сидоров" chain1/screen.txt && fail "the restriction did not narrow"
# The restart: the three windows back, PEOPLE on Петров, ORDERS showing his orders without a
# move, on the order it stood on, and ITEMS that order's lines; a move in ORDERS is followed by
# ITEMS.
cat > chain2.txt <<'S'
wait idle
wait screen contains 400
wait screen contains т6
wait screen contains 2:2
dump
key Up
wait screen contains т4
S
run chain2 SHOP.ZST PEOPLE /DESKTOP:chain.dsk
grep -qF "Сидоров" chain2/screen.txt && fail "the restored restriction did not narrow"
grep -qF "100" chain2/screen.txt && fail "the restored ORDERS did not follow PEOPLE"
same_as_golden chain1
same_as_golden chain2

# A desktop file that cannot be read (another file named by mistake, a damaged one, an empty
# one) ends the run with the system's message, and the file stays as it was: it is not replaced
# by the empty desktop of the refused run.
printf 'wait idle\n' > foreign.txt
while IFS='|' read -r make says; do
  eval "$make" > foreign.dsk
  cp foreign.dsk foreign.before
  status=0
  "$brwtool" SHOP.ZST PEOPLE /RECORDS /DESKTOP:foreign.dsk /SCRIPT:foreign.txt > foreign.out 2>&1 || status=$?
  [ "$status" = 1 ] || fail "$make: exit $status $(cat foreign.out)"
  grep -qF "$says" foreign.out || fail "$make said: $(cat foreign.out)"
  cmp -s foreign.dsk foreign.before || fail "$make: the desktop file was replaced: $(od -c foreign.dsk | head -3)"
done <<'CASES'
printf 'Письмо, не обстановка.'|Файл не является конфигурационным.
true|Файл не является конфигурационным.
head -c 40 chain.dsk|Чтение за концом файла
CASES

if [ "$mode" != terminal ]; then exit 0; fi

# --- The refusals on a terminal ---------------------------------------------------------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$brwtool SHOP.ZST PEOPLE /RECORDS /DENY:0,8,9,10,11 /LEVEL:3 /CONSOLE:TERM"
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
        Enter) tm send-keys -t t Enter ;;
        Ctrl+F6) tm send-keys -t t C-F6 ;;
        Ctrl+F7) tm send-keys -t t C-F7 ;;
        Alt+F8) tm send-keys -t t M-F8 ;;
        Alt+F4) tm send-keys -t t M-F4 ;;
        Shift+F9) tm send-keys -t t S-F9 ;;
        Ctrl+K) tm send-keys -t t C-k ;;
        *) tm send-keys -t t -l "$arg" ;;
      esac ;;
    wait) wait_pane "$(sed 's/.*contains //' <<<"$verb $arg $rest")" ;;
  esac
  sleep 0.2
done < refusals.keys
tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
sed 's/ *$//' refusals/screen.txt > dump.txt
diff pane.txt dump.txt || fail "the terminal shows other than the headless dump"
tm send-keys -t t Enter
sleep 0.3
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
exit 0
