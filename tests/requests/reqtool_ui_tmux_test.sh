#!/usr/bin/env bash
# The pickers and dialogs of `reqtool ui` in a real terminal (tmux): each screen painted there
# equals the headless dump of the same scenario, and the choice made with keys is printed.
# Usage: reqtool_ui_tmux_test.sh <reqtool> <dbltool> <source dir>
set -euo pipefail
reqtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
src="$(realpath "$3")"
mode=terminal
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_requi
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"

"$dbltool" zst-create MORVINA.ZST "$src/tests/requests/morvina.spec" >/dev/null
# The request editor counts the persons its request keeps.
printf 'create PERS\nadd PERS КодЛица=1 Фамилия=Иванов КодОтдела=10\nquit\n' | "$dbltool" open MORVINA.ZST >/dev/null

# "same_then_choose SHOW KEYS WANT": the pane, once settled, equals the headless dump; the keys
# then choose and WANT is printed.
same_then_choose() {
  local show="$1" keys="$2" want="$3"
  sleep 0.3
  tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
  sed 's/ *$//' dump/screen.txt > dump.txt
  diff pane.txt dump.txt || fail "$show: the terminal shows other than the headless dump"
  # shellcheck disable=SC2086
  tm send-keys -t t $keys
  for _ in $(seq 1 600); do
    [ -s out.txt ] && break
    sleep 0.1
  done
  grep -qF -- "$want" out.txt || fail "$show: printed $(cat out.txt), not $want"
  tm kill-session -t t 2>/dev/null || true
}

# show, a text the screen shows once it is up, the keys that choose, the choice printed, and
# more options of the run
scenario() {
  local show="$1" ready="$2" keys="$3" want="$4" more="${5:-}"
  rm -rf dump out.txt
  mkdir dump
  printf 'wait screen contains %s\ndump\nkey Esc\n' "$ready" > s.txt
  # shellcheck disable=SC2086
  "$reqtool" ui MORVINA.ZST "/SHOW:$show" $more /SCRIPT:s.txt /DUMP:dump >/dev/null || fail "$show: the headless run failed"
  tm new-session -d -s t -x 80 -y 25 "$reqtool ui MORVINA.ZST /SHOW:$show $more /CONSOLE:TERM /OUT:out.txt; sleep 30"
  wait_pane "$ready"
  same_then_choose "$show" "$keys" "$want"
}

# A dialog opened from another: the first one's text, the key that opens the second (its
# script name and its tmux name), then as above; both are cancelled after the comparison.
nested() {
  local show="$1" first="$2" open_key="$3" open_tmux="$4" ready="$5" keys="$6" want="$7" more="${8:-}"
  rm -rf dump out.txt
  mkdir dump
  printf 'wait screen contains %s\nkey %s\nwait screen contains %s\ndump\nkey Esc\nkey Esc\n' \
    "$first" "$open_key" "$ready" > s.txt
  # shellcheck disable=SC2086
  "$reqtool" ui MORVINA.ZST "/SHOW:$show" $more /SCRIPT:s.txt /DUMP:dump >/dev/null || fail "$show: the headless run failed"
  tm new-session -d -s t -x 80 -y 25 "$reqtool ui MORVINA.ZST /SHOW:$show $more /CONSOLE:TERM /OUT:out.txt; sleep 30"
  wait_pane "$first"
  tm send-keys -t t "$open_tmux"
  wait_pane "$ready"
  same_then_choose "$show" "$keys" "$want"
}

scenario table "Команды принтеров" "Down Down Enter" "DEPT"
scenario field "КодОтдела" "Down Down + Down Down + Down Down Enter" "PERS.КодОтдела -> DEPT(КодОтдела).Название"
scenario param "Новый параметр" "Enter" "ДАТА тип 4 длина 2"
scenario relative "Относительная граница" "Escape" "отказ"
scenario kind "суток" "Tab Tab Tab 2 Enter" "на 2 месяца" "/KIND:record /ITEM:8"
scenario kind "Список полей" "Escape" "без изменений" "/KIND:grproj /TABLE:PERS /ITEM:4"
scenario kind "меньше на" "5 Enter" "на значение 5" "/KIND:record /TABLE:DEPT /ITEM:9"
nested kind "Список полей" Ins IC "Выбор полей подсхемы" "Escape Escape" "без изменений" "/KIND:grproj /TABLE:PERS /ITEM:4"
scenario inspector "выбрать записи" "Escape" "отказ"
nested inspector "выбрать записи" Ins IC "Добавить новое условие" "Escape Escape" "отказ"

# The terminal's bytes of a script's key name (the keys the scripts use).
key_hex() {
  case "$1" in
    Enter) echo 0d ;;
    Tab) echo 09 ;;
    Space) echo 20 ;;
    Up) echo 1b 5b 41 ;;
    Down) echo 1b 5b 42 ;;
    Home) echo 1b 5b 48 ;;
    Ins) echo 1b 5b 32 7e ;;
    Del) echo 1b 5b 33 7e ;;
    Ctrl+Right) echo 1b 5b 31 3b 35 43 ;;
    Ctrl+Left) echo 1b 5b 31 3b 35 44 ;;
    Ctrl+PgUp) echo 1b 5b 35 3b 35 7e ;;
    Ctrl+PgDn) echo 1b 5b 36 3b 35 7e ;;
    *) fail "no terminal bytes for the key $1" ;;
  esac
}

# A script of the request editor played in the terminal: its keys and texts sent, its waits
# made on the pane, and at its "dump" the pane compared with the headless run's dump.
replay() {
  local script="$1" want="$2"
  rm -rf dump out.txt MORVINA.REQ
  mkdir dump
  "$reqtool" ui MORVINA.ZST /SHOW:inspector "/SCRIPT:$script" /DUMP:dump >/dev/null || fail "$script: the headless run failed"
  rm -f MORVINA.REQ
  tm new-session -d -s t -x 80 -y 25 "$reqtool ui MORVINA.ZST /SHOW:inspector /CONSOLE:TERM /OUT:out.txt; sleep 30"
  local line
  while IFS= read -r line; do
    case "$line" in
      "wait screen contains "*) wait_pane "${line#wait screen contains }" ;;
      "wait idle") sleep 0.5 ;;
      "wait file "*)
        for _ in $(seq 1 600); do
          [ -e "${line#wait file }" ] && break
          sleep 0.1
        done
        [ -e "${line#wait file }" ] || fail "$script: no file ${line#wait file }" ;;
      "key "*)
        # shellcheck disable=SC2046
        tm send-keys -t t -H $(key_hex "${line#key }") ;;
      "text "*) tm send-keys -t t -l "${line#text }" ;;
      dump)
        sleep 0.5
        tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
        sed 's/ *$//' dump/screen.txt > dump.txt
        diff pane.txt dump.txt || fail "$script: the terminal shows other than the headless dump" ;;
      *) fail "$script: no terminal form for: $line" ;;
    esac
  done < "$script"
  for _ in $(seq 1 600); do
    grep -qF -- "$want" out.txt 2>/dev/null && break
    sleep 0.1
  done
  grep -qF -- "$want" out.txt || fail "$script: printed $(cat out.txt 2>/dev/null), not $want"
  tm kill-session -t t 2>/dev/null || true
}

# A request of three levels built through every kind of element, stored, cut and loaded back.
printf 'create DEPT\ncreate PCMDS\nadd DEPT КодОтдела=10 Название=Склад\nadd DEPT КодОтдела=20 Название=Бухгалтерия\nadd PCMDS Код=1 Спецсимвол=1 КодЛица=1\nquit\n' |
  "$dbltool" open MORVINA.ZST >/dev/null
replay "$src/tests/requests/inspector_three_levels.txt" "2.1.1  поле Название совпадает (без уч. рег.) 'Ск*'"
echo PASS
