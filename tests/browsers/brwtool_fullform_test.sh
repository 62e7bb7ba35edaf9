#!/usr/bin/env bash
# brwtool's full-information window over a small shop that dbltool makes, headless under
# scripts: Ctrl+F7 opens the form of the person under the cursor with the values, the form
# follows the record browser as its cursor moves, and a desktop holding both windows is saved
# by one run and brought back, values shown, by the next. With "terminal" the opening runs
# again in a real terminal (tmux) against the headless screen.
# Usage: brwtool_fullform_test.sh <brwtool> <dbltool> [terminal]
# With VT_UPDATE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/work_folder.sh"
golden="$(cd "$(dirname "$0")" && pwd)/golden"
brwtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
mode="${3:-script}"
work="$(mktemp -d /tmp/vt_brwff_XXXXXX)"
sock="vt_brwff_$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() {
  if [ "$mode" = terminal ]; then tm kill-server 2>/dev/null || true; fi
  remove_work_folder "$work"
}
trap cleanup EXIT
cd "$work"
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; [ "$mode" = terminal ] && tm capture-pane -p -t t 2>/dev/null; exit 1; }

# The surname and the department are the additional information (flag 0x08).
cat > shop.spec <<'SPEC'
database title=Магазин
field Код 13
field Фамилия 1 size=20
field Отдел 13
table PEOPLE title=Люди mode=7
use Код flags=0xF004
use Фамилия flags=0x300C
use Отдел flags=0x3028
SPEC
"$dbltool" zst-create SHOP.ZST shop.spec >/dev/null
{
  echo "create PEOPLE"
  echo "add PEOPLE Код=1 Фамилия=Иванов Отдел=10"
  echo "add PEOPLE Код=2 Фамилия=Петров Отдел=20"
  echo "add PEOPLE Код=3 Фамилия=Сидоров Отдел=30"
  echo quit
} | "$dbltool" open SHOP.ZST >/dev/null

same_as_golden() {  # NAME: the run's dumped screen against golden/fullform_NAME.txt
  local want="$golden/fullform_$1.txt"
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

# Opened over Иванов: his values as soon as the program rests.
cat > open.keys <<'KEYS'
key Ctrl+F7
wait screen contains Полная информация
KEYS
{
  echo "wait idle"
  cat open.keys
  echo "wait idle"
  echo "expect row 2 contains Иванов"
  echo "expect row 3 contains 10"
  echo "dump"
} > open.txt
run open SHOP.ZST PEOPLE /RECORDS
same_as_golden open

# The record browser's cursor moves to Петров (a click brings its window to the front); the
# form, brought back, shows him.
cat > follow.txt <<'S'
wait idle
key Ctrl+F7
wait screen contains Полная информация
wait idle
mouse click 5 6
wait idle
key Down
wait idle
mouse click 60 3
wait idle
expect row 2 contains Петров
expect row 3 contains 20
S
run follow SHOP.ZST PEOPLE /RECORDS

# A desktop saved with the form open over Петров; the next run opens no table itself and shows
# the form again over the same record, with its values, and it still follows.
cat > first.txt <<'S'
wait idle
key Down
wait idle
key Ctrl+F7
wait screen contains Полная информация
wait idle
expect row 2 contains Петров
S
run first SHOP.ZST PEOPLE /RECORDS /DESKTOP:shop.dsk
[ -s shop.dsk ] || fail "no desktop saved"
cat > second.txt <<'S'
wait idle
expect row 2 contains Петров
dump
mouse click 5 6
wait idle
key Down
wait idle
mouse click 60 3
wait idle
expect row 2 contains Сидоров
expect row 3 contains 30
S
run second SHOP.ZST PEOPLE /DESKTOP:shop.dsk
same_as_golden second

if [ "$mode" != terminal ]; then exit 0; fi

# --- The opening on a terminal ----------------------------------------------------------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$brwtool SHOP.ZST PEOPLE /RECORDS /CONSOLE:TERM"
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
wait_pane "Иванов"
tm send-keys -t t C-F7
wait_pane "Полная информация"
wait_pane "Иванов"
sleep 0.5
tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
sed 's/ *$//' open/screen.txt > dump.txt
diff pane.txt dump.txt || fail "the terminal shows other than the headless dump"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
exit 0
