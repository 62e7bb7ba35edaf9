#!/usr/bin/env bash
# The DBMS settings dialog of the packing utility, opened from its menu (Сервис, Конфигурация,
# "Настройки СУБД..."): headless its screen equals the golden one and an accepted station name
# is written to the project's ".NET" file after the restart notice; in a real terminal (tmux)
# the pane shows the same screen.
# Usage: vetlan_settings_test.sh <vetlan> <golden screen>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/work_folder.sh"
vetlan="$(realpath "$1")"
golden="$(realpath "$2")"
work="$(mktemp -d /tmp/vt_vetlan_settings_XXXXXX)"
sock="vt_vetlan_settings_$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  remove_work_folder "$work"
}
trap cleanup EXIT
export LC_ALL=C.UTF-8
export ASAN_OPTIONS="detect_leaks=0"
# A terminal run shows its pane with the failure.
fail() { echo "FAIL: $*"; tm capture-pane -p -t t 2>/dev/null || true; exit 1; }
# Lines without their trailing blanks: a terminal's pane keeps none.
trimmed() { sed 's/[[:space:]]*$//' "$1"; }

open_lines() {
  cat <<'SCRIPT'
wait screen contains Упаковка базы данных
key Enter
wait idle
key F10
key Right
key Right
key Right
key Right
key Enter
key Enter
key Down
key Down
key Enter
wait screen contains Параметры СУБД
SCRIPT
}

# Headless: the screen, then a new station name accepted.
mkdir -p "$work/run" "$work/dump"
{
  open_lines
  echo "dump"
  for _ in 1 2 3 4 5 6 7 8 9 10; do echo "key Del"; done
  echo "text ST7"
  echo "key Enter"
  echo "wait screen contains Настройки не дадут эффекта до перезапуска программы!"
  echo "key Enter"
  echo "wait idle"
} >"$work/script.txt"
status=0
(cd "$work/run" && timeout 120 "$vetlan" "/SCRIPT:$work/script.txt" "/DUMP:$work/dump" </dev/null \
  >"$work/run.out" 2>&1) || status=$?
[ "$status" = 0 ] || fail "the scripted run ended with $status: $(cat "$work/run.out")"
diff <(trimmed "$golden") <(trimmed "$work/dump/screen.txt") >"$work/diff" \
  || fail "the headless screen differs from the golden one: $(cat "$work/diff")"
[ -s "$work/run/VETLAN.NET" ] || fail "no VETLAN.NET was written"
# The station name: its length byte and its letters where the file keeps it.
name="$(dd if="$work/run/VETLAN.NET" bs=1 skip=38 count=4 2>/dev/null | od -An -tx1 | tr -d ' \n')"
[ "$name" = "03535437" ] || fail "VETLAN.NET holds the station name as $name"

# The same dialog in a real terminal.
mkdir "$work/term"
tm new-session -d -s t -x 80 -y 25 "cd $work/term && $vetlan; sleep 30"
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
wait_pane "Упаковка базы данных"
tm send-keys -t t Enter
wait_pane "F10 Меню"
tm send-keys -t t F10
sleep 0.3
for key in Right Right Right Right Enter Enter Down Down Enter; do
  tm send-keys -t t "$key"
  sleep 0.2
done
wait_pane "Параметры СУБД"
sleep 0.5
tm capture-pane -p -t t >"$work/pane.txt"
diff <(trimmed "$golden") <(trimmed "$work/pane.txt") >"$work/diff" \
  || fail "the terminal's pane differs from the golden screen: $(cat "$work/diff")"
echo "ok"
