#!/usr/bin/env bash
# The terminal back end in a real terminal (tmux): keys and a mouse click become the codes a
# window gets, the painted screen equals the headless dump, the application tiles windows
# from its menu and follows the terminal's size, and the terminal is back in cooked mode, with
# mouse reporting and the alternate screen off, after a normal end and after a crash; a
# hang-up with a changed text ends the program, the text kept beside its file.
# Usage: tmux_test.sh <cellui_demo>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/work_folder.sh"
demo="$(realpath "$1")"
work="$(mktemp -d /tmp/vt_tmux_XXXXXX)"
sock="vt_cellui_$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  tmux -L "vt_cellui_$$_app" kill-server 2>/dev/null || true
  tmux -L "vt_cellui_$$_hup" kill-server 2>/dev/null || true
  remove_work_folder "$work"
}
trap cleanup EXIT
cd "$work"
export LC_ALL=C.UTF-8
# ASan's own fault handler would end the process before ours puts the terminal back.
export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"

fail() { echo "FAIL: $*"; tm capture-pane -p -t t 2>/dev/null || true; exit 1; }

# Polls until the pane shows the text; the limit is generous, for slow machines.
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
wait_file() {
  for _ in $(seq 1 600); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "no $1"
}

# --- Keys and mouse -------------------------------------------------------------------------
tm new-session -d -s t -x 80 -y 25 "$demo /CONSOLE:TERM /MODE:echo"
# The demo shows nothing until it reads; a probe key tells that it runs.
for _ in $(seq 1 600); do
  tm send-keys -t t F2
  tm capture-pane -p -t t | grep -q "Key=3C00" && break
  sleep 0.1
done
tm send-keys -t t M-a Escape F10 C-Left S-F1
wait_pane "Key=5400"
tm send-keys -t t -H 1b 5b 3c 30 3b 35 3b 36 4d 1b 5b 3c 30 3b 35 3b 36 6d
wait_pane "What=0002 Buttons=0 X=4 Y=5"
pane="$(tm capture-pane -p -t t)"
for want in "Key=1E00 Shift=0008" "Key=011B" "Key=4400" "Key=7300 Shift=0004" \
            "Key=5400 Shift=0003" "What=0001 Buttons=1 X=4 Y=5 Double=0"; do
  grep -qF -- "$want" <<<"$pane" || fail "missing $want"
done
# Escape once only: exactly one 011B line.
[ "$(grep -cF "Key=011B" <<<"$pane")" -eq 1 ] || fail "Esc gave more than one event"
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"

# --- The painted screen equals the headless dump --------------------------------------------
mkdir dump
"$demo" /CONSOLE:HEADLESS /MODE:paint /DUMP:dump
tm new-session -d -s t -x 80 -y 25 "$demo /CONSOLE:TERM /MODE:paint"
wait_pane "Демонстрация консоли"
tm capture-pane -p -t t | sed 's/ *$//' > pane.txt
sed 's/ *$//' dump/screen.txt > dump.txt
diff pane.txt dump.txt || fail "the terminal shows other than the headless dump"
tm send-keys -t t M-x

# --- The application: windows tiled from the menu as soon as they opened -------------------
# A server of its own: the one above may still be going away after its last session ended.
main_sock="$sock"
sock="${main_sock}_app"
tm new-session -d -s t -x 80 -y 25 "$demo /CONSOLE:TERM /MODE:app"
wait_pane "F5 Окно"
tm send-keys -t t F5 F5
wait_pane "2═[↑]"
tm send-keys -t t F10 Enter Enter
# Tiled: the front window's frame begins row 12, the back one's row 1.
for _ in $(seq 1 600); do
  tm capture-pane -p -t t | sed -n 13p | grep -qF "╔═[■]" && break
  sleep 0.1
done
tm capture-pane -p -t t | sed -n 13p | grep -qF "╔═[■]" || fail "the windows were not tiled"
tm capture-pane -p -t t | sed -n 2p | grep -qF "┌──" || fail "the back window is not on top"
# A grown terminal: the application follows it, the status line on the new last row, the
# desktop to the far corner, nothing of the old status line left on row 25.
tm resize-window -t t -x 100 -y 30
for _ in $(seq 1 600); do
  tm capture-pane -p -t t | sed -n 30p | grep -qF "F5 Окно" && break
  sleep 0.1
done
pane="$(tm capture-pane -p -t t)"
sed -n 30p <<<"$pane" | grep -qF "F5 Окно" || fail "the status line did not move to the last row"
sed -n 25p <<<"$pane" | grep -qF "F5 Окно" && fail "the old status line stayed on row 25"
row29="$(sed -n 29p <<<"$pane")"
[ "${#row29}" -eq 100 ] || fail "row 29 is not drawn to column 100: $row29"
# Below 80 x 25 the screen stays 80 x 25 and says so.
tm resize-window -t t -x 70 -y 20
wait_pane "70x20 < 80x25"
tm resize-window -t t -x 80 -y 25
tm send-keys -t t M-x
for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
tm has-session -t t 2>/dev/null && fail "Alt+X did not end the application"
sock="$main_sock"

# --- Cooked mode after the end and after a crash --------------------------------------------
tm kill-server 2>/dev/null || true
tm new-session -d -s t -x 80 -y 25 "bash --norc --noprofile"
tm send-keys -t t "$demo /CONSOLE:TERM; stty -a > stty1.txt" Enter
for _ in $(seq 1 600); do
  tm send-keys -t t F2
  tm capture-pane -p -t t | grep -q "Key=3C00" && break
  sleep 0.1
done
tm send-keys -t t M-x
wait_file stty1.txt
# Mouse reporting and the alternate screen are off again for the shell.
modes() { tm display -p -t t '#{mouse_any_flag} #{alternate_on}'; }
[ "$(modes)" = "0 0" ] || fail "after a normal end: mouse reporting and alternate screen $(modes)"
tm send-keys -t t "$demo /CONSOLE:TERM; stty -a > stty2.txt" Enter
for _ in $(seq 1 600); do
  tm send-keys -t t F2
  tm capture-pane -p -t t | grep -q "Key=3C00" && break
  sleep 0.1
done
shell="$(tm display -p -t t '#{pane_pid}')"
child="$(pgrep -P "$shell" | head -1)"
[ -n "$child" ] || fail "no demo process"
kill -SEGV "$child"
wait_file stty2.txt
[ "$(modes)" = "0 0" ] || fail "after a crash: mouse reporting and alternate screen $(modes)"
for f in stty1.txt stty2.txt; do
  grep -qw -- "-icanon" "$f" && fail "$f: still raw"
  grep -qw -- "-echo" "$f" && fail "$f: echo still off"
  grep -qw "icanon" "$f" || fail "$f: no icanon"
done
# --- A hang-up while a changed text waits on a question ---------------------------------------
# The program ends by itself: the text goes to a recovery file beside the file, the program
# log says where, and the single-instance lock is free for the next start.
mkdir "$work/hup"
cd "$work/hup"
sock="${main_sock}_hup"
tm new-session -d -s t -x 80 -y 25 "$demo /CONSOLE:TERM /MODE:fileedit"
wait_pane "Первая строка"
tm send-keys -t t "abc"
wait_pane "abcПервая строка"
tm send-keys -t t Escape
wait_pane "Записать?"
pid="$(tm display -p -t t '#{pane_pid}')"
tm kill-server
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "the program went on after the hang-up"; }
head -c 3 DEMO.TXT.SAV | grep -qx "abc" || fail "no recovery file with the text"
cmp -s <(printf 'Первая строка\r\nВторая строка\r\n' | iconv -f UTF-8 -t CP866) DEMO.TXT ||
  fail "the file itself changed"
grep -aqF "DEMO.TXT.SAV" cellui_demo.log || fail "the program log does not say where the text is"
"$demo" /CONSOLE:HEADLESS >/dev/null 2>&1 || fail "the next start found the lock taken"
sock="$main_sock"
echo "tmux tests passed"
