#!/usr/bin/env bash
# brwtool over a small table that dbltool makes: headless under a script (the rows, the
# position indicator, search and going to a line through the stored dialogs), a record that
# another station adds showing after the refresh period, and, with "terminal", the same keys
# in a real terminal (tmux) showing the screen of the headless run.
# Usage: brwtool_test.sh <brwtool> <dbltool> [terminal]
set -euo pipefail
brwtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
mode="${3:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_brwtool

# A record another station adds shows in the window after the refresh period.
added_record() {
  printf 'wait idle\nmark shown.go\nwait screen contains Новиков\nexpect row 23 contains 1:6\n' \
    > added.txt
  "$brwtool" PEOPLE.ZST PEOPLE /SCRIPT:added.txt /REFRESH:1 > added.out 2>&1 &
  local viewer=$!
  for _ in $(seq 1 600); do [ -e shown.go ] && break; sleep 0.1; done
  [ -e shown.go ] || fail "the window never showed"
  printf 'add PEOPLE Код=6 Фамилия=Новиков Город=Псков\nquit\n' |
    "$dbltool" open PEOPLE.ZST --station ST2 > adder.out 2>&1 ||
    { cat adder.out; fail "no record added"; }
  wait "$viewer" || { cat added.out; fail "the added record never showed"; }
}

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
  for who in "Иванов Тула" "Петров Орёл" "Сидоров Омск" "Козлов Тверь" "Орлов Курск"; do
    i=$((i + 1))
    set -- $who
    echo "add PEOPLE Код=$i Фамилия=$1 Город=$2"
  done
  echo quit
} | "$dbltool" open PEOPLE.ZST >/dev/null

# The keys of both runs: down three times, a search forwards from there that finds the fifth
# line, line 2 by its number, then down once, and Del takes that third row out of the window
# (the record stays in the table).
cat > keys.txt <<'KEYS'
key Down
key Down
key Down
key Ctrl+Q
key f
text Орл
key Enter
wait idle
expect row 23 contains 5:5
key Ctrl+Q
key g
text 2
key Enter
wait idle
expect row 23 contains 2:5
key Down
wait idle
expect row 23 contains 3:5
key Del
wait idle
expect row 23 contains 3:4
expect row 4 contains Козлов
KEYS
{
  echo "wait idle"
  echo "expect row 2 contains Иванов"
  echo "expect row 6 contains Орлов"
  cat keys.txt
  echo "dump"
} > script.txt
mkdir dump
"$brwtool" PEOPLE.ZST PEOPLE /SCRIPT:script.txt /DUMP:dump || fail "the script run failed"
grep -qF "Козлов" dump/screen.txt || fail "no fourth record in the dump"
grep -qF "Сидоров" dump/screen.txt && fail "the row taken out is still shown"
printf 'list PEOPLE\nquit\n' | "$dbltool" open PEOPLE.ZST > listed.txt
grep -qF "Сидоров" listed.txt || fail "the record of the row taken out left the table"

if [ "$mode" != terminal ]; then
  added_record
  exit 0
fi

# --- The same keys on a terminal ------------------------------------------------------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$brwtool PEOPLE.ZST PEOPLE /CONSOLE:TERM"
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
        Down) tm send-keys -t t Down ;;
        Enter) tm send-keys -t t Enter ;;
        Ctrl+Q) tm send-keys -t t C-q ;;
        Del) tm send-keys -t t DC ;;
        *) tm send-keys -t t -l "$arg" ;;
      esac ;;
    text) tm send-keys -t t -l "$arg" ;;
    expect) wait_pane "$(sed 's/.*contains //' <<<"$verb $arg $rest")" ;;
  esac
  sleep 0.2
done < keys.txt
wait_pane "3:4"
tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
sed 's/ *$//' dump/screen.txt > dump.txt
diff pane.txt dump.txt || fail "the terminal shows other than the headless dump"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
added_record
exit 0
