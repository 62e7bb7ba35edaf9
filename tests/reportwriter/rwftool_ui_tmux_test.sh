#!/usr/bin/env bash
# rwftool ui in a real terminal (tmux): each window painted there equals its headless dump,
# the character table types its character into the line, and a node branch deleted with keys
# leaves the saved form without it.
# Usage: rwftool_ui_tmux_test.sh <rwftool> <dbltool> <source dir>
set -euo pipefail
rwftool="$(realpath "$1")"
dbltool="$(realpath "$2")"
src="$(realpath "$3")"
mode=terminal
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_rwfui
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
wait_out() {
  for _ in $(seq 1 600); do
    [ -s out.txt ] && return 0
    sleep 0.1
  done
  fail "nothing was printed"
}

"$dbltool" zst-create MORVINA.ZST "$src/tests/requests/morvina.spec" >/dev/null
cp "$src/tests/reportwriter/golden/fixture.rwf" F.RWF

# options, a text the window shows once it is up, the keys (tmux names) that end it, the
# printed text wanted
scenario() {
  local opts="$1" ready="$2" keys="$3" want="$4"
  rm -rf dump out.txt
  mkdir dump
  printf 'wait screen contains %s\ndump\nkey Esc\n' "$ready" > s.txt
  # shellcheck disable=SC2086
  "$rwftool" ui $opts /SCRIPT:s.txt /DUMP:dump >/dev/null || fail "$opts: the headless run failed"
  tm new-session -d -s t -x 80 -y 25 "$rwftool ui $opts /CONSOLE:TERM /OUT:out.txt; sleep 30"
  wait_pane "$ready"
  sleep 0.3
  tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
  sed 's/ *$//' dump/screen.txt > dump.txt
  diff pane.txt dump.txt || fail "$opts: the terminal shows other than the headless dump"
  # shellcheck disable=SC2086
  tm send-keys -t t $keys
  wait_out
  grep -qF -- "$want" out.txt || fail "$opts: printed $(cat out.txt), not $want"
  tm kill-session -t t 2>/dev/null || true
}

scenario "/SHOW:functions" "Список доступных функций Python" "Down Enter" "+|сложение|+ -> +"
scenario "/SHOW:outline /DB:MORVINA.ZST /FORM:F.RWF" "Узлы и поля отчета" "Escape" "База данных"
scenario "/SHOW:line /DB:MORVINA.ZST /FORM:F.RWF /LINE:2" "Оформление строки" "Escape" "отказ"
scenario "/SHOW:font /DB:MORVINA.ZST /FORM:F.RWF /LINE:2 /FIELD:1" "Изменить шрифт" "Escape" "отказ"
scenario "/SHOW:position /DB:MORVINA.ZST /FORM:F.RWF /LINE:2 /FIELD:1" "Вид позиционирования" "Escape" "отказ"
scenario "/SHOW:field /DB:MORVINA.ZST /FORM:F.RWF /LINE:2 /FIELD:1" "Параметры поля" "Escape" "отказ"

# The character table below its line, compared as painted (codes below 32 included), and "A"
# typed through it.
rm -rf dump out.txt
mkdir dump
printf 'wait idle\nkey Ctrl+K\nwait screen contains Код символа\ndump\nkey Esc\nwait idle\nkey Esc\n' > s.txt
"$rwftool" ui /SHOW:chars /SCRIPT:s.txt /DUMP:dump >/dev/null || fail "chars: the headless run failed"
tm new-session -d -s t -x 80 -y 25 "$rwftool ui /SHOW:chars /CONSOLE:TERM /OUT:out.txt; sleep 30"
wait_pane "Строка"
tm send-keys -t t C-k
wait_pane "Код символа"
sleep 0.3
tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
sed 's/ *$//' dump/screen.txt > dump.txt
diff pane.txt dump.txt || fail "chars: the terminal shows other than the headless dump"
tm send-keys -t t A Enter
sleep 0.5
tm send-keys -t t Escape
wait_out
grep -qx "коды: 65" out.txt || fail "chars: printed $(cat out.txt)"
tm kill-session -t t 2>/dev/null || true

# The branch under "Отделы" deleted and accepted with keys.
rm -f out.txt
tm new-session -d -s t -x 80 -y 25 "$rwftool ui /SHOW:nodes /DB:MORVINA.ZST /FORM:F.RWF /CONSOLE:TERM /OUT:out.txt; sleep 30"
wait_pane "Узлы отчета"
tm send-keys -t t Down Down C-Delete
wait_pane "Вы хотите удалить узел"
tm send-keys -t t Enter
sleep 0.5
tm send-keys -t t Enter
wait_out
grep -qx "принят" out.txt || fail "nodes: printed $(cat out.txt)"
out=$("$rwftool" --db MORVINA.ZST dump F.RWF 2>&1) || fail "dump: $out"
grep -qF "nodes=2" <<< "$out" || fail "the branch stayed: $out"
echo "rwftool ui in tmux: all passed"
