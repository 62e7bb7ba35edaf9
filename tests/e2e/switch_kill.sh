#!/usr/bin/env bash
# A pack of the binary table in place (dbltool bin-pack) killed at each step of its volume
# switches in turn; before anybody reads the data again, another program deletes records
# before the moved ones (their positions move) and then puts a new record with its data, the
# first access to the storage: every record keeps its data, nothing of the switch is left,
# and the table packs again.
#
#   switch_kill.sh E2ETOOL DBLTOOL WORKDIR
set -uo pipefail
source "$(dirname "$0")/common.sh"
tool=$1 dbltool=$2 work=$3

start_scenario "$tool" "$work" 2000 400 DB
head -c 9000 /dev/urandom >"$work/new.bin"
new_sha=$(sha256sum <"$work/new.bin" | cut -d' ' -f1)

finished=0
for step in $(seq 1 30); do
  run=$work/S$step
  failed_before=$failures
  mkdir -p "$run/FX"
  cp -a "$work/DB" "$run/DB"
  db=$run/DB/SHOP.ZST
  coproc PACKER { exec "$dbltool" open "$db" --station PACKER --stop-at "$step" 2>&1; }
  packer_pid=$PACKER_PID
  echo "bin-pack BLOBS" >&"${PACKER[1]}"
  answer=""
  while [ -n "${PACKER[0]:-}" ] && read -t 60 -r line <&"${PACKER[0]}"; do
    case $line in
      "packed BLOBS" | "stopped at "*) answer=$line; break ;;
    esac
  done
  if [ "$answer" = "packed BLOBS" ]; then
    echo quit >&"${PACKER[1]}"
    wait "$packer_pid"
    finished=1
    break
  fi
  kill -KILL "$packer_pid" 2>/dev/null
  wait "$packer_pid" 2>/dev/null
  if [ "${answer#stopped at }" = "$answer" ]; then
    fail "step $step: the pack neither stopped nor ended: ${line:-nothing within 60 s}"
    break
  fi
  say "step $step: ${answer#stopped at }"

  # Another station: two deletes, then a put, its first touch of the data.
  printf 'keyed-delete BLOBS KEY=K0000001\nkeyed-delete BLOBS KEY=K0000002\nkeyed-put BLOBS KEY=N%d %s\nquit\n' \
    "$step" "$work/new.bin" | "$dbltool" open "$db" --station OTHER >"$run/other.txt" 2>&1
  : >"$run/journal"
  for key in K0000001 K0000002; do
    grep -qx "deleted $key" "$run/other.txt" && echo "1 del BLOBS $key - - 0" >>"$run/journal"
  done
  if grep -qx "put N$step" "$run/other.txt"; then
    echo "2 ins BLOBS N$step - $new_sha 0" >>"$run/journal"
  else
    fail "step $step: the put after the kill: $(grep -v '^opened' "$run/other.txt" | head -n 3)"
  fi
  if ! (cd "$run/FX" && "$tool" dump "$db" "$run/after" >"$run/dump.txt" 2>&1); then
    fail "step $step: the data after the kill: $(grep -v '^dumped' "$run/dump.txt" | head -n 3)"
  elif ! (cd "$run/FX" && "$tool" replay "$work/before" "$run/after" "$run/journal" >"$run/replay.txt"); then
    fail "step $step: records lost or changed: $(head -n 5 "$run/replay.txt")"
  fi
  leftovers=$(find "$run/DB" -name 'BLOBS.ZSW' -o -name 'BLOBS.~*' -o -name 'BLOBS.$*')
  [ -z "$leftovers" ] || fail "step $step: the switch left $leftovers"
  next=$(printf 'bin-pack BLOBS\nquit\n' | "$dbltool" open "$db" --station NEXT 2>&1 | grep -vx opened)
  [ "$next" = "packed BLOBS" ] || fail "step $step: the next pack: $(head -n 3 <<<"$next")"
  # A step that failed keeps its files for a look.
  [ "$failures" = "$failed_before" ] && rm -rf "$run"
done
[ "$finished" = 1 ] || fail "the pack never got past its steps"
[ "$step" -gt 5 ] || fail "the pack had only $((step - 1)) steps"

if [ "$failures" != 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
say "all checks passed"
