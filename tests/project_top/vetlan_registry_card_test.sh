#!/usr/bin/env bash
# The registry card in the utility, headless under a script over a registry dbltool makes and
# projtool fills (\A with X Integer 17 and T Text): a new element's card in \A (a golden screen:
# a node, no value) switches its value area with the type chosen (Text a button, Binary a file
# input) and adds an Ascii line; X's card kept unchanged stores nothing (the data file keeps its
# size), changed to 18 stores it; T's text is edited in its window; "Сохранить в файл" writes
# X's stored value into a new file and asks before it replaces one.
# Usage: vetlan_registry_card_test.sh <vetlan> <dbltool> <projtool> <database spec> <golden folder>
# With VT_WRITE_GOLDEN=1 the golden screen is written anew.
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
projtool="$(realpath "$3")"
spec="$(realpath "$4")"
golden="$(realpath "$5")"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_vetlan_registry_card
"$dbltool" zst-create "$db/REGDB.ZST" "$spec" >/dev/null
(cd "$db" && printf 'create REG\nquit\n' | "$dbltool" open "$db/REGDB.ZST" >/dev/null)
reg="$db/REGDB.ZST:REG"
(cd "$db"
 "$projtool" reg-put "$reg" '\' A Node
 "$projtool" reg-put "$reg" '\A' X Integer 17
 "$projtool" reg-put "$reg" '\A' T Text 'первая строка') >/dev/null

{
  vetlan_open_lines "$db/REGDB.ZST"
  cat <<SCRIPT
command 209
wait screen contains Таблицы
key Enter
wait screen contains <узел>
key Enter
wait screen contains ║\\A
command 1562
wait screen contains Ввод строки
SCRIPT
  shot new
  cat <<SCRIPT
text N
key Tab
key Down
wait idle
key Up
key Up
key Enter
wait screen contains Редактировать текст
key Shift+Tab
key Down
wait idle
key Down
key Enter
wait screen contains Файл-источник данных
key Shift+Tab
key Down
wait idle
key Up
key Up
key Enter
wait idle
expect screen contains 5 Ascii
text строка
command 10
wait idle
expect row 4 contains N           Ascii     строка
SCRIPT
  shot added
  cat <<SCRIPT
key Up
command 1561
wait screen contains Редактирование строки
expect screen contains Путь \\A
expect row 10 contains 17
command 10
wait idle
SCRIPT
  shot unchanged
  cat <<SCRIPT
command 1561
wait screen contains Редактирование строки
key Tab
key Tab
text 18
command 10
wait idle
expect row 3 contains X           Integer   18
command 1561
wait screen contains Редактирование строки
command 17712
wait screen contains Файл для сохранения
text $run/X.BIN
key Enter
wait idle
command 17712
wait screen contains Файл для сохранения
text $run/X.BIN
key Enter
wait screen contains существует. Заменить?
key Esc
wait screen contains Файл для сохранения
key Esc
wait idle
key Esc
wait idle
key Down
key Down
command 1561
wait screen contains Редактирование строки
command 17711
wait screen contains ═ Текст ═
key End
text , вторая
key F2
key Esc
wait idle
command 10
wait idle
expect screen contains T           Text      первая строка, вторая
SCRIPT
} >"$work/script.txt"

screen_kept() {
  # The data file's size after the addition, and after a card closed unchanged.
  stat -c %s "$db/REG.ZVL" >"$work/screens/$1.size"
}
run_keeping_screens 250 "new added unchanged" "$vetlan"

if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$work/screens/new.txt" "$golden/vetlan_registry_card_new.txt"; fi
diff <(trimmed "$golden/vetlan_registry_card_new.txt") <(trimmed "$work/screens/new.txt") >"$work/diff" \
  || fail "the new card differs from the golden one: $(cat "$work/diff")"
cmp -s "$work/screens/added.size" "$work/screens/unchanged.size" \
  || fail "a card closed unchanged stored data: $(cat "$work/screens/added.size") -> $(cat "$work/screens/unchanged.size")"
[ "$(od -An -tx1 "$run/X.BIN" | tr -d ' \n')" = "12000000" ] \
  || fail "the saved value is not 18: $(od -An -tx1 "$run/X.BIN")"
echo "ok"
