#!/usr/bin/env bash
# formtool run inside the window system: a program's lines in the program output window, headless
# under a script (the screen against its golden picture, a run-time error shown in a box and
# the exit code 2), and, with "terminal", the same program in a real terminal (tmux) showing
# the screen of the headless run, ended by Alt+X.
# Usage: formtool_window_test.sh <formtool> <folder of the listings> [terminal]
set -euo pipefail
formtool="$(realpath "$1")"
listings="$(realpath "$2")"
mode="${3:-script}"
golden="$(dirname "$listings")/golden"
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_formwin

"$formtool" asm "$listings/loop.kls" -o loop.klm --debug
"$formtool" asm "$listings/slot195.kls" -o slot.klm --debug

# The loop's lines in the window, scrolled to the newest; the output file holds them too.
printf 'wait idle\nexpect screen contains done\ndump\n' > script.txt
mkdir dump
"$formtool" run loop.klm /SCRIPT:script.txt /DUMP:dump || fail "the script run failed"
diff -u "$golden/loop_window.txt" dump/screen.txt || fail "the window's screen"
grep -q "done" 'OUTPUT.$$$' || fail "no output file"

# A run-time error: its message in a box, the window behind it; exit code 2.
printf 'wait idle\nexpect screen contains Нет такой функции\nkey Enter\nwait idle\n' > error.txt
status=0
"$formtool" run slot.klm /SCRIPT:error.txt > /dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "the error run ended with $status"

# A dialog over the program's variables: the caption after the bar is shown, the typed value
# reaches the variable; a value outside the bounds is refused with the input's own message and
# a cancelled dialog answers false and leaves the values.
"$formtool" asm "$listings/dialog.kls" -o dialog.klm
printf 'wait idle\nexpect screen contains Количество\ntext 42\nkey Enter\nwait idle\n' > accept.txt
rm -f 'OUTPUT.$$$'
"$formtool" run dialog.klm /SCRIPT:accept.txt > /dev/null || fail "the dialog run"
[ "$(tail -n 1 'OUTPUT.$$$' | iconv -f cp866 -t utf-8)" = "$(printf 'TRUE42 abc\r')" ] || fail "accepted: $(cat -v 'OUTPUT.$$$')"
printf 'wait idle\ntext 500\nkey Enter\nwait idle\nexpect screen contains не менее 1 и не более 100\nkey Enter\nwait idle\nkey Esc\nwait idle\n' > refuse.txt
rm -f 'OUTPUT.$$$'
"$formtool" run dialog.klm /SCRIPT:refuse.txt > /dev/null || fail "the refused dialog run"
[ "$(tail -n 1 'OUTPUT.$$$' | iconv -f cp866 -t utf-8)" = "$(printf 'FALSE5 abc\r')" ] || fail "cancelled: $(cat -v 'OUTPUT.$$$')"

# A stop confirmed in the progress window ends the program without a message and closes the
# window; the line after the count is never written.
"$formtool" asm "$listings/progress.kls" -o progress.klm
printf 'wait screen contains Идёт расчёт\nkey Esc\nwait screen contains Прервать работу?\nkey Enter\nwait idle\n' > stop.txt
rm -f 'OUTPUT.$$$'
"$formtool" run progress.klm /SCRIPT:stop.txt > out.txt 2>&1 || fail "the stopped run: $(cat out.txt)"
grep -q "$(printf 'не прервано' | iconv -f utf-8 -t cp866)" 'OUTPUT.$$$' && fail "the program went on after the stop"

# A program that loops for ever after its first line is broken off by the user's Esc or
# Ctrl+Break: the user's break (error 11) in a box, exit code 2.
"$formtool" asm "$listings/forever.kls" -o forever.klm
for key in Esc Ctrl+Break; do
  printf 'wait screen contains считаю\nkey %s\nwait screen contains Ctrl-Break нажата\nexpect screen contains Ошибка 11\nkey Enter\nwait idle\n' "$key" > break.txt
  status=0
  "$formtool" run forever.klm /SCRIPT:break.txt > out.txt 2>&1 || status=$?
  [ "$status" = 2 ] || fail "the run broken off by $key ended with $status: $(cat out.txt)"
done

# The form editor, headless: the first cell widened twice, rows 2 to 4 marked with Shift+Down
# and pasted from the pocket at row 10, B1 moved to C1, a missing C2 made one narrower than the
# default; the screen, the saved file and the printed text against their golden forms; an
# unchanged form is closed without a question; the framed grid.
cp "$golden/edit_start.elf" F.ELF
{ echo 'wait idle'; printf 'key %s\n' Shift+Right Shift+Right Down Shift+Down Shift+Down Ctrl+Ins \
    Down Down Down Down Down Down Shift+Ins Up Up Up Up Up Up Up Up Up Right Ctrl+Right Down Shift+Left
  printf 'wait idle\ndump\nkey F2\nkey Alt+X\nwait idle\n'; } > edit.txt
rm -rf dump && mkdir dump
"$formtool" elf edit F.ELF /SCRIPT:edit.txt /DUMP:dump > out.txt 2>&1 || fail "the edit run: $(cat out.txt)"
diff -u "$golden/elf_edit_screen.txt" dump/screen.txt || fail "the editor's screen"
cmp F.ELF "$golden/edit_saved.elf" || fail "the saved form"
printf 'wait idle\nkey Alt+F10\nkey Up\nkey Up\nkey Up\nkey Enter\nwait screen contains %s\ndump\nkey Alt+F3\nwait idle\nkey Alt+X\nwait idle\n' \
  'Просмотр отчета' > print.txt
rm -rf dump && mkdir dump
"$formtool" elf edit F.ELF /SCRIPT:print.txt /DUMP:dump > out.txt 2>&1 || fail "the print run: $(cat out.txt)"
diff -u "$golden/elf_print_screen.txt" dump/screen.txt || fail "the printed form's screen"
cmp F.et "$golden/edit_saved.et" || fail "the printed text"
cmp F.ELF "$golden/edit_saved.elf" || fail "printing changed the form"
printf 'wait idle\nkey Down\nkey Down\nkey Right\nwait idle\ndump\nkey Alt+X\nwait idle\n' > framed.txt
rm -rf dump && mkdir dump
"$formtool" elf edit F.ELF --framed /SCRIPT:framed.txt /DUMP:dump > out.txt 2>&1 || fail "the framed run: $(cat out.txt)"
diff -u "$golden/elf_framed_screen.txt" dump/screen.txt || fail "the framed grid"
# A changed form asks on Alt+X: Cancel keeps the editor, No leaves the file as it was.
printf '%s\n' 'wait idle' 'key Shift+Right' 'key Alt+X' 'wait screen contains несохраненная форма' 'key Esc' 'wait idle' \
  'expect screen contains A1' 'key Alt+X' 'wait screen contains несохраненная форма' 'key Tab' 'key Enter' 'wait idle' > ask.txt
"$formtool" elf edit F.ELF /SCRIPT:ask.txt > out.txt 2>&1 || fail "the question run: $(cat out.txt)"
cmp F.ELF "$golden/edit_saved.elf" || fail "No saved the form"

# Save as, from the menu: the first cell widened, saved under a name typed into the file dialog
# (golden), the form's old file left as it was; the editor goes on with the new file, so F2
# after a second widening writes there.
cp "$golden/edit_start.elf" F.ELF
rm -f G.ELF
printf '%s\n' 'wait idle' 'key Shift+Right' 'key Alt+F10' 'key Up' 'key Up' 'key Up' 'key Up' 'key Enter' \
  'wait screen contains Сохранить как' 'text G.ELF' 'key Enter' 'wait idle' 'key Shift+Right' 'key F2' 'key Alt+X' \
  'wait idle' > saveas.txt
"$formtool" elf edit F.ELF /SCRIPT:saveas.txt > out.txt 2>&1 || fail "the save-as run: $(cat out.txt)"
cmp F.ELF "$golden/edit_start.elf" || fail "save as changed the old file"
cmp G.ELF "$golden/edit_saveas.elf" || fail "the form saved under its new name"
# The form's parameters, from the menu: a field "ИМЯ" added in the record-structure editor and
# the form saved (golden); opened again, the editor shows the field; a cancelled editor changes
# nothing and closing asks nothing.
cp "$golden/edit_start.elf" F.ELF
params=('wait idle' 'key Alt+F10' 'key Down' 'key Down' 'key Down' 'key Down' 'key Down' 'key Enter'
  'wait screen contains Параметры формы')
printf '%s\n' "${params[@]}" 'key Ins' 'wait idle' 'text ИМЯ' 'key Enter' 'wait idle' 'key Enter' 'wait idle' 'key F2' \
  'key Alt+X' 'wait idle' > params.txt
"$formtool" elf edit F.ELF /SCRIPT:params.txt > out.txt 2>&1 || fail "the parameters run: $(cat out.txt)"
cmp F.ELF "$golden/edit_params.elf" || fail "the form with its parameter"
printf '%s\n' "${params[@]}" 'expect screen contains ИМЯ' 'key Esc' 'wait idle' 'key Alt+X' 'wait idle' > params2.txt
"$formtool" elf edit F.ELF /SCRIPT:params2.txt > out.txt 2>&1 || fail "the parameters shown again: $(cat out.txt)"
cmp F.ELF "$golden/edit_params.elf" || fail "a cancelled parameters editor changed the form"

[ "$mode" = terminal ] || exit 0

# --- The same program on a terminal ---------------------------------------------------------
rm -f 'OUTPUT.$$$'
"$formtool" run loop.klm /SCRIPT:script.txt /DUMP:dump > /dev/null || fail "the second script run"
rm -f 'OUTPUT.$$$'
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
tm new-session -d -s t -x 80 -y 25 "$formtool run loop.klm /CONSOLE:TERM"
for _ in $(seq 1 600); do
  tm capture-pane -p -t t 2>/dev/null | grep -qF "done" && break
  sleep 0.1
done
tm capture-pane -p -t t | grep -qF "done" || fail "the pane never showed the program's lines"
tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
sed 's/ *$//' dump/screen.txt > dump.txt
diff pane.txt dump.txt || fail "the terminal shows other than the headless dump"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"

# --- The form editor on a terminal: the same keys show the headless screen, and save ------------
cp "$golden/edit_start.elf" F.ELF
tm new-session -d -s e -x 80 -y 25 "$formtool elf edit F.ELF /CONSOLE:TERM"
for _ in $(seq 1 600); do
  tm capture-pane -p -t e 2>/dev/null | grep -qF "a3" && break
  sleep 0.1
done
for k in S-Right S-Right Down S-Down S-Down C-IC Down Down Down Down Down Down S-IC Up Up Up Up Up Up Up Up Up \
         Right C-Right Down S-Left; do
  tm send-keys -t e "$k"
done
for _ in $(seq 1 600); do
  tm capture-pane -p -t e | grep -qF "C2" && break
  sleep 0.1
done
sleep 0.5
tm capture-pane -p -t e | sed 's/ *$//' > pane.txt
sed 's/ *$//' "$golden/elf_edit_screen.txt" > dump.txt
diff pane.txt dump.txt || fail "the terminal's editor shows other than the headless dump"
tm send-keys -t e F2
tm send-keys -t e M-x
for _ in $(seq 1 600); do tm has-session -t e 2>/dev/null || break; sleep 0.1; done
tm has-session -t e 2>/dev/null && fail "Alt+X did not end the editor"
cmp F.ELF "$golden/edit_saved.elf" || fail "the terminal's saved form"
exit 0
