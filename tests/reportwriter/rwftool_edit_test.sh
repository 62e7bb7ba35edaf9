#!/usr/bin/env bash
# rwftool edit over MORVINA's description, headless under scripts: a new file built with keys
# and saved with F2 (its dump golden, read back the same), a form whose nested form is missing
# refused with the file's bytes kept, a file another process holds offered for viewing, and
# Start running the form over rows into the viewer (the screen golden); with "terminal", the
# same keys in a real terminal (tmux) show the screens of the headless runs.
# Usage: rwftool_edit_test.sh RWFTOOL DBLTOOL SOURCE_DIR [terminal]  (VT_UPDATE_GOLDEN=1 writes)
set -euo pipefail
rwftool="$(realpath "$1")"
dbltool="$(realpath "$2")"
src="$(realpath "$3")"
mode="${4:-script}"
golden="$src/tests/reportwriter/golden"
source "$src/tests/support/screen_test.sh"
screen_test_begin vt_rwfedit

"$dbltool" zst-create MORVINA.ZST "$src/tests/requests/morvina.spec" > make.out 2>&1 || { cat make.out; fail "dbltool"; }
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"

# check NAME FILE: FILE is the golden NAME (written anew with VT_UPDATE_GOLDEN=1).
check() {
  if [ "${VT_UPDATE_GOLDEN:-}" = 1 ]; then cp "$2" "$golden/$1"; fi
  diff -u "$golden/$1" "$2" || fail "$1 differs"
}
# run NAME OPTIONS...: rwftool edit under the script NAME.script, its dump in dump_NAME.
run() {
  local name=$1; shift
  rm -rf "dump_$name" && mkdir "dump_$name"
  "$rwftool" edit "$@" /SCRIPT:"$name.script" /DUMP:"dump_$name" > "$name.out" 2>&1 || fail "$name: $(cat "$name.out")"
}

# --- A new file: an empty, modified form. A node over "Лица" from the node editor, a line from
# the line dialog, then through the field dialog a database value (widened to 10), a text, a
# formula and a total managed by "Лица" in front of the line's empty field; F2 saves it under
# its name. The dump is golden and the file reads back the same. The steps are key names
# (the script's), "text:..." typed texts and "wait" for a rest; the terminal run sends the same.
pick() {  # the field type N of the dialog's type list
  steps+=(Down); for _ in $(seq 1 13); do steps+=(Up); done
  for ((i = 0; i < $1; i++)); do steps+=(Down); done
  steps+=(Enter wait)
}
steps=(wait Alt+F wait Ins wait Down Enter wait Enter wait Ins wait Enter wait Up Shift+F2 Ins wait)
pick 3; steps+=(Tab "text:Фамилия" Enter wait Left)
for _ in $(seq 1 9); do steps+=(Shift+Right); done
steps+=(Right Ins wait)
pick 5; steps+=(Tab "text:Надпись" Tab "text:Итого:" Enter wait Ins wait)
pick 9; steps+=(Tab "text:Расчёт" Tab "text:2*3" Enter wait Ins wait)
pick 6; steps+=(Tab "text:Всего" Tab Tab Tab Down wait Down Enter wait Enter wait F2 wait)
for s in "${steps[@]}"; do
  case $s in
    wait) echo 'wait idle' ;;
    text:*) echo "text ${s#text:}" ;;
    *) echo "key $s" ;;
  esac
done > new.script
printf 'dump\nkey Alt+X\nwait idle\n' >> new.script
run new NEW.RWF /DB:MORVINA.ZST
check edit_new_screen.txt dump_new/screen.txt
"$rwftool" --db MORVINA.ZST dump NEW.RWF > new_dump.txt 2>&1 || fail "dump: $(cat new_dump.txt)"
check edit_new_dump.txt new_dump.txt
"$rwftool" --db MORVINA.ZST roundtrip NEW.RWF AGAIN.RWF > /dev/null || fail "roundtrip"
"$rwftool" --db MORVINA.ZST dump AGAIN.RWF > again_dump.txt 2>&1
cmp new_dump.txt again_dump.txt || fail "the saved file reads back otherwise"

# --- The golden form names "SUB.RWF", which is missing: F2 shows the error and the file's
# bytes stay; Alt+X then asks, and "Нет" leaves the file as it was.
cp "$golden/fixture.rwf" F.RWF
cat > nested.script <<'SCRIPT'
wait idle
key Down
key Shift+F2
key Shift+Right
key F2
wait screen contains Ошибка при открытии вложенного отчета
dump
key Enter
wait idle
key Alt+X
wait screen contains Сохранить его?
key Tab
key Enter
wait idle
SCRIPT
run nested F.RWF /DB:MORVINA.ZST
check edit_nested_screen.txt dump_nested/screen.txt
cmp F.RWF "$golden/fixture.rwf" || fail "the refused save changed the file"

# --- A new form named in a folder that does not exist: F2 shows the file's open error and the
# editor goes on; Alt+X then asks, and "Нет" leaves nothing behind.
cat > nodir.script <<'SCRIPT'
wait idle
key Ins
wait idle
key Enter
wait idle
key F2
wait screen contains Ошибка открытия файла "NODIR/N.RWF".
key Enter
wait idle
key Alt+X
wait screen contains Сохранить его?
key Tab
key Enter
wait idle
SCRIPT
run nodir NODIR/N.RWF
[ ! -e NODIR ] || fail "a save into a missing folder made it"

# --- A second process holding the file for writing: the view-only question, Yes opens it
# read-only (no "Cохранить" in its menu). A form of one empty line names no table: both
# processes run without the database (one station may not open it twice).
printf 'wait idle\nkey Ins\nwait idle\nkey Enter\nwait idle\nkey F2\nwait idle\nkey Alt+X\nwait idle\n' > plain.script
"$rwftool" edit H.RWF /SCRIPT:plain.script > plain.out 2>&1 || fail "plain: $(cat plain.out)"
printf 'wait idle\nmark UP\nwait file GO\nkey Alt+X\nwait idle\n' > holder.script
"$rwftool" edit H.RWF /SCRIPT:holder.script > holder.out 2>&1 &
holder=$!
for _ in $(seq 1 600); do [ -e UP ] && break; sleep 0.1; done
[ -e UP ] || fail "the holder never came up"
cat > viewer.script <<'SCRIPT'
wait screen contains на просмотр?
key Enter
wait idle
key Alt+F10
wait idle
dump
key Esc
wait idle
key Alt+X
wait idle
SCRIPT
run viewer H.RWF
touch GO
wait "$holder" || fail "holder: $(cat holder.out)"
grep -qF "Печать ..." dump_viewer/screen.txt || fail "no local menu: $(cat dump_viewer/screen.txt)"
# The menu's "Cохранить" begins with a Latin C (the status line's with a Cyrillic one).
grep -qF "Cохранить" dump_viewer/screen.txt && fail "a read-only editor offers to save"

# --- Start: the form runs through the report-form event over the rows; the report's window.
cp "$golden/py_form.rwf" P.RWF
printf 'wait idle\nkey Ctrl+Ins\nwait screen contains Отделы и лица\ndump\nkey Alt+X\nwait idle\n' > start.script
run start P.RWF /DB:MORVINA.ZST /NODES:"$golden/run_nodes.json"
check edit_start_screen.txt dump_start/screen.txt
cmp P.RWF "$golden/py_form.rwf" || fail "starting an unchanged form wrote it"

[ "$mode" = terminal ] || { echo "rwftool edit: all passed"; exit 0; }

# --- The same in a real terminal ----------------------------------------------------------------
# pane_equals DUMP: the pane comes to show the headless run's screen.
pane_equals() {
  local dump=$1
  sed 's/ *$//' "$dump" > dump.txt
  for _ in $(seq 1 300); do
    tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
    cmp -s pane.txt dump.txt && return 0
    sleep 0.2
  done
  diff pane.txt dump.txt || fail "the terminal shows other than the headless dump $dump"
}
rm -f NEW.RWF
tm new-session -d -s t -x 80 -y 25 "$rwftool edit NEW.RWF /DB:MORVINA.ZST /CONSOLE:TERM"
for _ in $(seq 1 600); do tm capture-pane -p -t t 2>/dev/null | grep -qF "NEW.RWF" && break; sleep 0.1; done
for s in "${steps[@]}"; do
  case $s in
    wait) sleep 0.4 ;;
    text:*) tm send-keys -t t -l "${s#text:}" ;;
    Ins) tm send-keys -t t IC ;;
    Shift+F2) tm send-keys -t t S-F2 ;;
    Shift+Right) tm send-keys -t t S-Right ;;
    Alt+F) tm send-keys -t t M-f ;;
    *) tm send-keys -t t "$s" ;;
  esac
done
pane_equals dump_new/screen.txt
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
"$rwftool" --db MORVINA.ZST dump NEW.RWF > term_dump.txt 2>&1
cmp term_dump.txt new_dump.txt || fail "the terminal's saved form differs"

tm new-session -d -s t -x 80 -y 25 "$rwftool edit P.RWF /DB:MORVINA.ZST /NODES:$golden/run_nodes.json /CONSOLE:TERM"
for _ in $(seq 1 600); do tm capture-pane -p -t t 2>/dev/null | grep -qF "P.RWF" && break; sleep 0.1; done
tm send-keys -t t C-IC
pane_equals dump_start/screen.txt
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the editor"
echo "rwftool edit in tmux: all passed"
