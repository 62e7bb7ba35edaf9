#!/usr/bin/env bash
# The dump counts every key: a record present twice (as a faulty merge could leave it) fails
# the dump and the replay, it never hides behind its twin.
#
#   dump_check.sh E2ETOOL DBLTOOL WORKDIR
set -uo pipefail
source "$(dirname "$0")/common.sh"
tool=$1 dbltool=$2 work=$3

start_scenario "$tool" "$work" 1000 100 DB
# The same key once more: the engine takes it.
added=$(printf 'add BLOBS KEY=K0000005\nquit\n' | "$dbltool" open "$zst" --station TWIN 2>&1 | grep -vx opened)
grep -q "^added " <<<"$added" || { echo "FAIL: the record was not added: $added"; exit 1; }
if (cd "$work/FX" && "$tool" dump "$zst" "$work/after" >"$work/dump.txt" 2>&1); then
  fail "the dump passed a key present twice"
fi
grep -q "dump: BLOBS K0000005 is there 2 times" "$work/dump.txt" || fail "the dump did not name the key: $(cat "$work/dump.txt")"
# A dump file with the key twice is refused by the replay.
cp -a "$work/before" "$work/twice"
grep "^K0000007 " "$work/before/BLOBS.dump" >>"$work/twice/BLOBS.dump"
if (cd "$work/FX" && "$tool" replay "$work/before" "$work/twice" >"$work/replay.txt" 2>&1); then
  fail "the replay passed a dump with a key twice"
fi
grep -q "K0000007 comes twice" "$work/replay.txt" || fail "the replay did not name the key: $(cat "$work/replay.txt")"

if [ "$failures" != 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
say "all checks passed"
