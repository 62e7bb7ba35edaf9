#!/usr/bin/env bash
# A registry table in the utility, headless under a script over a database dbltool makes and
# projtool fills: 209 opens the table as its tree (a golden screen); Enter, Backspace and
# Ctrl+\ move; "Сохранить..." copies \A into a registry file under \X (equal to a golden
# file); "Загрузить..." copies \X of that file back to the root, where it is browsed.
# Usage: vetlan_registry_test.sh <vetlan> <dbltool> <projtool> <database spec> <golden folder>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
projtool="$(realpath "$3")"
spec="$(realpath "$4")"
golden="$(realpath "$5")"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_vetlan_registry
"$dbltool" zst-create "$db/REGDB.ZST" "$spec" >/dev/null
(cd "$db" && printf 'create REG\nquit\n' | "$dbltool" open "$db/REGDB.ZST" >/dev/null)
reg="$db/REGDB.ZST:REG"
(cd "$db"
 "$projtool" reg-put "$reg" '\' A Node
 "$projtool" reg-put "$reg" '\' C Node
 "$projtool" reg-put "$reg" '\A' B Node
 "$projtool" reg-put "$reg" '\A' X Integer 17
 "$projtool" reg-put "$reg" '\A\B' Y Ascii глубоко
 "$projtool" reg-put "$reg" '\' N Integer 42
 "$projtool" reg-put "$reg" '\' S Ascii строка) >/dev/null

{
  vetlan_open_lines "$db/REGDB.ZST"
  cat <<SCRIPT
command 209
wait screen contains Таблицы
key Enter
wait screen contains <узел>
SCRIPT
  shot tree
  cat <<SCRIPT
key Down
key Down
key Enter
wait idle
expect row 2 contains ║\\
key Up
key Up
key Enter
wait screen contains ║\\A
key Enter
wait screen contains ║\\A\\B
expect row 3 contains Y           Ascii     глубоко
key Backspace
wait screen contains ║\\A
expect screen contains X           Integer   17
key Ctrl+\\
wait idle
expect row 3 contains A           <узел>
command 1516
wait screen contains Копировать в файл реестра
key Tab
text $run/BRANCH.REG
key Tab
text \\X
key Enter
wait idle
key Down
key Down
command 1517
wait screen contains Копировать из файла реестра
text $run/BRANCH.REG
key Tab
text \\X
key Enter
wait screen contains X           <узел>
SCRIPT
  shot loaded
  cat <<SCRIPT
key Home
key Down
key Down
key Enter
wait screen contains ║\\X
key Enter
wait screen contains ║\\X\\A
expect screen contains X           Integer   17
SCRIPT
} >"$work/script.txt"

run_keeping_screens 200 "tree loaded" "$vetlan"

diff <(trimmed "$golden/vetlan_registry_tree.txt") <(trimmed "$work/screens/tree.txt") >"$work/diff" \
  || fail "the tree differs from the golden one: $(cat "$work/diff")"
cmp "$golden/registry_branch.reg" "$run/BRANCH.REG" \
  || fail "the saved branch differs from the golden file: $(od -c "$run/BRANCH.REG" | head -20)"
echo "ok"
