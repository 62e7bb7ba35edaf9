#!/usr/bin/env bash
# Incremental search in brwtool over a small table that dbltool makes: typing in the surname
# column narrows the rows once the typing rests, Backspace widens them again, "|" searches
# either text; headless under a script against a golden screen, and with "terminal" the same
# keys in a real terminal (tmux) showing the screen of the headless run.
# Usage: brwtool_incsearch_test.sh <brwtool> <dbltool> <golden screen> [terminal]
set -euo pipefail
brwtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
golden="$(realpath "$3")"
mode="${4:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_brwinc

cat > people.spec <<'SPEC'
database title=Люди
field Код 13
field Фамилия 1 size=20
field Город 1 size=12
table PEOPLE title=Люди mode=7
use Код flags=0xF000
use Фамилия flags=0x3000
use Город flags=0x1000
SPEC
"$dbltool" zst-create PEOPLE.ZST people.spec >/dev/null
{
  echo "create PEOPLE"
  i=0
  for who in "Иванов Тула" "Петров Орёл" "Сидоров Омск" "Козлов Тверь" "Орлов Курск" "Ивлев Псков"; do
    i=$((i + 1))
    set -- $who
    echo "add PEOPLE Код=$i Фамилия=$1 Город=$2"
  done
  echo quit
} | "$dbltool" open PEOPLE.ZST >/dev/null

# Right puts the column cursor on the surnames; "Ив" leaves two rows, "Ивл" one, Backspace
# two again, "|Ор" three; Enter closes the input and keeps the rows.
cat > keys.txt <<'KEYS'
key Right
text Ив
wait screen contains 1:2
text л
wait screen contains 1:1
key Backspace
wait screen contains 1:2
text |Ор
wait screen contains 1:3
key Enter
wait idle
KEYS
{
  echo "wait idle"
  echo "expect row 23 contains 1:6"
  cat keys.txt
  echo "expect row 3 contains Орлов"
  echo "dump"
} > script.txt
mkdir dump
"$brwtool" PEOPLE.ZST PEOPLE /INCSEARCH /SCRIPT:script.txt /DUMP:dump || fail "the script run failed"
sed 's/ *$//' dump/screen.txt > dump.txt
[ -n "${VT_WRITE_GOLDEN:-}" ] && cp dump.txt "$golden"
diff dump.txt "$golden" || fail "the screen differs from the golden one"

[ "$mode" != terminal ] && exit 0

# --- The same keys on a terminal ------------------------------------------------------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$brwtool PEOPLE.ZST PEOPLE /INCSEARCH /CONSOLE:TERM"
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
        Right) tm send-keys -t t Right ;;
        Enter) tm send-keys -t t Enter ;;
        Backspace) tm send-keys -t t BSpace ;;
      esac ;;
    text) tm send-keys -t t -l "$arg" ;;
    wait) [ "$arg" = screen ] && wait_pane "$(sed 's/.*contains //' <<<"$verb $arg $rest")" ;;
  esac
  sleep 0.2
done < keys.txt
sleep 1
tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
diff pane.txt dump.txt || fail "the terminal shows other than the headless dump"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
exit 0
