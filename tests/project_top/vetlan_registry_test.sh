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
work="$(mktemp -d /tmp/vt_vetlan_registry_XXXXXX)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export LC_ALL=C.UTF-8
export ASAN_OPTIONS="detect_leaks=0"
fail() { echo "FAIL: $*"; exit 1; }
trimmed() { sed 's/[[:space:]]*$//' "$1"; }

db="$work/db"
run="$work/run"
mkdir -p "$db" "$run" "$work/dump" "$work/screens"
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

shot() {
  printf 'dump\nmark %s\nwait file %s\n' "$work/screens/$1.mark" "$work/screens/$1.kept"
}
{
  cat <<SCRIPT
wait screen contains Упаковка базы данных
key Enter
wait idle
command 210
wait screen contains Схема БД
text $db/REGDB.ZST
key Enter
wait screen contains Открыта схема
key Enter
wait idle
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

(cd "$run" && exec timeout 200 "$vetlan" "/SCRIPT:$work/script.txt" "/DUMP:$work/dump" </dev/null \
  >"$work/run.out" 2>&1) &
pid=$!
for name in tree loaded; do
  for _ in $(seq 1 2400); do
    [ -e "$work/screens/$name.mark" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before the screen $name: $(cat "$work/run.out")"
    sleep 0.1
  done
  [ -e "$work/screens/$name.mark" ] || fail "the script never reached the screen $name"
  cp "$work/dump/screen.txt" "$work/screens/$name.txt"
  touch "$work/screens/$name.kept"
done
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "the scripted run ended with $status: $(cat "$work/run.out")"

diff <(trimmed "$golden/vetlan_registry_tree.txt") <(trimmed "$work/screens/tree.txt") >"$work/diff" \
  || fail "the tree differs from the golden one: $(cat "$work/diff")"
cmp "$golden/registry_branch.reg" "$run/BRANCH.REG" \
  || fail "the saved branch differs from the golden file: $(od -c "$run/BRANCH.REG" | head -20)"
echo "ok"
