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
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_config_dialog
{
  cat <<SCRIPT
wait screen contains Упаковка базы данных
key Enter
wait idle
command 2389
wait screen contains Умолчания проекта
SCRIPT
  shot first
  cat <<SCRIPT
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
} >"$work/script.txt"
run_keeping_screens 120 first "$vetlan"
if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$work/screens/first.txt" "$golden/config_dialog.txt"; fi
diff <(trimmed "$golden/config_dialog.txt") <(trimmed "$work/screens/first.txt") >"$work/diff" \
  || fail "the dialog differs from the golden one: $(cat "$work/diff")"
echo PASS
