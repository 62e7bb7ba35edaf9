#!/usr/bin/env bash
# The live pack under load: three writer programs and a reader work on the database while
# vetlan packs it at once, headless, without the exclusive question; then every promise is
# checked: nothing lost, nothing left behind, the writers ended for the exclusive phase once
# and came back.
#
#   live_pack.sh E2ETOOL VETLAN WORKDIR hot|exclusive [FIXTURE]
#   live_pack.sh E2ETOOL VETLAN FIXTURE fixture
# "hot" moves the packed tables in the hot phase, "exclusive" in the exclusive phase; both
# start from a copy of FIXTURE when given (built by the "fixture" form), else build their own.
# Test settings (environment): E2E_RECORDS (50000) records of the big table, E2E_CHANGES
# (10000) changes of the fixture, E2E_HOT_SECONDS (20) of writing before vetlan starts,
# E2E_SCALE (0.05) the factor of the maintenance watcher's periods, E2E_BLOBS (1) 0 for a
# database without its binary table (the fixture must have been built the same way). A device
# with less room free than vetlan asks for the database ends the run as skipped (code 77).
set -uo pipefail
source "$(dirname "$0")/common.sh"
tool=$1 vetlan=$2 work=$3 variant=$4
records=${E2E_RECORDS:-50000}
changes=${E2E_CHANGES:-10000}
hot_seconds=${E2E_HOT_SECONDS:-20}
scale=${E2E_SCALE:-0.05}
blobs=${E2E_BLOBS:-1}
e2etool() {
  if [ "$blobs" = 1 ]; then "$tool" --with-blobs "$@"; else "$tool" --without-blobs "$@"; fi
}
now_ms() { date +%s%3N; }

fixture=${5:-}
rm -rf "$work"
mkdir -p "$work"/{TMP,VT,FX}
work=$(cd "$work" && pwd)
zst=$work/DB/SHOP.ZST
stop=$work/stop

if [ -n "$fixture" ]; then
  cp -a "$fixture/DB" "$work/DB" || { echo "FAIL: no fixture in $fixture"; exit 1; }
else
  mkdir -p "$work/DB"
  say "fixture: $records records, $changes changes"
  (cd "$work/FX" && e2etool fixture "$zst" "$records" "$changes") || { echo "FAIL: fixture"; exit 1; }
  [ "$variant" = fixture ] && exit 0
fi
# vetlan asks for room by the sizes of the database's files (holes count as written): 1.2
# times the database and 2.2 times its largest table, both on this device. Where less is
# free the run cannot take place: it is reported skipped, never passed.
asked=$(( $(du -sm --apparent-size "$work/DB" | cut -f1) * 34 / 10 + 64 ))
free=$(df -Pm "$work" | awk 'NR == 2 {print $4}')
if [ "$free" -lt "$asked" ]; then
  echo "SKIPPED: $free MB free on the device of $work, vetlan would ask up to $asked MB"
  exit 77
fi
say "the database takes $(du -sm --apparent-size "$work/DB" | cut -f1) MB by its files' sizes"
(cd "$work/FX" && e2etool dump "$zst" "$work/before" >/dev/null) || { echo "FAIL: dump before"; exit 1; }
cp -a "$work/DB" "$work/COPY"
# The tables a run must leave alone: the quiet one (empty log) and the kind-1 one.
still_before=$(stat -c '%n %i %s %y' "$work"/DB/QUIET.* "$work"/DB/VIEWS.*)

supervise() {  # name mode id
  e2etool supervise "$work/$1" "$work/$1.log" "$zst" "$1" "$2" "$3" "$work/$1.journal" "$scale" 5 \
    "$stop" &
  pids+=($!)
}
pids=()
supervise W1 writer 1
supervise W2 writer 2
supervise W3 writer 3
supervise RD reader 0
say "three writers and a reader started; vetlan in ${hot_seconds} s"
sleep "$hot_seconds"

write_vetlan_script "$work/VT/pack.txt" "$zst" "$work/TMP" "$variant"
mkdir -p "$work/VT/screen"
# While vetlan runs: when each protocol line appeared, and when the live tables' data files
# were replaced, sampled every few milliseconds.
# The live tables' data files and the packed files waiting beside them: the exclusive phase
# touches them first thing.
live=()
for t in ARCHIVE BLOBS GOODS SECRET SUB/PRICES; do live+=("$work/DB/$t.ZDT"); done
watch_run() {
  while [ ! -e "$work/VT/done" ]; do
    # The clock before and after the look: under load the look itself takes tens of ms.
    local before size tables
    before=$(now_ms)
    size=$(stat -c %s "$work/VT/Vetlan.PRT" 2>/dev/null || echo 0)
    tables=$( (stat -c %n:%i:%s:%Y "${live[@]}"; find "$work/DB" -path '*$TECHTAB/*' -printf '%p:%s:%T@\n') 2>/dev/null | tr '\n' ,)
    echo "$before $(now_ms) $size $tables"
    sleep 0.02
  done >"$work/VT/watch.txt"
}
# Once vetlan's hot phase has begun (its room was measured), volume 0 of the binary table is
# made full, so that the blobs stored during the run go to volume 1.
fill_volume() {
  [ "$blobs" = 1 ] || return 0
  while [ ! -e "$work/VT/done" ] && [ -z "$(ls -A "$work/TMP")" ]; do sleep 0.05; done
  [ -e "$work/VT/done" ] && return 0
  (cd "$work/FX" && e2etool fill-volume "$zst" >"$work/VT/fill.txt" 2>&1) &&
    say "the binary table's volume 0 made full" || echo "fill-volume failed" >>"$work/VT/fill.txt"
}
rm -f "$work/VT/done"
watch_run &
watcher=$!
fill_volume &
filler=$!
run_start=$(now_ms)
say "vetlan starts"
(cd "$work/VT" && VT_TEST=1 "$vetlan" "/SCRIPT:$work/VT/pack.txt" "/DUMP:$work/VT/screen" \
  >"$work/VT/out.txt" 2>&1)
vetlan_code=$?
run_end=$(now_ms)
touch "$work/VT/done"
wait "$watcher" "$filler"
say "vetlan ended with $vetlan_code after $(((run_end - run_start) / 1000)) s"
grep -q "fill-volume failed" "$work/VT/fill.txt" 2>/dev/null &&
  fail "volume 0 of the binary table was not made full: $(cat "$work/VT/fill.txt")"
# The database as the run left it, before anybody writes again: the supervisors wait for the
# description to stay free a second, the new writer starts below.
cp -a "$work/DB" "$work/PACKED"

# 1. vetlan and its protocol.
[ "$vetlan_code" = 0 ] || { fail "vetlan exited $vetlan_code"; cat "$work/VT/out.txt"; }
protocol=$(iconv -f CP866 -t UTF-8 "$work/VT/Vetlan.PRT" 2>/dev/null | tr -d '\r')
last_run=$(printf '%s\n' "$protocol" | awk '/^-{78}$/ {run = ""; next} {run = run $0 "\n"} END {printf "%s", run}')
echo "--- protocol of the run"
printf '%s\n---\n' "$last_run"

# 6. A new writer opens and commits within 5 s after vetlan ends. The time this test spent in
# between (its copy of the database, the watchers' end) is not the system's: the writer is
# timed from its start, and the whole span is printed beside it.
new_start=$(now_ms)
mkdir -p "$work/W0"
(cd "$work/W0" && e2etool station "$zst" W0 writer 0 "$work/W0.journal" "$scale" 5 "$stop" \
  >"$work/W0.log" 2>&1) &
new_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/W0.journal" ] && break
  sleep 0.1
done
if [ -s "$work/W0.journal" ]; then
  first=$(head -n 1 "$work/W0.journal" | awk '{print $7}')
  say "a new writer committed $((first - new_start)) ms after its start ($((first - run_end)) ms after vetlan ended, the test's own steps between)"
  [ $((first - new_start)) -le 5000 ] || fail "the new writer's first commit came after 5 s"
else
  fail "a new writer did not commit within 10 s"
fi

# The restarted writers work on; then everybody stops.
sleep 5
stop_time=$(now_ms)
touch "$stop"
for p in "${pids[@]}"; do wait "$p"; done
wait "$new_pid"

# 2. Every writer ended with code 8 exactly once, warned, saw no engine error while the
# run's hot phase lasted, and committed at least 100 changes between the run's start and the
# first warning of any station's maintenance watcher: the pack ran in the background.
first_warning=$(awk '/ beep/ {print $1}' "$work"/W?.log "$work/RD.log" | sort -n | head -n 1)
# The last sign of life of a station before it left for the maintenance: the line before its
# "exit 8" (which it says once its engine is down, maybe after the exclusive phase began).
last_exit=$(for log in "$work"/W?.log "$work/RD.log"; do
  awk '$2 == "exit" && $3 == 8 {print before; exit} {before = $1}' "$log"
done | sort -n | tail -n 1)
for w in W1 W2 W3 RD; do
  log=$work/$w.log
  eights=$(grep -c "supervisor: ended 8$" "$log")
  [ "$eights" = 1 ] || fail "$w ended with code 8 $eights times"
  grep -q "supervisor: ended 0$" "$log" || fail "$w did not end in order after the run"
  grep -q "beep .*Внимание! Будут проводиться регламентные работы, выйдите из программы" "$log" ||
    fail "$w did not show the maintenance warning"
  ended=$(awk '/supervisor: ended 8$/ {print $1; exit}' "$log")
  errors=$(awk -v end="${ended:-0}" '$2 == "error" && $1 <= end' "$log" | head -n 3)
  [ -z "$errors" ] || fail "$w saw engine errors in the hot phase: $errors"
  [ "$w" = RD ] && continue
  hot=$(awk -v a="$run_start" -v b="${first_warning:-0}" '$7 >= a && $7 <= b' "$work/$w.journal" | wc -l)
  say "$w committed $hot changes between the run's start and the first warning"
  [ "$hot" -ge 100 ] || fail "$w committed only $hot changes while the run's hot phase lasted"
done
# 1. The protocol's last run, line by line, its times against what was seen from outside.
# Whether it would also refuse the exclusive phase's duration a second off depends on how
# close to a whole second the phase ended (tests/e2e/protocol_check.sh holds cases that must
# fail); the log says how it went in this run.
protocol_check() {
  (cd "$work/FX" && e2etool protocol "$work/VT/Vetlan.PRT" "$zst" "$work/VT/watch.txt" "$run_start" \
    "${first_warning:-$run_end}" "${last_exit:-$run_start}" "$run_end" "$@")
}
protocol_check || fail "the protocol"
exclusive=$(grep -F "Время, затраченное на добавление новых изменений БД:" <<<"$last_run" | awk '{print $NF}')
for plus in 1 -1; do
  [ "$plus" = -1 ] && [ "$exclusive" = 00:00:00 ] && continue
  if protocol_check --exclusive-plus "$plus" >/dev/null; then
    say "an exclusive phase $plus s off would have passed in this run"
  else
    say "an exclusive phase $plus s off would have been refused"
  fi
done
grep -h " bad " "$work/RD.log" && fail "the reader found records that do not match their checksum"

# 3. The dump after is the dump before with every journal replayed; the quiet table was not
# rewritten; verify is clean.
(cd "$work/FX" && e2etool dump "$zst" "$work/after" >/dev/null) || fail "dump after"
(cd "$work/FX" && e2etool replay "$work/before" "$work/after" "$work"/W?.journal) ||
  fail "the dump after is not the dump before with the journals"
[ "$(stat -c '%n %i %s %y' "$work"/DB/QUIET.* "$work"/DB/VIEWS.*)" = "$still_before" ] ||
  fail "QUIET or VIEWS was touched: $still_before / $(stat -c '%n %i %s %y' "$work"/DB/QUIET.* "$work"/DB/VIEWS.*)"
(cd "$work/FX" && e2etool verify "$zst") || fail "verify"

# 4. Packed tables no larger than a pack of the before-state with the additions, the volumes
# holding just the live blobs; change logs hold only what came after the run's start.
(cd "$work/FX" && e2etool pack-size "$work/PACKED/SHOP.ZST" "$work/COPY/SHOP.ZST" "$run_start" "$work"/W?.journal) ||
  fail "packed sizes or change logs"

# 5. Nothing left behind.
[ -z "$(ls -A "$work/TMP")" ] || fail "the temporary directory is not empty: $(ls -A "$work/TMP")"
leftovers=$(find "$work/DB" \( -path '*$TECHTAB/*' -o -name 'ConvProb*' -o -name '*_' \
  -o -name '*_.*' -o -name '*$.*' \) -print)
[ -z "$leftovers" ] || fail "leftovers: $leftovers"

# Performance: the exclusive phase and the writers' committed changes per second before the
# run, during its hot phase and after it.
say "exclusive phase: $exclusive by the protocol; from the last station's end to vetlan's" \
  "end $((run_end - ${last_exit:-$run_end})) ms; vetlan ran $((run_end - run_start)) ms"
rate() {  # from to: changes per second of all writers
  local n
  n=$(cat "$work"/W?.journal | awk -v a="$1" -v b="$2" '$7 >= a && $7 < b {print $1 FILENAME}' | wc -l)
  echo "$n $1 $2" | awk '{ if ($3 > $2) printf "%.1f", $1 * 1000 / ($3 - $2); else print 0 }'
}
say "writers' changes per second: before $(rate $((run_start - hot_seconds * 1000)) "$run_start")," \
  "during the hot phase (to the first warning) $(rate "$run_start" "${first_warning:-$run_start}")," \
  "after $(rate "$run_end" "$stop_time")"

if [ "$failures" != 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
say "all checks passed"
