#!/usr/bin/env bash
# The temporary folder on the station's own device, the database on another (the usual
# setting): the packed tables move to the database's device by a copy, in the hot phase and
# in the exclusive phase, and the run completes with every record kept. Skipped when
# /dev/shm lies on the device of /tmp.
# Usage: temp_device_test.sh <vetlan> <dbltool>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tests/packer/vetlan_scripts.sh"
held_test_begin vt_temp_device
temp="$(mktemp -d /dev/shm/vt_temp_device_XXXXXX)" || { echo "skipped: no /dev/shm"; exit 0; }
trap 'rm -rf "$temp"; held_test_end' EXIT
if [ "$(stat -c %d "$temp")" = "$(stat -c %d "$work")" ]; then
  echo "skipped: /dev/shm is on the device of /tmp"
  exit 0
fi

DBLTOOL="$dbltool" bash "$root/tools/sample_db.sh" "$work/sample" 300 >"$work/sample.out" \
  || fail "sample_db: $(cat "$work/sample.out")"
records() {
  printf 'list CLIENTS\nlist ORDERS\nlist NOTES\nquit\n' |
    (cd "$work/db" && "$dbltool" open SHOP.ZST --station CHECK) | sed -e 's/^[0-9]* //' | sort
}
# The options dialog's check box "Располагать упакованные данные на диске с БД": on moves the
# packed tables in the hot phase, off in the exclusive phase.
for when in hot exclusive; do
  rm -rf "$work/db" "$work/vetlan"
  cp -a "$work/sample" "$work/db"
  mkdir -p "$work/vetlan"
  before="$(records)"
  vetlan_options_lines "$work/db/SHOP.ZST" "$temp" >"$work/options.txt"
  if [ "$when" = exclusive ]; then
    # The check box of the packed data's disk goes off.
    sed -i 's/^text 12:00$/text 12:00\nmouse click 57 11\nexpect row 11 contains диске с БД         [ ]/' \
      "$work/options.txt"
  fi
  (cd "$work/vetlan" && timeout 120 "$vetlan" "/SCRIPT:$work/options.txt" >"$work/options.out" 2>&1) \
    || fail "$when: options: $(cat "$work/options.out")"
  { vetlan_pack_now_lines; cat <<SCRIPT; } >"$work/pack.txt"
wait screen contains Для продолжения работы
key Enter
wait screen contains Упаковка завершена.
key Enter
SCRIPT
  status=0
  (cd "$work/vetlan" && timeout 120 "$vetlan" "/SCRIPT:$work/pack.txt" >"$work/vetlan.out" 2>&1) \
    || status=$?
  [ "$status" = 0 ] || fail "$when: vetlan ended with $status"
  protocol="$(iconv -f CP866 -t UTF-8 "$work/vetlan/Vetlan.PRT")"
  grep -qF "Работа завершена" <<<"$protocol" || fail "$when: protocol: $protocol"
  [ "$(stat -c %s "$work/db/ORDERS.ZDR")" -le 32 ] || fail "$when: ORDERS was not packed"
  [ "$(records)" = "$before" ] || fail "$when: the records changed"
  [ -z "$(ls -A "$temp")" ] || fail "$when: left in the temporary folder: $(ls -R "$temp")"
  [ ! -e "$work/db/\$TECHTAB" ] || [ -z "$(ls -A "$work/db/\$TECHTAB")" ] || fail "$when: packed files left"
done
echo "ok"
