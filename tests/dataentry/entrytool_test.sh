#!/usr/bin/env bash
# entrytool over a card table that dbltool makes: a record added, edited, duplicated, viewed and
# deleted through the record dialogs, headless under a script with the dialogs' screens against
# golden ones; a record with the key of another shows the clash dialog, whose "Перейти к..."
# opens the clashing record's card, and nothing second is written. The technical fields are
# filled by the user given. With "terminal", the main road on a real terminal (tmux).
# Usage: entrytool_test.sh <entrytool> <dbltool> <golden folder> [terminal]
# With VT_WRITE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
golden="$(realpath "$3")"
mode="${4:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_entry

cat > cards.spec <<'SPEC'
database title=Картотека
field Код 13
field Имя 1 size=20
field Номер 13
field КатгДоступ 10
field Ответств. 13
field ДатаПост. 4
field ВремяПост. 7
field КтоВвел 13
field ДатаИзмен. 4
field ВремяИзмен 7
table CARDS title=Карточки mode=7 flags=7
use Код flags=0xE003
use Имя flags=0x2003
use Номер flags=0x2003
use КатгДоступ flags=0x0003
use Ответств.
use ДатаПост.
use ВремяПост.
use КтоВвел
use ДатаИзмен.
use ВремяИзмен
SPEC
"$dbltool" zst-create CARDS.ZST cards.spec >/dev/null
printf 'create CARDS\nadd CARDS Код=1 Имя=Альфа Номер=10\nadd CARDS Код=2 Имя=Бета Номер=20\nquit\n' |
  "$dbltool" open CARDS.ZST >/dev/null
listing() { printf 'list CARDS\nquit\n' | "$dbltool" open CARDS.ZST | grep -v '^opened$\|^end$'; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }

# The dialogs' rows only: the table behind them shows today's date.
dialog_rows() { sed -n '9,18p' "$1" | sed 's/ *$//'; }
check_golden() {
  dialog_rows "$1" > "$2.now"
  if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$2.now" "$golden/$2"; fi
  diff "$2.now" "$golden/$2" || fail "the screen of $2 differs from the golden one"
}
run() {
  local name="$1"
  shift
  mkdir -p "$name"
  "$entrytool" "${DB:-CARDS.ZST}" CARDS /USER:7 /SCRIPT:"$name.txt" /DUMP:"$name" "$@" > "$name.out" 2>&1 ||
    { cat "$name.out"; fail "the run $name failed"; }
}

# Add, then edit the new record.
cat > add.txt <<'S'
wait idle
command 1562
wait screen contains Ввод строки
text 3
key Tab
text Гамма
key Tab
text 30
key Enter
wait screen contains 3:3
command 1520
wait screen contains Редактирование строки
dump
key Tab
key Ctrl+Y
text Дельта
key Enter
wait screen contains Дельта
S
run add
check_golden add/screen.txt edit_dialog.txt
line="$(listing | grep 'Код=3 ')" || fail "no record 3"
grep -q 'Имя=Дельта ' <<<"$line" || fail "the edit was not written: $line"
[ "$(field КтоВвел <<<"$line")" = 7 ] || fail "КтоВвел not filled: $line"
[ "$(field ДатаПост. <<<"$line")" != 0 ] || fail "ДатаПост. not filled: $line"
[ "$(field ДатаИзмен. <<<"$line")" != 0 ] || fail "the change date not filled: $line"

# Duplicate record 3 as 4, view it, delete it.
cat > dup.txt <<'S'
wait idle
key Down
key Down
command 1521
wait screen contains Дублирование строки
expect screen contains Дельта
key Ctrl+Y
text 4
key Tab
key Tab
key Ctrl+Y
text 40
key Enter
wait screen contains 4:4
command 1560
wait screen contains Просмотр строки
dump
key Esc
wait idle
command 318
wait screen contains удалить эту запись
key Enter
wait screen contains 3:3
S
run dup
check_golden dup/screen.txt view_dialog.txt
listing | grep -q 'Код=4 ' && fail "record 4 was not deleted"
[ "$(listing | wc -l)" = 3 ] || fail "three records expected: $(listing)"

# A second "Альфа" 10 clashes with record 1; going there opens its card.
cat > clash.txt <<'S'
wait idle
command 1562
wait screen contains Ввод строки
text 5
key Tab
text Альфа
key Tab
text 10
key Enter
wait screen contains Перейти
dump
command 12000
wait screen contains Продолжить?
key Enter
wait screen contains Редактирование строки
expect screen contains Альфа
key Esc
wait idle
S
run clash /COMPOUND:Имя,Номер
# The first row's last cell is the hour of the new record's entry time behind the dialog.
sed -n '6,20p' clash/screen.txt | sed 's/ *$//' | sed '1s/╗.▒$/╗#▒/' > clash_dialog.txt.now
if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp clash_dialog.txt.now "$golden/clash_dialog.txt"; fi
diff clash_dialog.txt.now "$golden/clash_dialog.txt" || fail "the clash dialog differs from the golden one"
[ "$(listing | grep -c 'Имя=Альфа ')" = 1 ] || fail "a second Альфа was written: $(listing)"

# A compound key over a field the table lacks is refused at the start, naming the field: it
# refused every record's post with "Не могу создать запрос!" instead.
printf 'wait idle\n' > absent.txt
if "$entrytool" CARDS.ZST CARDS /COMPOUND:Имя,Нет /SCRIPT:absent.txt > absent.out 2>&1; then
  fail "a compound key over a missing field was taken"
fi
grep -q 'Не найдено поле "Нет"' absent.out || fail "the missing field: $(cat absent.out)"

# The same changes through the project's card (/CARD): a title line, the table's fields, and on
# editing and viewing the technical block on a page of its own. Dates and times are today's.
card_rows() {
  # The browser's time column behind the card shows only the hour's first digit.
  sed -n '8,19p' "$1" | sed -E 's/ *$//; s#[0-9]{2}/[0-9]{2}/[0-9]{4}#ДД/ММ/ГГГГ#g; s#[0-9]{2}/[0-9]{2}/[0-9]{2}#ДД/ММ/ГГ#g; s#[0-9]{2}:[0-9]{2}:[0-9]{2}#ЧЧ:ММ:СС#g; s#ДД/ММ/ГГ  [0-9]▼$#ДД/ММ/ГГ  Ч▼#'
}
check_card() {
  card_rows "$1" > "$2.now"
  if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$2.now" "$golden/$2"; fi
  diff "$2.now" "$golden/$2" || fail "the card of $2 differs from the golden one"
}
cat > card_add.txt <<'S'
wait idle
command 1562
wait screen contains Карточка записи
dump
text 8
key Tab
text Каппа
key Tab
text 60
key Enter
wait screen contains 4:4
S
run card_add /CARD
check_card card_add/screen.txt card_input.txt
line="$(listing | grep 'Код=8 ')" || fail "no record 8 from the card"
[ "$(field КтоВвел <<<"$line")" = 7 ] || fail "КтоВвел not filled through the card: $line"
[ "$(field ДатаПост. <<<"$line")" != 0 ] || fail "ДатаПост. not filled through the card: $line"

# Edit record 8 and look at its technical block, then duplicate it as 9.
cat > card_edit.txt <<'S'
wait idle
key Down
key Down
key Down
wait screen contains 4:4
command 1520
wait screen contains Карточка записи
key Tab
key Ctrl+Y
text Лямбда
key PgDn
wait screen contains Последнее изменение
dump
key Enter
wait screen contains Лямбда
command 1521
wait screen contains Дублирование строки
key Ctrl+Y
text 9
key Enter
wait screen contains 5:5
S
run card_edit /CARD
check_card card_edit/screen.txt card_tech.txt
line="$(listing | grep 'Код=8 ')" || fail "record 8 is gone"
grep -q 'Имя=Лямбда ' <<<"$line" || fail "the card's edit was not written: $line"
[ "$(field ДатаИзмен. <<<"$line")" != 0 ] || fail "the change date not filled through the card: $line"
listing | grep -q 'Код=9 Имя=Лямбда ' || fail "the card's duplicate was not written: $(listing)"

# View the duplicate's card (no "Принять" on it), then delete the duplicate.
cat > card_view.txt <<'S'
wait idle
key Down
key Down
key Down
key Down
wait screen contains 5:5
command 1560
wait screen contains Просмотр строки
key PgDn
wait screen contains Последнее изменение
dump
key Esc
wait idle
command 318
wait screen contains удалить эту запись
key Enter
wait screen contains 4:4
S
run card_view /CARD
check_card card_view/screen.txt card_view.txt
listing | grep -q 'Код=9 ' && fail "the duplicate was not deleted"
[ "$(listing | wc -l)" = 4 ] || fail "four records expected: $(listing)"

# The database named by its absolute path, before and after the options: a file, not an option.
printf 'wait idle\nexpect screen contains Альфа\n' > absolute.txt
DB="$PWD/CARDS.ZST" run absolute
if "$entrytool" CARDS.ZST CARDS "$PWD/CARDS.ZST" /SCRIPT:absolute.txt > third.out 2>&1; then
  fail "a third operand was taken"
fi
grep -q "unknown option $PWD/CARDS.ZST" third.out || fail "the third operand: $(cat third.out)"
"$entrytool" /USER:7 /SCRIPT:absolute.txt "$PWD/CARDS.ZST" CARDS > absolute_after.out 2>&1 ||
  fail "the database after the options: $(cat absolute_after.out)"
# A date typed in a record's dialog shows its whole year there, in the plain dialog and on the
# card: "01/02/2024", not "01/02/20" with the rest scrolled out of a field too narrow for it.
cat > dated.spec <<'SPEC'
database title=Даты
field Код 13
field Дата 4
table DATED title=Даты mode=7 flags=7
use Код flags=0xC003
use Дата flags=0x1003
SPEC
"$dbltool" zst-create DATED.ZST dated.spec >/dev/null
printf 'create DATED\nadd DATED Код=1 Дата=01.02.2024\nquit\n' | "$dbltool" open DATED.ZST >/dev/null
cat > dated.txt <<'S'
wait idle
command 1560
wait screen contains Просмотр строки
expect screen contains Дата   01/02/2024
key Esc
wait idle
command 1520
wait screen contains Редактирование строки
key Tab
key Home
text 03
key Enter
wait idle
S
mkdir -p dated
"$entrytool" DATED.ZST DATED /SCRIPT:dated.txt /DUMP:dated > dated.out 2>&1 || { cat dated.out; fail "the dated run failed"; }
dated="$(printf 'list DATED\nquit\n' | "$dbltool" open DATED.ZST)"
grep -q 'Код=1 Дата=55551$' <<<"$dated" || fail "the changed date is not 03.02.2024: $dated"
cat > dated_card.txt <<'S'
wait idle
command 1560
wait screen contains Карточка записи
expect screen contains 03/02/2024
key Esc
wait idle
S
mkdir -p dated_card
"$entrytool" DATED.ZST DATED /CARD /SCRIPT:dated_card.txt /DUMP:dated_card > dated_card.out 2>&1 ||
  { cat dated_card.out; fail "the dated card's run failed"; }

# Values typed at the edges of their fields, each into a new record's dialog and posted: what
# is stored, as dbltool lists it, or "!" and the message of a refused value, nothing stored.
cat > values.spec <<'SPEC'
database title=Значения
field Код 13
field Сумма 16 size=20
field Доля 17 size=10 dec=3
field Время 7
table VALUES title=Значения mode=7 flags=7
use Код flags=0xC003
use Сумма flags=0x1003
use Доля flags=0x3003
use Время flags=0x1003
SPEC
"$dbltool" zst-create VALUES.ZST values.spec >/dev/null
printf 'create VALUES\nquit\n' | "$dbltool" open VALUES.ZST >/dev/null
# code|Tabs to the field|typed|stored (field=value) or !message
while IFS='|' read -r code tabs typed want; do
  {
    printf 'wait idle\ncommand 1562\nwait screen contains Ввод строки\ntext %s\n' "$code"
    for _ in $(seq 1 "$tabs"); do echo "key Tab"; done
    printf 'text %s\nkey Enter\nwait idle\n' "$typed"
    if [ "${want:0:1}" = '!' ]; then printf 'expect screen contains %s\n' "${want:1}"; fi
  } > "value$code.txt"
  mkdir -p "value$code"
  "$entrytool" VALUES.ZST VALUES /SCRIPT:"value$code.txt" /DUMP:"value$code" > "value$code.out" 2>&1 ||
    { cat "value$code.out"; fail "the run of $typed failed"; }
  stored="$(printf 'list VALUES\nquit\n' | "$dbltool" open VALUES.ZST | grep " Код=$code " || true)"
  if [ "${want:0:1}" = '!' ]; then
    [ -z "$stored" ] || fail "$typed was stored: $stored"
  else
    grep -q " $want\( \|$\)" <<<"$stored" || fail "$typed: $want expected, stored: ${stored:-nothing}"
  fi
done <<'CASES'
1|1|-123456789012345678|Сумма=-123456789012345678
2|1|9200000000000000000|Сумма=9200000000000000000
3|1|9200000000000000001|!не менее -9200000000000000000 и не более
4|2|-0.0004|Доля=
5|2|-0|Доля=
6|2|-2.25|Доля=-2.250
7|3|235959|Время=86399
8|3|120060|Время=43260
9|3|235960|!не менее 00:00:00 и не более 23:59:59
10|3|236000|!не менее 00:00:00 и не более 23:59:59
CASES
echo "entrytool: ok"

[ "$mode" != terminal ] && exit 0

# --- The main road on a terminal: add, view, end ---------------------------------------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$entrytool CARDS.ZST CARDS /USER:7 /CONSOLE:TERM"
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
wait_pane "Бета"
tm send-keys -t t IC
wait_pane "Ввод строки"
tm send-keys -t t -l "6"
tm send-keys -t t Tab
tm send-keys -t t -l "Ипсилон"
tm send-keys -t t Tab
tm send-keys -t t -l "60"
tm send-keys -t t Enter
wait_pane "Ипсилон"
tm send-keys -t t M-g
wait_pane "Просмотр строки"
tm send-keys -t t Escape
sleep 1
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
listing | grep -q 'Имя=Ипсилон ' || fail "the terminal's record was not written"

# The card on the terminal: its technical block on viewing, then a record added through it.
tm new-session -d -s t -x 80 -y 25 "$entrytool CARDS.ZST CARDS /USER:7 /CARD /CONSOLE:TERM"
wait_pane "Бета"
tm send-keys -t t M-g
wait_pane "Карточка записи"
tm send-keys -t t NPage
wait_pane "Последнее изменение"
tm send-keys -t t Escape
sleep 1
tm send-keys -t t IC
wait_pane "Ввод строки"
tm send-keys -t t -l "7"
tm send-keys -t t Tab
tm send-keys -t t -l "Омега"
tm send-keys -t t Tab
tm send-keys -t t -l "70"
tm send-keys -t t Enter
wait_pane "Омега"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the card's run"
listing | grep -q 'Код=7 Имя=Омега ' || fail "the card's record on the terminal was not written"
echo "entrytool terminal: ok"
