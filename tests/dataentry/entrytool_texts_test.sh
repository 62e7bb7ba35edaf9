#!/usr/bin/env bash
# entrytool with a text file shown over the table: the viewer shows it with the print markup
# filtered out, Ctrl+A shows it raw, Ctrl+W makes the window the file's editor, a typed change
# is saved on the way back to viewing and the viewer shows it; headless under a script against
# golden screens. With "terminal", the same road in a real terminal (tmux).
# Usage: entrytool_texts_test.sh <entrytool> <dbltool> <golden folder> [terminal]
# With VT_WRITE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
golden="$(realpath "$3")"
mode="${4:-script}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_texts

cat > cards.spec <<'SPEC'
database title=Картотека
field Код 13
field Имя 1 size=20
table CARDS title=Карточки mode=7 flags=7
use Код flags=0xE003
use Имя flags=0x2003
SPEC
"$dbltool" zst-create CARDS.ZST cards.spec >/dev/null
printf 'create CARDS\nadd CARDS Код=1 Имя=Альфа\nquit\n' | "$dbltool" open CARDS.ZST >/dev/null
printf '#65#66 #FFD#Total\r\nsecond line\r\n' > report.txt

# The window's rows above the status line; the folder of the run is the same in every golden
# screen.
rows() { sed 's/ *$//' "$1" | sed "s|$work|WORK|g; s|${work//\//\\\\}|WORK|g" | sed '25,$d'; }
check_golden() {
  rows "$1" > "$2.now"
  if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$2.now" "$golden/$2"; fi
  diff "$2.now" "$golden/$2" || fail "the screen of $2 differs from the golden one"
}
run() {
  local name="$1"
  shift
  mkdir -p "$name"
  "$entrytool" CARDS.ZST CARDS /SCRIPT:"$name.txt" /DUMP:"$name" "$@" > "$name.out" 2>&1 ||
    { cat "$name.out"; fail "the run $name failed"; }
}

cat > filtered.txt <<'S'
wait idle
wait screen contains AB Total
wait idle
dump
S
run filtered /TEXT:report.txt
check_golden filtered/screen.txt text_filtered.txt

cat > raw.txt <<'S'
wait idle
wait screen contains AB Total
key Ctrl+A
wait screen contains #65#66 #FFD#Total
expect screen contains second line
S
run raw /TEXT:report.txt

cat > edit.txt <<'S'
wait idle
wait screen contains AB Total
key Ctrl+W
wait screen contains 1:1
wait idle
dump
text New
key Ctrl+W
wait screen contains Записать?
key Enter
wait screen contains NewAB Total
S
run edit /TEXT:report.txt
check_golden edit/screen.txt text_editor.txt
[ "$(head -c 9 report.txt)" = "New#65#66" ] || fail "the edit was not saved: $(head -c 40 report.txt)"

# A file the user may not write: the save on the way back to viewing is refused with access
# denied, the editor keeps the change, and leaving it unsaved shows the file as it was.
printf '#65#66 #FFD#Total\r\nsecond line\r\n' > locked.txt
cp locked.txt locked.before
chmod 0444 locked.txt
cat > lockedrun.txt <<'S'
wait idle
wait screen contains AB Total
key Ctrl+W
wait screen contains 1:1
text New
key Ctrl+W
wait screen contains Записать?
key Enter
wait screen contains Отказано
key Enter
wait screen contains New#65#66
key Ctrl+W
wait screen contains Записать?
text н
wait screen contains AB Total
S
run lockedrun /TEXT:locked.txt
cmp -s locked.txt locked.before || fail "the read-only file was written: $(head -c 40 locked.txt)"
[ "$(stat -c %a locked.txt)" = 444 ] || fail "the read-only file's mode changed: $(stat -c %a locked.txt)"

# A file of more lines than the editor numbers: editing is refused with the message of a file
# too large, the viewer stays, and the file is as it was.
{ printf 'first line\n'; head -c 32767 /dev/zero | tr '\0' '\n'; printf 'end\n'; } > lines.txt
cp lines.txt lines.before
cat > linesrun.txt <<'S'
wait idle
wait screen contains first line
key Ctrl+W
wait screen contains Редактирование
key Enter
wait idle
expect screen contains first line
S
run linesrun /TEXT:lines.txt
cmp -s lines.txt lines.before || fail "the file of many lines was changed"
echo "entrytool texts: ok"

[ "$mode" != terminal ] && exit 0

# --- The same road on a terminal ----------------------------------------------------------------
printf '#65#66 #FFD#Total\r\nsecond line\r\n' > report.txt
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$entrytool CARDS.ZST CARDS /CONSOLE:TERM /TEXT:report.txt"
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
wait_pane "AB Total"
tm send-keys -t t C-a
wait_pane "#65#66 #FFD#Total"
tm send-keys -t t C-a
wait_pane "AB Total"
tm send-keys -t t C-w
wait_pane "1:1"
tm send-keys -t t -l "Tm"
tm send-keys -t t C-w
wait_pane "Записать?"
tm send-keys -t t Enter
wait_pane "TmAB Total"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
[ "$(head -c 8 report.txt)" = "Tm#65#66" ] || fail "the terminal's edit was not saved: $(head -c 40 report.txt)"
echo "entrytool texts terminal: ok"
