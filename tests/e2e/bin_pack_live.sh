#!/usr/bin/env bash
# The binary table packed in place (dbltool bin-pack) while a put waits for its commit, then
# again and again while short programs of the database layer put new records with their data,
# replace the data of their own records and delete records, some inside a transaction held
# open while the packer works: no record loses its data, no put fails on the packer's files,
# nothing of a switch is left behind, and the table packs once more afterwards.
#
#   bin_pack_live.sh E2ETOOL DBLTOOL WORKDIR
set -uo pipefail
source "$(dirname "$0")/common.sh"
tool=$1 dbltool=$2 work=$3
pack_seconds=${E2E_PACK_SECONDS:-12}
now_ms() { date +%s%3N; }

start_scenario "$tool" "$work" 3000 600 DB P PW1 PW2

# writer ID SECONDS: one short program after the other; each round puts two new records with
# their data, replaces the data of an own record and deletes a record of the fixture (which
# moves the positions of the records after it); every other round does so in a transaction
# held open a second. The journal gets what was answered (and committed): the records' own
# fields are the layer's, so only their data are compared.
writer() {
  local id=$1 until=$(($(now_ms) + $2 * 1000)) n=0 round=0 fixture_key=$1 seq=0
  local dir=$work/PW$id journal=$work/PW$id.journal
  local own=()
  : >"$journal"
  while [ "$(now_ms)" -lt "$until" ]; do
    round=$((round + 1))
    local plan=() lines=()
    for _ in 1 2; do
      n=$((n + 1))
      head -c $(((RANDOM % 24 + 1) * 700)) /dev/urandom >"$dir/b$n"
      plan+=("ins W$id-$n $dir/b$n")
    done
    if [ ${#own[@]} -gt 0 ]; then
      n=$((n + 1))
      head -c $(((RANDOM % 24 + 1) * 700)) /dev/urandom >"$dir/b$n"
      plan+=("upd ${own[$((RANDOM % ${#own[@]}))]} $dir/b$n")
    fi
    plan+=("del $(printf 'K%07d' "$fixture_key") -")
    fixture_key=$((fixture_key + 2))
    local in_trans=$((round % 2))
    for p in "${plan[@]}"; do
      read -r op key file <<<"$p"
      if [ "$op" = del ]; then lines+=("keyed-delete BLOBS KEY=$key"); else lines+=("keyed-put BLOBS KEY=$key $file"); fi
    done
    {
      [ "$in_trans" = 1 ] && echo "begin BLOBS"
      printf '%s\n' "${lines[@]}"
      [ "$in_trans" = 1 ] && { sleep 1; echo commit; }
      echo quit
    } | "$dbltool" open "$zst" --station "PW$id" >"$dir/out.$round" 2>&1
    if [ "$in_trans" = 1 ] && ! grep -qx committed "$dir/out.$round"; then continue; fi
    for p in "${plan[@]}"; do
      read -r op key file <<<"$p"
      if [ "$op" = del ]; then
        grep -qx "deleted $key" "$dir/out.$round" || continue
        echo "$((++seq)) del BLOBS $key - - $(now_ms)" >>"$journal"
      else
        grep -qx "put $key" "$dir/out.$round" || continue
        echo "$((++seq)) $op BLOBS $key - $(sha256sum <"$file" | cut -d' ' -f1) $(now_ms)" >>"$journal"
        [ "$op" = ins ] && own+=("$key")
      fi
    done
  done
}

check_data() {  # what
  rm -rf "$work/after"
  (cd "$work/FX" && "$tool" dump "$zst" "$work/after" >"$work/dump.txt" 2>&1) ||
    { fail "$1: the dump: $(grep -v '^dumped' "$work/dump.txt" | head -n 5)"; return; }
  (cd "$work/FX" && "$tool" replay "$work/before" "$work/after" "$work"/PW?.journal) ||
    fail "$1: the data are not the data before with the writers' changes"
}

# First the plain case: a record put in a transaction that stays open while a pack starts;
# the pack ends after the commit.
head -c 20000 /dev/urandom >"$work/held.bin"
{
  echo "begin BLOBS"
  echo "keyed-put BLOBS KEY=HELD $work/held.bin"
  for _ in $(seq 1 100); do grep -qx "put HELD" "$work/held.txt" 2>/dev/null && break; sleep 0.1; done
  sleep 3
  echo commit
  echo quit
} | "$dbltool" open "$zst" --station HOLDER >"$work/held.txt" 2>&1 &
holder=$!
for _ in $(seq 1 100); do grep -qx "put HELD" "$work/held.txt" && break; sleep 0.1; done
sleep 1
held_pack=$(printf 'bin-pack BLOBS
quit
' | "$dbltool" open "$zst" --station PACKER 2>&1 | grep -vx opened)
wait "$holder"
say "a pack begun while a put waited for its commit: $held_pack"
if grep -qx committed "$work/held.txt"; then
  echo "1 ins BLOBS HELD - $(sha256sum <"$work/held.bin" | cut -d' ' -f1) $(now_ms)" >"$work/PW0.journal"
else
  fail "the held put was not committed: $(grep -v '^opened' "$work/held.txt" | head -n 3)"
  : >"$work/PW0.journal"
fi
check_data "after a pack begun while a put waited"

writer 1 $((pack_seconds + 4)) &
w1=$!
writer 2 $((pack_seconds + 4)) &
w2=$!
sleep 2
say "the packer packs the binary table for $pack_seconds s"
{
  end=$(($(now_ms) + pack_seconds * 1000))
  while [ "$(now_ms)" -lt "$end" ]; do
    echo "bin-pack BLOBS"
    sleep 0.3
  done
  echo quit
} | "$dbltool" open "$zst" --station PACKER >"$work/P.log" 2>&1
wait "$w1" "$w2"

packs=$(grep -cx "packed BLOBS" "$work/P.log")
say "$packs packs; the writers journaled $(cat "$work"/PW[12].journal | wc -l) changes"
grep -vx "packed BLOBS" "$work/P.log" | grep -vx opened | sort | uniq -c | head -n 10
[ "$packs" -ge 1 ] || fail "no pack succeeded"
# A put or delete that failed on the switch's note or volumes: the packer's files reached a
# writer.
switch_errors=$(cat "$work"/PW?/out.* | grep -E 'ZSW|\.z0|\.~0|\.\$0' | sort | uniq -c | head -n 5)
[ -z "$switch_errors" ] || fail "writers failed on the switch's files: $switch_errors"
cat "$work"/PW?/out.* | grep -vE '^(opened|begun|committed|put W|deleted K)' | sort | uniq -c | head -n 10

check_data "after the packs"
leftovers=$(find "$work/DB" -name 'BLOBS.ZSW' -o -name 'BLOBS.~*' -o -name 'BLOBS.$*')
[ -z "$leftovers" ] || fail "the switch left $leftovers"
last=$(printf 'bin-pack BLOBS\nquit\n' | "$dbltool" open "$zst" --station LAST 2>&1 | grep -vx opened)
[ "$last" = "packed BLOBS" ] || fail "the next pack: $last"
check_data "after the next pack"

if [ "$failures" != 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
say "all checks passed"
