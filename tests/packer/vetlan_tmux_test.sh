#!/usr/bin/env bash
# The packing utility in a real terminal (tmux): it starts with its about box and menu bar, and
# SIGTERM asks the quit question; Yes ends it.
# Usage: vetlan_tmux_test.sh <vetlan>
set -euo pipefail
vetlan="$(realpath "$1")"
work="$(mktemp -d /tmp/vt_vetlan_XXXXXX)"
sock="vt_vetlan_$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  rm -rf "$work"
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

tm new-session -d -s t -x 80 -y 25 "$vetlan; echo exit \$? > $work/status; sleep 30"
wait_pane "Упаковка базы данных"
tm send-keys -t t Enter
wait_pane "Упаковка БД"
wait_pane "F10 Меню"
pid="$(pgrep -P "$(tm list-panes -t t -F '#{pane_pid}')" -x vetlan || true)"
[ -n "$pid" ] || fail "no vetlan process"
kill -TERM "$pid"
wait_pane "Вы действительно хотите завершить работу?"
tm send-keys -t t Enter
for _ in $(seq 1 600); do
  [ -s "$work/status" ] && break
  sleep 0.1
done
grep -qx "exit 0" "$work/status" 2>/dev/null || fail "vetlan did not end with 0"
echo "ok"
