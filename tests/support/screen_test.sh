# What the scripted screen tests share, sourced by them after they set `mode` ("script" or
# "terminal"): screen_test_begin NAME makes the run's own folder and names its own tmux server,
# both gone when the script ends, makes the folder the current one and the locale UTF-8.
# `tm` talks to the run's tmux server; `fail` ends the test, showing the pane of a terminal run.

source "$(dirname "${BASH_SOURCE[0]}")/work_folder.sh"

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
  remove_work_folder "$work"
}

fail() { echo "FAIL: $*"; [ "$mode" = terminal ] && tm capture-pane -p -t t 2>/dev/null; exit 1; }

# wait_pane TEXT: waits up to a minute for the pane of session t to show TEXT.
wait_pane() {
  for _ in $(seq 1 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}

# type_script_keys FILE: the "key", "text" and "wait screen contains" lines of a headless script
# typed into session t (other lines are passed over; "dump" keeps the pane in pane.txt).
type_script_keys() {
  local verb arg rest key
  while read -r verb arg rest; do
    case "$verb" in
      key)
        case "$arg" in
          Ins) key=IC ;; Del) key=DC ;; Esc) key=Escape ;; Backspace) key=BSpace ;;
          Ctrl+Del) key=C-DC ;; Ctrl+Enter) key=C-j ;;
          Alt+?) key="M-$(tr 'A-Z' 'a-z' <<<"${arg#Alt+}")" ;;
          Ctrl+?) key="C-$(tr 'A-Z' 'a-z' <<<"${arg#Ctrl+}")" ;;
          Alt+*) key="M-${arg#Alt+}" ;; Ctrl+*) key="C-${arg#Ctrl+}" ;; Shift+*) key="S-${arg#Shift+}" ;;
          *) key="$arg" ;;
        esac
        tm send-keys -t t "$key" ;;
      text) tm send-keys -t t -l "$arg" ;;
      wait) [ "$arg" = screen ] && wait_pane "${rest#contains }" ;;
      dump) sleep 1; tm capture-pane -p -t t | sed 's/ *$//' > pane.txt ;;
    esac
    sleep 0.3
  done < "$1"
}
