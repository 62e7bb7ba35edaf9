# remove_work_folder DIR: removes a test's folder once the programs told to end (a tmux server's
# hangup ends its pane's program in order, which writes its files on the way out) have stopped
# writing into it: tried for up to ten seconds, then what is left stays.
remove_work_folder() {
  for _ in $(seq 1 100); do
    rm -rf "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  rm -rf "$1" || true
}
