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
# database without its binary table (the fixture must have been built the same way); a run on
# a device with less room free than vetlan would ask for the fixture takes that form by itself.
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
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
now_ms() { date +%s%3N; }
say() { echo "[$(date +%T)] $*"; }

fixture=${5:-}
rm -rf "$work"
# A new fixture makes the one without the binary table, made from a former build, old.
[ "$variant" = fixture ] && rm -rf "${work}_without_blobs"
mkdir -p "$work"/{TMP,VT,FX}
work=$(cd "$work" && pwd)
zst=$work/DB/SHOP.ZST
stop=$work/stop

# vetlan asks for room by the files' sizes, holes and all: the fixture's first blob volume is
# a half-gigabyte hole, and some 1.8 GB are asked. Where the device has less free, the run
# goes on without the binary table, from a fixture of its own made so, rather than stop at the
# options for the machine's disk.
if [ "$blobs" = 1 ] && [ -n "$fixture" ]; then
  asked=$(( $(du -sm --apparent-size "$fixture/DB" | cut -f1) * 34 / 10 + 64 ))
  free=$(df -Pm "$work" | awk 'NR == 2 {print $4}')
  if [ "$free" -lt "$asked" ]; then
    say "$free MB free, vetlan would ask up to $asked MB: the run goes without the binary table"
    blobs=0
    lean=${fixture}_without_blobs
    if [ ! -d "$lean/DB" ]; then
      rm -rf "$lean.new"
      mkdir -p "$lean.new/DB" "$lean.new/FX"
      (cd "$lean.new/FX" && e2etool fixture "$lean.new/DB/SHOP.ZST" "$records" "$changes") ||
        { echo "FAIL: fixture without the binary table"; exit 1; }
      mv "$lean.new" "$lean"
    fi
    fixture=$lean
  fi
fi

if [ -n "$fixture" ]; then
  cp -a "$fixture/DB" "$work/DB" || { echo "FAIL: no fixture in $fixture"; exit 1; }
else
  mkdir -p "$work/DB"
  say "fixture: $records records, $changes changes"
  (cd "$work/FX" && e2etool fixture "$zst" "$records" "$changes") || { echo "FAIL: fixture"; exit 1; }
  [ "$variant" = fixture ] && exit 0
fi
(cd "$work/FX" && e2etool dump "$zst" "$work/before" >/dev/null) || { echo "FAIL: dump before"; exit 1; }
cp -a "$work/DB" "$work/COPY"
quiet_before=$(stat -c '%i %s %Y' "$work"/DB/QUIET.*)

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
run_start=$(now_ms)
say "vetlan starts"
(cd "$work/VT" && VT_TEST=1 "$vetlan" "/SCRIPT:$work/VT/pack.txt" "/DUMP:$work/VT/screen" \
  >"$work/VT/out.txt" 2>&1)
vetlan_code=$?
run_end=$(now_ms)
say "vetlan ended with $vetlan_code after $(((run_end - run_start) / 1000)) s"
# The database as the run left it, before anybody writes again: the supervisors wait for the
# description to stay free a second, the new writer starts below.
cp -a "$work/DB" "$work/PACKED"

# 1. vetlan and its protocol.
[ "$vetlan_code" = 0 ] || { fail "vetlan exited $vetlan_code"; cat "$work/VT/out.txt"; }
protocol=$(iconv -f CP866 -t UTF-8 "$work/VT/Vetlan.PRT" 2>/dev/null | tr -d '\r')
last_run=$(printf '%s\n' "$protocol" | awk '/^-{78}$/ {run = ""; next} {run = run $0 "\n"} END {printf "%s", run}')
echo "--- protocol of the run"
printf '%s\n---\n' "$last_run"
for line in "Упаковка БД $zst" "Время начала упаковки:" "Время, затраченное на копирование БД:" \
  "Время, затраченное на упаковку временной БД:" \
  "Время, затраченное на перенос временной БД на том с основной БД:" \
  "Время, затраченное на добавление новых изменений БД:" "Время окончания упаковки:"; do
  grep -qF "$line" <<<"$last_run" || fail "the protocol lacks \"$line\""
done
[ "$(printf '%s' "$last_run" | tail -n 1)" = "Работа завершена" ] ||
  fail "the run did not end with \"Работа завершена\""
grep -q "Упаковка не завершена!" <<<"$last_run" && fail "the run says \"Упаковка не завершена!\""
grep -q "стандартным алгоритмом" <<<"$last_run" && fail "a table fell back to the standard algorithm"

# 6. A new writer opens and commits within 5 s after vetlan ends.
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
  say "a new writer committed $((first - run_end)) ms after vetlan ended"
  [ $((first - run_end)) -le 5000 ] || fail "the new writer's first commit came after 5 s"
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
# run's hot phase lasted, and wrote at least 100 changes between the run's start and its end.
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
  during=$(awk -v a="$run_start" -v b="${ended:-0}" '$7 >= a && $7 <= b' "$work/$w.journal" | wc -l)
  warned=$(awk '/beep .*Внимание/ {print $1; exit}' "$log")
  hot=$(awk -v a="$run_start" -v b="${warned:-0}" '$7 >= a && $7 <= b' "$work/$w.journal" | wc -l)
  say "$w committed $during changes between the run's start and its end for maintenance," \
    "$hot of them before its warning"
  [ "$during" -ge 100 ] || fail "$w committed only $during changes while the run's hot phase lasted"
done
grep -h " bad " "$work/RD.log" && fail "the reader found records that do not match their checksum"

# 3. The dump after is the dump before with every journal replayed; the quiet table was not
# rewritten; verify is clean.
(cd "$work/FX" && e2etool dump "$zst" "$work/after" >/dev/null) || fail "dump after"
(cd "$work/FX" && e2etool replay "$work/before" "$work/after" "$work"/W?.journal) ||
  fail "the dump after is not the dump before with the journals"
[ "$(stat -c '%i %s %Y' "$work"/DB/QUIET.*)" = "$quiet_before" ] || fail "QUIET was rewritten"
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
exclusive=$(grep -F "Время, затраченное на добавление новых изменений БД:" <<<"$last_run" | awk '{print $NF}')
first_warning=$(awk '/beep .*Внимание/ {print $1}' "$work"/W?.log | sort -n | head -n 1)
last_exit=$(awk '/supervisor: ended 8$/ {print $1}' "$work"/W?.log "$work/RD.log" | sort -n | tail -n 1)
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
