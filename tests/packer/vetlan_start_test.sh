#!/usr/bin/env bash
# How the packing utility starts as a program: its usage, its refusal to run with nobody to
# see it and nothing to drive it, one copy per working directory, its status lines and its
# print output.
# Usage: vetlan_start_test.sh <vetlan>
set -euo pipefail
vetlan="$(realpath "$1")"
work="$(mktemp -d /tmp/vt_vetlan_start_XXXXXX)"
holder=""
cleanup() {
  [ -n "$holder" ] && kill -9 "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export LC_ALL=C.UTF-8
export ASAN_OPTIONS="detect_leaks=0"
fail() { echo "FAIL: $*"; exit 1; }

# The usage, on standard output, with status 0.
status=0
"$vetlan" --help >"$work/help" 2>"$work/help.err" || status=$?
[ "$status" = 0 ] || fail "--help ended with $status"
grep -qF "Usage: vetlan" "$work/help" || fail "--help printed no usage: $(cat "$work/help")"
status=0
"$vetlan" /NOSUCH >/dev/null 2>"$work/bad" || status=$?
[ "$status" = 2 ] || fail "an unknown option ended with $status"
grep -qF "unknown option /NOSUCH" "$work/bad" || fail "unknown option: $(cat "$work/bad")"

# As from cron: no terminal, no script. It says so and ends with 2 instead of waiting.
mkdir "$work/cron"
status=0
(cd "$work/cron" && timeout 60 "$vetlan" </dev/null >"$work/cron.out" 2>&1) || status=$?
[ "$status" = 2 ] || fail "without a terminal it ended with $status: $(cat "$work/cron.out")"
grep -qF "not a terminal" "$work/cron.out" || fail "without a terminal: $(cat "$work/cron.out")"

# One copy per working directory: a second start there is refused with the system's text
# and status 3; another directory is another project folder.
mkdir "$work/one" "$work/two"
(cd "$work/one" && exec "$vetlan" /CONSOLE:HEADLESS </dev/null >"$work/holder.out" 2>&1) &
holder=$!
for _ in $(seq 1 600); do
  [ -e "$work/one/TEMP/VETLAN.lck" ] && break
  kill -0 "$holder" 2>/dev/null || fail "the first copy ended: $(cat "$work/holder.out")"
  sleep 0.1
done
[ -e "$work/one/TEMP/VETLAN.lck" ] || fail "the first copy made no lock file"
status=0
(cd "$work/one" && timeout 60 "$vetlan" /CONSOLE:HEADLESS </dev/null >"$work/second.out" 2>&1) \
  || status=$?
[ "$status" = 3 ] || fail "the second copy ended with $status: $(cat "$work/second.out")"
grep -qF "Две копии программы не могут быть одновременно запущены из одного рабочего каталога." \
  "$work/second.out" || fail "the second copy said: $(cat "$work/second.out")"
# The lock belongs to the running copy: once it is gone, a new start is let in.
kill -9 "$holder"
wait "$holder" 2>/dev/null || true
holder=""
# The about box it opens with names the day it was built.
printf 'wait screen contains Упаковка базы данных\ndump\n' >"$work/script.txt"
mkdir "$work/dump"
status=0
(cd "$work/one" && timeout 120 "$vetlan" "/SCRIPT:$work/script.txt" "/DUMP:$work/dump" </dev/null \
  >"$work/third.out" 2>&1) || status=$?
[ "$status" = 0 ] || fail "a start after the first copy died ended with $status: $(cat "$work/third.out")"
# F1 on a menu item shows its topic of the program's help file; a reference leads on.
cat >"$work/help.txt" <<'SCRIPT'
wait screen contains Упаковка базы данных
key Enter
wait idle
key F10
key Enter
wait screen contains О программе
key F1
wait screen contains показывает название, версию и дату
key Esc
key Esc
key Esc
wait idle
key F1
wait screen contains Программа упаковывает базу данных в фоновом
SCRIPT
status=0
(cd "$work/one" && timeout 120 "$vetlan" "/SCRIPT:$work/help.txt" </dev/null >"$work/help.out" 2>&1) \
  || status=$?
[ "$status" = 0 ] || fail "help: status $status: $(cat "$work/help.out")"
grep -qE "от [0-3][0-9]/[01][0-9]/20[0-9]{2}" "$work/dump/screen.txt" \
  || fail "the about box names no build date: $(cat "$work/dump/screen.txt")"
# The standard status lines: the desktop's keys, then the open menu's, already on the screen
# a script reads as soon as the program rests.
cat >"$work/status.txt" <<'SCRIPT'
wait screen contains Упаковка базы данных
key Enter
wait idle
expect row 24 contains F1 Помощь  F10 Меню
key F10
wait idle
dump
key Esc
wait idle
expect row 24 contains F1 Помощь  F10 Меню
SCRIPT
status=0
(cd "$work/one" && timeout 120 "$vetlan" "/SCRIPT:$work/status.txt" "/DUMP:$work/dump" </dev/null \
  >"$work/status.out" 2>&1) || status=$?
[ "$status" = 0 ] || fail "status lines: status $status: $(cat "$work/status.out")"
shown="$(tail -n 1 "$work/dump/screen.txt" | sed 's/[[:space:]]*$//')"
[ "$shown" = " F1 Помощь" ] || fail "the open menu's status line: \"$shown\""
# Print output starts with the program: the editor's Ctrl+Ins offers the export kinds, and the
# file kind writes the text where the save dialog says.
cat >"$work/print.txt" <<'SCRIPT'
wait screen contains Упаковка базы данных
key Enter
wait idle
mouse click 20 0
wait idle
key Down
key Enter
wait idle
text hello
wait idle
key Ctrl+Ins
wait screen contains Буфер обмена Windows
key Down
key Enter
wait screen contains Сохранить
text OUT.TXT
key Enter
wait file OUT.TXT
key Alt+F3
wait screen contains Записать неназванный файл?
key Tab
key Enter
wait idle
SCRIPT
status=0
(cd "$work/one" && timeout 120 "$vetlan" "/SCRIPT:$work/print.txt" </dev/null >"$work/print.out" 2>&1) \
  || status=$?
[ "$status" = 0 ] || fail "print output: status $status: $(cat "$work/print.out")"
[ "$(cat "$work/one/OUT.TXT")" = "hello" ] || fail "the exported file holds: $(cat "$work/one/OUT.TXT")"
echo "ok"
