#!/usr/bin/env bash
# brwtool's saved selections over 10,000 persons that dbltool makes: one run saves the window's
# selection under a comment (Ctrl+S S), three persons are added, the next run restores it
# (Ctrl+S L, the saved selection chosen in its window) and shows the 10,000 again. With
# "terminal" the same keys run in a real terminal (tmux) against the same screens.
# Usage: brwtool_savesel_test.sh <brwtool> <dbltool> [terminal]
# With VT_UPDATE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/work_folder.sh"
golden="$(cd "$(dirname "$0")" && pwd)/golden"
brwtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
mode="${3:-script}"
work="$(mktemp -d /tmp/vt_brwsave_XXXXXX)"
sock="vt_brwsave_$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() {
  if [ "$mode" = terminal ]; then tm kill-server 2>/dev/null || true; fi
  [ -n "${VT_KEEP:-}" ] || remove_work_folder "$work"
}
trap cleanup EXIT
cd "$work"
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; [ "$mode" = terminal ] && tm capture-pane -p -t t 2>/dev/null; exit 1; }

cat > shop.spec <<'SPEC'
database title=Магазин
field Код 13
field Фамилия 1 size=20
table PEOPLE title=Люди mode=7
use Код flags=0xF004
use Фамилия flags=0x3004
SPEC
"$dbltool" zst-create SHOP.ZST shop.spec >/dev/null
# The even codes 2..20000: 10,000 persons.
printf 'create PEOPLE\nbatch-add PEOPLE 20000 --skip-odd\nquit\n' | "$dbltool" open SHOP.ZST >/dev/null

same_as_golden() {  # NAME: the run's dumped screen against golden/savesel_NAME.txt
  local want="$golden/savesel_$1.txt"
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

cat > save.txt <<'S'
wait idle
key Ctrl+S
key s
wait screen contains Комментарий к выборке
text десять тысяч
key Enter
wait idle
S
run save SHOP.ZST PEOPLE /RECORDS /SAVESEL
[ -f SAVESEL/saveslct.ZST ] || fail "no store"
ls SAVESEL | grep -qE '^\$[0-9]{7}\.ZNB$' || fail "no key table: $(ls SAVESEL)"

printf 'add PEOPLE Код=1 Фамилия=Первый\nadd PEOPLE Код=3 Фамилия=Третий\nadd PEOPLE Код=5 Фамилия=Пятый\nquit\n' |
  "$dbltool" open SHOP.ZST >/dev/null

cat > restore.txt <<'S'
wait idle
expect screen contains 10003
key Ctrl+S
key l
wait screen contains Выберите выборку для восстановления
expect screen contains десять тысяч
dump
key Enter
wait idle
expect screen contains 10000
S
run restore SHOP.ZST PEOPLE /RECORDS /SAVESEL
same_as_golden restore

if [ "$mode" = terminal ]; then
  command -v tmux >/dev/null || fail "no tmux"
  tm new-session -d -s t -x 80 -y 25 "$brwtool SHOP.ZST PEOPLE /RECORDS /SAVESEL /CONSOLE:TERM; sleep 30"
  waitfor() {
    for _ in $(seq 1 200); do
      tm capture-pane -p -t t | grep -qF "$1" && return 0
      sleep 0.1
    done
    fail "the terminal never showed: $1"
  }
  waitfor "10003"
  tm send-keys -t t C-s l
  waitfor "Выберите выборку для восстановления"
  tm send-keys -t t Enter
  waitfor "10000"
  tm send-keys -t t M-x
  # The program has ended when its pane runs the shell's sleep.
  for _ in $(seq 1 100); do
    [ "$(tm display -p -t t '#{pane_current_command}')" = sleep ] && break
    sleep 0.1
  done
fi
echo "saved selections: OK"
