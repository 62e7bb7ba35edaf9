#!/usr/bin/env bash
# vetlan killed with SIGKILL in its exclusive phase once the first table was put in place: the
# writers come back and every table opens, the broken maintenance is repaired, every committed
# change is there, and the next run completes and cleans up.
#
#   vetlan_kill.sh E2ETOOL VETLAN WORKDIR
set -uo pipefail
source "$(dirname "$0")/common.sh"
tool=$1 vetlan=$2 work=$3
scale=${E2E_SCALE:-0.05}

start_scenario "$tool" "$work" 20000 4000 DB TMP VT
goods_before=$(stat -c %i "$work/DB/GOODS.ZDT")

pids=()
for w in 1 2; do
  "$tool" supervise "$work/W$w" "$work/W$w.log" "$zst" "W$w" writer "$w" "$work/W$w.journal" \
    "$scale" 5 "$stop" &
  pids+=($!)
done
sleep 5

# The packed tables move in the exclusive phase, so that it has steps left after the first
# table's replace.
write_vetlan_script "$work/VT/pack.txt" "$zst" "$work/TMP" exclusive
(cd "$work/VT" && exec "$vetlan" "/SCRIPT:$work/VT/pack.txt" >"$work/VT/out1.txt" 2>&1) &
vetlan_pid=$!
killed=0
for _ in $(seq 1 20000); do
  if ! kill -0 "$vetlan_pid" 2>/dev/null; then break; fi
  if [ "$(stat -c %i "$work/DB/GOODS.ZDT" 2>/dev/null)" != "$goods_before" ]; then
    kill -KILL "$vetlan_pid"
    killed=1
    break
  fi
  sleep 0.005
done
wait "$vetlan_pid"
[ "$killed" = 1 ] || { echo "FAIL: vetlan ended before its first table was put in place"; exit 1; }
left=$(find "$work/DB" -path '*$TECHTAB/*' | wc -l)
say "vetlan killed after the first replace; $left packed files were still waiting"

# The writers come back once the description file is free, and work.
for _ in $(seq 1 300); do
  [ "$(grep -c "supervisor: restart" "$work/W1.log" "$work/W2.log" | awk -F: '{s += $2} END {print s}')" = 2 ] && break
  sleep 0.1
done
sleep 5

# The next run completes and cleans up, with the options the killed run accepted.
write_vetlan_script "$work/VT/run.txt"
mkdir -p "$work/VT/screen"
(cd "$work/VT" && "$vetlan" "/SCRIPT:$work/VT/run.txt" "/DUMP:$work/VT/screen" \
  >"$work/VT/out2.txt" 2>&1) ||
  fail "the next run of vetlan failed: $(cat "$work/VT/out2.txt")"
last=$(iconv -f CP866 -t UTF-8 "$work/VT/Vetlan.PRT" | tr -d '\r' | tail -n 1)
[ "$last" = "Работа завершена" ] || fail "the next run ended with \"$last\""
sleep 5
touch "$stop"
for p in "${pids[@]}"; do wait "$p"; done
for w in W1 W2; do
  grep -h " error " "$work/$w.log" | head -n 3 | sed "s/^/$w: /"
done

(cd "$work/FX" && "$tool" dump "$zst" "$work/after" >/dev/null) || fail "a table does not open"
(cd "$work/FX" && "$tool" replay "$work/before" "$work/after" "$work"/W?.journal) ||
  fail "committed changes are missing"
(cd "$work/FX" && "$tool" verify "$zst") || fail "verify"
[ -z "$(ls -A "$work/TMP")" ] || fail "the temporary directory is not empty"
leftovers=$(find "$work/DB" \( -path '*$TECHTAB/*' -o -name 'ConvProb*' -o -name '*_' \
  -o -name '*_.*' \) -print)
[ -z "$leftovers" ] || fail "leftovers: $leftovers"
if [ "$failures" != 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
say "all checks passed"
