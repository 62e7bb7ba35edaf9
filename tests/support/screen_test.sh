# What the scripted screen tests share, sourced by them after they set `mode` ("script" or
# "terminal"): screen_test_begin NAME makes the run's own folder and names its own tmux server,
# both gone when the script ends, makes the folder the current one and the locale UTF-8.
# `tm` talks to the run's tmux server; `fail` ends the test, showing the pane of a terminal run.

screen_test_begin() {
  work="$(mktemp -d "/tmp/$1_XXXXXX")"
  sock="$1_$$"
  trap screen_test_end EXIT
  cd "$work"
  export LC_ALL=C.UTF-8
}

tm() { tmux -u -L "$sock" -f /dev/null "$@"; }

screen_test_end() {
  if [ "$mode" = terminal ]; then tm kill-server 2>/dev/null || true; fi
  rm -rf "$work"
}

fail() { echo "FAIL: $*"; [ "$mode" = terminal ] && tm capture-pane -p -t t 2>/dev/null; exit 1; }
