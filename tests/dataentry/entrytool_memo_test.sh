#!/usr/bin/env bash
# entrytool over a table whose records have memo texts in a second table: Shift+F8 on a record
# opens its memo window (the window the program gives for the record's text), the typed text is
# saved with F2 and becomes a memo record linked to the browser's record; the window closed, a
# second record's memo is typed the same way; the first record's text kept as binary data is
# typed in its window and saved on "Текст был изменен. Записать?" when the window closes. The
# memo table's keys and the binary data are checked with dbltool, the memos by a second run
# that shows each.
# With "terminal", the first memo is typed and saved the same way on a real terminal (tmux);
# then the first record's binary-data text is typed and closed twice: Yes to the question stores
# it, No leaves the stored bytes unchanged.
# Usage: entrytool_memo_test.sh <entrytool> <dbltool> [terminal]
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
mode="${3:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_entrymemo

cat > memo.spec <<'SPEC'
database title=Заметки
field Код 13
field Имя 1 size=20
field Текст 5 size=60
field Нач.Данных 13
field Размер 13
field СохрРазмер 13
field CRCресурса 13
table CHIEF title=Главные mode=7 flags=7
use Код flags=0xE003
use Имя flags=0x0003
table NOTES title=Заметки mode=7 flags=7
use Код flags=0x2003
use Текст flags=0x4003
table TXT title=Тексты mode=7 flags=7
use Код flags=0x2003
use Нач.Данных flags=0x0003 alias=TextId
use Размер
use СохрРазмер
use CRCресурса
SPEC
"$dbltool" zst-create MEMO.ZST memo.spec >/dev/null
printf 'create CHIEF\ncreate NOTES\ncreate TXT\nadd CHIEF Код=1 Имя=Первый\nadd CHIEF Код=2 Имя=Второй\nquit\n' |
  "$dbltool" open MEMO.ZST >/dev/null
# The memo records' keys (the text itself is read back by a second run).
notes() { printf 'list NOTES Код\nquit\n' | "$dbltool" open MEMO.ZST | grep -v '^opened$\|^end$' || true; }

if [ "$mode" != terminal ]; then
  cat > memo.txt <<'S'
wait idle
key Shift+F8
wait screen contains Список текстовых полей
key Enter
wait screen contains Текст
text заметка первого
key F2
wait idle
mouse click 3 1
wait idle
key Down
wait idle
key Shift+F8
wait screen contains Список текстовых полей
key Enter
wait screen contains Текст
text о втором
key F2
wait idle
mouse click 3 1
wait idle
key Up
wait idle
key Shift+F8
wait screen contains Список текстовых полей
key Down
key Enter
wait screen contains Редактирование: Тексты
text текст первого
mouse click 3 7
wait screen contains Текст был изменен. Записать?
key Enter
wait idle
S
  mkdir -p memo
  "$entrytool" MEMO.ZST CHIEF /USER:7 /SCRIPT:memo.txt /DUMP:memo > memo.out 2>&1 || { cat memo.out; fail "the memo run failed"; }
  listing="$(notes)"
  [ "$(printf '%s\n' "$listing" | grep -c 'Код=')" = 2 ] || fail "not two memos: $listing"
  grep -q 'Код=1' <<<"$listing" && grep -q 'Код=2' <<<"$listing" || fail "the memos are not linked to both records: $listing"
  # The text kept as binary data was saved on the question of its window's closing.
  printf 'bin-get TXT 1 text.out\nquit\n' | "$dbltool" open MEMO.ZST >/dev/null
  [ "$(iconv -f CP866 -t UTF-8 text.out)" = "текст первого" ] || fail "the binary-data text was not saved: $(cat text.out)"
  # A second run shows each record's memo as it was saved.
  cat > again.txt <<'S'
wait idle
key Shift+F8
wait screen contains Список текстовых полей
key Enter
wait screen contains заметка первого
mouse click 3 1
wait idle
key Down
wait idle
key Shift+F8
wait screen contains Список текстовых полей
key Enter
wait screen contains о втором
S
  mkdir -p again
  "$entrytool" MEMO.ZST CHIEF /USER:7 /SCRIPT:again.txt /DUMP:again > again.out 2>&1 || { cat again.out; fail "the memos were not read back"; }
  echo "entrytool memo: ok"
  exit 0
fi

# --- On a terminal -----------------------------------------------------------------------------
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$entrytool MEMO.ZST CHIEF /USER:7 /CONSOLE:TERM"
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
wait_pane "Первый"
tm send-keys -t t S-F8
wait_pane "Список текстовых полей"
tm send-keys -t t Enter
wait_pane "═ Текст ═"
tm send-keys -t t -l "заметка"
tm send-keys -t t F2
sleep 1
# click X Y: the left button pressed and let go at column X, row Y (from 0), as the terminal
# reports it (SGR, from 1).
click() {
  tm send-keys -t t -l $'\e[<0;'"$(($1 + 1));$(($2 + 1))M"
  tm send-keys -t t -l $'\e[<0;'"$(($1 + 1));$(($2 + 1))m"
}
wait_gone() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" || return 0
    sleep 0.1
  done
  fail "the pane kept showing: $1"
}
# The memo window closed by its close mark; the record's text kept as binary data opened,
# typed and closed: the question's Yes stores it.
click 3 1
wait_gone "═ Текст ═"
open_text() {
  tm send-keys -t t S-F8
  wait_pane "Список текстовых полей"
  tm send-keys -t t Down Enter
  wait_pane "Редактирование: Тексты"
}
open_text
tm send-keys -t t -l "сохранён"
click 3 7
wait_pane "Текст был изменен. Записать?"
tm send-keys -t t Enter
wait_gone "Редактирование: Тексты"
# Opened again it shows the stored text; a change answered No leaves the stored bytes as they
# were.
open_text
wait_pane "сохранён"
tm send-keys -t t -l "лишнее "
click 3 7
wait_pane "Текст был изменен. Записать?"
tm send-keys -t t Tab Enter
wait_gone "Редактирование: Тексты"
sleep 0.5
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
notes | grep -q 'Код=1' || fail "the memo was not saved: $(notes)"
printf 'bin-get TXT 1 text.out\nquit\n' | "$dbltool" open MEMO.ZST >/dev/null
printf 'сохранён' | iconv -f UTF-8 -t CP866 > text.expected
cmp text.out text.expected || fail "the binary-data text is not what Yes stored: $(xxd text.out)"
echo "entrytool memo terminal: ok"
