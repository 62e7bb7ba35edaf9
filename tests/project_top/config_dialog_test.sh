#!/usr/bin/env bash
# The project's defaults in the utility (command 2389), headless under one script: the dialog
# over the configuration record equals its golden screen, a value typed and then cancelled
# leaves the configuration as it was, and one accepted (the packer's empty paths left empty)
# is what the dialog shows next time.
# Usage: config_dialog_test.sh <vetlan> <golden folder>
# With VT_WRITE_GOLDEN=1 the golden screen is written anew.
set -euo pipefail
vetlan="$(realpath "$1")"
golden="$(realpath "$2")"
work="$(mktemp -d /tmp/vt_config_dialog_XXXXXX)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8
export ASAN_OPTIONS="detect_leaks=0"
fail() { echo "FAIL: $*"; exit 1; }
trimmed() { sed 's/[[:space:]]*$//' "$1"; }
mkdir -p "$work/run" "$work/dump"
cat >"$work/script.txt" <<SCRIPT
wait screen contains Упаковка базы данных
key Enter
wait idle
command 2389
wait screen contains Умолчания проекта
dump
mark $work/first.mark
wait file $work/first.kept
key Tab
key Tab
key Tab
key Tab
key Tab
key Tab
text 20
expect screen contains Допустимое кол-во дней разрыва              20
key Esc
wait idle
command 2389
wait screen contains Умолчания проекта
expect screen contains Допустимое кол-во дней разрыва              15
key Tab
key Tab
key Tab
key Tab
key Tab
key Tab
text 21
command 10
wait idle
expect row 3 contains ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░
command 2389
wait screen contains Умолчания проекта
expect screen contains Допустимое кол-во дней разрыва              21
key Esc
wait idle
SCRIPT
(cd "$work/run" && exec timeout 120 "$vetlan" "/SCRIPT:$work/script.txt" "/DUMP:$work/dump" </dev/null \
  >"$work/run.out" 2>&1) &
pid=$!
for _ in $(seq 1 1200); do
  [ -e "$work/first.mark" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$work/run.out")"
  sleep 0.1
done
[ -e "$work/first.mark" ] || fail "the dialog never showed"
cp "$work/dump/screen.txt" "$work/first.txt"
touch "$work/first.kept"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "the scripted run ended with $status: $(cat "$work/run.out")"
if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$work/first.txt" "$golden/config_dialog.txt"; fi
diff <(trimmed "$golden/config_dialog.txt") <(trimmed "$work/first.txt") >"$work/diff" \
  || fail "the dialog differs from the golden one: $(cat "$work/diff")"
echo PASS
