#!/usr/bin/env bash
# A table another program keeps open for itself makes the engine retry it for as long as the
# network configuration allows (here many minutes); meanwhile the run's window answers:
# "Отмена" asks whether to stop, and "Да" ends the run as the user's interrupt, with nothing
# left behind and no error box; a service manager's SIGTERM ends the waiting program in order.
# Usage: held_table_test.sh <vetlan> <dbltool>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tests/packer/vetlan_scripts.sh"
held_test_begin vt_held_table

# SOLO is opened without sharing (mode 3): whoever opens it first has it alone.
mkdir -p "$work/db" "$work/vetlan/ZT"
cat >"$work/db/shop.spec" <<'SPEC'
database
field ID 13
field NAME 1 size=30
table SOLO mode=3
use ID flags=0xD000
use NAME flags=0x1000
table CLIENTS mode=7
use ID flags=0xD000
use NAME flags=0x1000
SPEC
(cd "$work/db" && "$dbltool" zst-create SHOP.ZST shop.spec >/dev/null) || fail "zst-create"
{
  echo "create SOLO"
  echo "create CLIENTS"
  for i in $(seq 1 20); do echo "add SOLO ID=$i NAME=s$i"; echo "add CLIENTS ID=$i NAME=c$i"; done
  echo "delete SOLO 3"
  echo "delete CLIENTS 3"
  echo "quit"
} | (cd "$work/db" && "$dbltool" open SHOP.ZST --station MAKER) >"$work/maker.out" 2>&1 \
  || fail "records: $(cat "$work/maker.out")"
# The engine would retry a held file for 1000 x 10000 / 20000 = 500 seconds. The file is
# dbltool's, made vetlan's by the identity in its first 30 bytes.
"$dbltool" netcnf-write "$work/vetlan/VETLAN.NET" HoldCount=1000 HoldDelay=10000 >/dev/null \
  || fail "netcnf-write"
printf 'VETLAN net config file\r\n\0\0\0\0\0\0' |
  dd of="$work/vetlan/VETLAN.NET" bs=30 count=1 conv=notrunc status=none
vetlan_options_lines "$work/db/SHOP.ZST" "$work/vetlan/ZT" >"$work/options.txt"
(cd "$work/vetlan" && timeout 120 "$vetlan" "/SCRIPT:$work/options.txt" >"$work/options.out" 2>&1) \
  || fail "options: $(cat "$work/options.out")"

# Another program opens SOLO and keeps it.
mkfifo "$work/holder.in"
(cd "$work/db" && exec "$dbltool" open SHOP.ZST --station HOLDER \
  <"$work/holder.in" >"$work/holder.out" 2>&1) &
holder=$!
exec 3>"$work/holder.in"
echo "count SOLO" >&3
for _ in $(seq 1 300); do
  grep -qx "count 19" "$work/holder.out" 2>/dev/null && break
  sleep 0.1
done
grep -qx "count 19" "$work/holder.out" || fail "the holder did not open SOLO: $(cat "$work/holder.out")"

{ vetlan_pack_now_lines; cat <<SCRIPT; } >"$work/pack.txt"
wait screen contains Упаковка БД :
key Esc
wait screen contains Вы желаете прервать процесс ?
key Enter
wait idle
SCRIPT
status=0
(cd "$work/vetlan" && timeout 300 "$vetlan" "/SCRIPT:$work/pack.txt" >"$work/vetlan.out" 2>&1) \
  || status=$?
[ "$status" = 0 ] || fail "vetlan ended with $status"
protocol="$(iconv -f CP866 -t UTF-8 "$work/vetlan/Vetlan.PRT")"
[[ "$protocol" == *$'Упаковка не завершена!\r\nПрервано пользователем.\r' ]] \
  || fail "protocol: $protocol"
if [ -f "$work/vetlan/VETLAN.log" ] && iconv -f CP866 -t UTF-8 "$work/vetlan/VETLAN.log" | grep -q "Ошибка Zarnex"; then
  fail "an engine error was shown: $(iconv -f CP866 -t UTF-8 "$work/vetlan/VETLAN.log")"
fi
[ -z "$(ls -A "$work/vetlan/ZT")" ] || fail "left in the temporary folder: $(ls -R "$work/vetlan/ZT")"
[ ! -e "$work/db/\$TECHTAB" ] || [ -z "$(ls -A "$work/db/\$TECHTAB")" ] || fail "packed files left"
# SIGTERM while the run waits for the held table: the program ends in order at once.
{ vetlan_pack_now_lines; cat <<SCRIPT; } >"$work/term.txt"
wait screen contains Упаковка БД :
mark $work/here
wait file $work/never
SCRIPT
(cd "$work/vetlan" && exec timeout 300 "$vetlan" "/SCRIPT:$work/term.txt" >"$work/vetlan.out" 2>&1) &
pid=$!
for _ in $(seq 1 1200); do
  [ -e "$work/here" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -e "$work/here" ] || fail "the run did not start"
# timeout passes the signal on to vetlan.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 143 ] || fail "vetlan ended with $status after SIGTERM"
protocol="$(iconv -f CP866 -t UTF-8 "$work/vetlan/Vetlan.PRT")"
[[ "$protocol" == *$'Упаковка не завершена!\r\nРабота программы прекращена по сигналу SIGTERM.\r' ]] \
  || fail "protocol after SIGTERM: $protocol"
[ -z "$(ls -A "$work/vetlan/ZT")" ] || fail "left in the temporary folder: $(ls -R "$work/vetlan/ZT")"
[ ! -e "$work/db/\$TECHTAB" ] || [ -z "$(ls -A "$work/db/\$TECHTAB")" ] || fail "packed files left"
[ ! -e "$work/vetlan/VETLAN.lck" ] || fail "the lock file was left"

# The holder still has its table as it was.
echo "count SOLO" >&3
echo quit >&3
exec 3>&-
wait "$holder" || true
holder=""
[ "$(grep -c -x "count 19" "$work/holder.out")" = 2 ] || fail "holder: $(cat "$work/holder.out")"
echo "ok"
