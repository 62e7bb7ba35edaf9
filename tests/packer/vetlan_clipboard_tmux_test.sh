#!/usr/bin/env bash
# The system clipboard in a real terminal (tmux): a file viewed with F3 is sent with Ctrl+Ins,
# which offers the export kinds; the system clipboard's kind puts the text, as UTF-8, on the
# terminal's clipboard through OSC 52, and tmux's buffer holds it.
# Usage: vetlan_clipboard_tmux_test.sh <vetlan>
set -euo pipefail
vetlan="$(realpath "$1")"
mode=terminal
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_vetlan_clip
export ASAN_OPTIONS="detect_leaks=0"

# A CP866 text file: the viewer shows it as it is, the clipboard gets it in UTF-8.
printf 'Привет, мир\r\nвторая строка\r\n' | iconv -f UTF-8 -t CP866 >"$work/NOTE.TXT"

tm start-server \; set -g set-clipboard on \; new-session -d -s t -x 80 -y 25 "$vetlan; sleep 30"
wait_pane "Упаковка базы данных"
tm send-keys -t t Enter
wait_pane "F10 Меню"
tm send-keys -t t F3
wait_pane "Просмотр файла"
tm send-keys -t t -l "$work/NOTE.TXT"
tm send-keys -t t Enter
wait_pane "вторая строка"
tm send-keys -t t C-IC
wait_pane "Буфер обмена Windows"
tm send-keys -t t W
for _ in $(seq 1 600); do
  tm show-buffer >/dev/null 2>&1 && break
  sleep 0.1
done
expected="$(printf 'Привет, мир\r\nвторая строка\r\n')"
got="$(tm show-buffer 2>/dev/null || true)"
[ "$got" = "$expected" ] || fail "tmux's buffer holds: $(printf '%q' "$got")"
echo "ok"
