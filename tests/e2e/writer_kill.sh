#!/usr/bin/env bash
# A writer killed with SIGKILL in the middle of a transaction: its uncommitted change is absent,
# the other writers go on, and the database verifies.
#
#   writer_kill.sh E2ETOOL WORKDIR
set -uo pipefail
source "$(dirname "$0")/common.sh"
tool=$1 work=$2

start_scenario "$tool" "$work" 5000 1000 DB W1 W2

(cd "$work/W1" && exec "$tool" station "$zst" W1 writer 1 "$work/W1.journal" 1 5 "$stop" \
  >"$work/W1.log" 2>&1) &
w1=$!
(cd "$work/W2" && exec "$tool" station "$zst" W2 writer 2 "$work/W2.journal" 1 5 "$stop" \
  hang-after 100 >"$work/W2.log" 2>&1) &
w2=$!
for _ in $(seq 1 300); do
  [ -s "$work/W2.journal.hang" ] && break
  sleep 0.1
done
[ -s "$work/W2.journal.hang" ] || { echo "FAIL: the writer never reached its transaction"; exit 1; }
kill -KILL "$w2"
wait "$w2"
say "W2 killed inside its transaction"
before_kill=$(wc -l <"$work/W1.journal")
sleep 3
after_kill=$(wc -l <"$work/W1.journal")
say "W1 committed $((after_kill - before_kill)) changes in the 3 s after the kill"
[ "$after_kill" -gt "$before_kill" ] || fail "W1 stopped when W2 was killed"
touch "$stop"
wait "$w1" || fail "W1 did not end in order"
grep -h " error " "$work/W1.log" && fail "W1 saw engine errors"

(cd "$work/FX" && "$tool" dump "$zst" "$work/after" >/dev/null) || fail "dump after"
grep -h "^$(cat "$work/W2.journal.hang") " "$work"/after/*.dump && fail "the uncommitted change is there"
(cd "$work/FX" && "$tool" replay "$work/before" "$work/after" "$work"/W?.journal) ||
  fail "the dump after is not the dump before with the committed changes"
(cd "$work/FX" && "$tool" verify "$zst") || fail "verify"
if [ "$failures" != 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
say "all checks passed"
