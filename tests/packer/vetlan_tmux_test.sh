#!/usr/bin/env bash
# The packing utility in a real terminal (tmux): it starts with its about box and menu bar;
# SIGTERM (a service manager, kill) ends it in order without a question, with status 128 + 15;
# a terminal closed under it (SIGHUP) ends it in order too.
# Usage: vetlan_tmux_test.sh <vetlan>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/work_folder.sh"
vetlan="$(realpath "$1")"
work="$(mktemp -d /tmp/vt_vetlan_XXXXXX)"
# Each part has a server of its own: a new one on the socket of a server still going away
# would fail to start.
sock="vt_vetlan_$$_1"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() {
  for s in "vt_vetlan_$$_1" "vt_vetlan_$$_2"; do tmux -L "$s" kill-server 2>/dev/null || true; done
  remove_work_folder "$work"
}
trap cleanup EXIT
cd "$work"
export LC_ALL=C.UTF-8
export ASAN_OPTIONS="detect_leaks=0"

fail() { echo "FAIL: $*"; tm capture-pane -p -t t 2>/dev/null || true; exit 1; }
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}

utf8() { iconv -f CP866 -t UTF-8 "$1" | tr -d '\r'; }
# The vetlan process of the session; empty when none runs.
vetlan_pid() { pgrep -P "$(tm list-panes -t t -F '#{pane_pid}' 2>/dev/null)" -x vetlan || true; }

tm new-session -d -s t -x 80 -y 25 "$vetlan; echo exit \$? > $work/status; sleep 30"
wait_pane "Упаковка базы данных"
tm send-keys -t t Enter
wait_pane "Упаковка БД"
wait_pane "F10 Меню"
pid="$(vetlan_pid)"
[ -n "$pid" ] || fail "no vetlan process"
rm -f "$work/VETLAN.CNF"
kill -TERM "$pid"
for _ in $(seq 1 600); do
  [ -s "$work/status" ] && break
  sleep 0.1
done
grep -qx "exit 143" "$work/status" 2>/dev/null || fail "vetlan did not end with 143 on SIGTERM"
[ -s "$work/VETLAN.CNF" ] || fail "the configuration was not saved on SIGTERM"
grep -qF "Получен сигнал SIGTERM" <(utf8 "$work/VETLAN.log") || fail "the program log: $(utf8 "$work/VETLAN.log")"
tm kill-server 2>/dev/null || true

# The terminal closes under the program: it ends in order.
sock="vt_vetlan_$$_2"
tm new-session -d -s t -x 80 -y 25 "$vetlan; sleep 30"
wait_pane "Упаковка базы данных"
pid="$(vetlan_pid)"
[ -n "$pid" ] || fail "no vetlan process"
rm -f "$work/VETLAN.CNF"
tm kill-server
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "vetlan runs on after its terminal closed"
[ -s "$work/VETLAN.CNF" ] || fail "the configuration was not saved when the terminal closed"
[ ! -e "$work/TEMP/VETLAN.lck" ] || fail "the lock file was left"
# The terminal's input ends with it: whichever the program saw first, it ended in order.
log="$(utf8 "$work/VETLAN.log" | tail -n 12)"
grep -qE "Получен сигнал SIGHUP|Терминал недоступен" <<<"$log" || fail "the program log: $log"
grep -qF "Финиш программы" <<<"$log" || fail "the program log: $log"
echo "ok"
