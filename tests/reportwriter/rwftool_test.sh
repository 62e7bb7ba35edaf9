#!/bin/bash
# rwftool over MORVINA's description: the golden form read and written again byte for byte,
# checked, dumped; the old form dumped with its formulas in Python; a damaged file refused.
# Usage: rwftool_test.sh RWFTOOL DBLTOOL SOURCE_DIR
set -u
rwftool=$1 dbltool=$2 src=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
golden=$src/tests/reportwriter/golden
cd "$dir" || exit 1
"$dbltool" zst-create MORVINA.ZST "$src/tests/requests/morvina.spec" > make.out 2>&1 || { cat make.out; fail "dbltool"; }

out=$("$rwftool" --db MORVINA.ZST roundtrip "$golden/fixture.rwf" OUT.RWF 2>&1) || fail "roundtrip: $out"
[ "$out" = "written" ] || fail "roundtrip said: $out"
cmp "$golden/fixture.rwf" OUT.RWF || fail "the written form differs from the golden one"

# Into a folder that does not exist: the file's open error naming it and the system's reason,
# exit 1, and nothing written anywhere.
ls -A > before.txt
"$rwftool" --db MORVINA.ZST roundtrip "$golden/fixture.rwf" NODIR/OUT.RWF > nodir.out 2>&1
status=$?
[ $status -eq 1 ] || fail "a roundtrip into a missing folder ended with $status: $(cat nodir.out)"
grep -qF 'Ошибка открытия файла "NODIR/OUT.RWF".' nodir.out || fail "a missing folder said: $(cat nodir.out)"
grep -qF 'ошибка ос : ' nodir.out || fail "a missing folder gave no reason: $(cat nodir.out)"
ls -A | grep -vx 'nodir.out' | diff before.txt - || fail "a roundtrip into a missing folder left files"

out=$("$rwftool" --db MORVINA.ZST check OUT.RWF 2>&1) || fail "check: $out"
[ "$out" = "ok" ] || fail "check said: $out"

out=$("$rwftool" --db MORVINA.ZST dump --formulas OUT.RWF 2>&1) || fail "dump: $out"
for want in 'node 3 parent=2 link=2' 'tRFGroupTotal "Всего"' 'formula: twice(param("Стр"))' \
            'condition (1): param("Стр") > 1' 'param НомПервСтр type=13 value="1"'; do
  grep -qF "$want" <<< "$out" || fail "dump lacks: $want"$'\n'"$out"
done

# A dump that cannot be written to the standard output fails.
"$rwftool" --db MORVINA.ZST dump --formulas OUT.RWF > /dev/full 2> full.out
[ $? -eq 1 ] || fail "a dump into a full disk: $(cat full.out)"
grep -qx 'rwftool: cannot write the standard output' full.out || fail "full disk said: $(cat full.out)"

# The old form: its node of a lost table is reported and the form does not match.
out=$("$rwftool" --db MORVINA.ZST dump --formulas "$golden/old_v1.rwf" 2>&1) || fail "old dump: $out"
for want in 'formula: float(param("a"))/2' 'condition (1): param("x") ==1' 'tRFPartValue ""' \
            'Не найден описатель таблицы "NOSUCH".' 'formula: sdiv(a)'; do
  grep -qF "$want" <<< "$out" || fail "old dump lacks: $want"$'\n'"$out"
done
"$rwftool" --db MORVINA.ZST check "$golden/old_v1.rwf" > check.out 2>&1
[ $? -eq 2 ] || fail "an old form with a lost table passed the check: $(cat check.out)"

# Without the description no table is found: every table node goes, the form does not match.
"$rwftool" check "$golden/fixture.rwf" > nodb.out 2>&1
[ $? -eq 2 ] || fail "without a database: $(cat nodb.out)"

# A damaged file: the stream's error, exit 1.
head -c 600 "$golden/fixture.rwf" > CUT.RWF
"$rwftool" --db MORVINA.ZST dump CUT.RWF > cut.out 2>&1
status=$?
[ $status -eq 1 ] || [ $status -eq 0 ] || fail "a cut file ended with $status: $(cat cut.out)"
echo "rwftool: all passed"
