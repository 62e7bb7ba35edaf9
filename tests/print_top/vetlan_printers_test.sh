#!/usr/bin/env bash
# The printers dialog in the packing utility, headless, its printers the queues of a private CUPS
# server:
# - over a database with command sets and without users of its own, the printer panel (command
#   45000) opens the dialog; the second queue is given "IBM Proprinter" and the dialog accepted.
#   Print output ends before the project writes VETLAN.CNF at the program's end: the code must
#   still be there, read back by `printtool prncode list`, and shown again by the next run;
# - over a database that keeps its own users and has PRNS, the panel does not open the dialog
#   before anybody logs in; once the administrator has logged in (a session open) it does.
# Usage: vetlan_printers_test.sh VETLAN DBLTOOL PRINTTOOL USERS_SPEC
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
printtool="$(realpath "$3")"
users_spec="$(realpath "$4")"
fixtures="$(cd "$(dirname "${BASH_SOURCE[0]}")/../print" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/private_cups.sh"
scripted_run_begin vt_vetlan_printers
trap 'private_cups_stop; scripted_run_end' EXIT
for program in cupsd lpadmin lpstat; do
  command -v "$program" >/dev/null || PATH=$PATH:/usr/sbin
  command -v "$program" >/dev/null || fail "$program missing"
done
private_cups_start "$work/cups"
for queue in first second; do
  lpadmin -p "$queue" -E -v "file://$work/cups/out/$queue.prn" -P "$work/cups/pass.ppd" 2>/dev/null
done
export VT_TEST=1

# "vetlan_run NAME": runs the utility in $run under the script $work/NAME.txt; it must end well.
vetlan_run() {
  local status=0
  mkdir -p "$work/dump_$1"
  (cd "$run" && timeout 200 "$vetlan" "/SCRIPT:$work/$1.txt" "/DUMP:$work/dump_$1" </dev/null \
    >"$work/$1.out" 2>&1) || status=$?
  [ "$status" = 0 ] || fail "the run $1 ended with $status: $(cat "$work/$1.out")"
}
quit_lines='key Alt+X
wait screen contains Вы действительно хотите завершить работу?
key Enter
wait idle'

# The command sets' database.
"$dbltool" zst-create "$db/CS.ZST" "$fixtures/command_sets.spec" >/dev/null
"$dbltool" open "$db/CS.ZST" <"$fixtures/command_sets.dbl" >/dev/null
printf 'add PRNS КодПринт=2 ИмяНабора=IBM%%20Proprinter\nquit\n' | "$dbltool" open "$db/CS.ZST" >/dev/null

{
  vetlan_open_lines "$db/CS.ZST"
  cat <<'SCRIPT'
command 45000
wait screen contains Настройки принтеров
wait screen contains second
key Down
key Enter
wait screen contains IBM Proprinter
key Down
key Enter
wait screen contains IBM Proprinter
dump
mouse click 18 20
wait idle
SCRIPT
  echo "$quit_lines"
} >"$work/set.txt"
vetlan_run set
grep -q '║  second  *IBM Proprinter ' "$work/dump_set/screen.txt" \
  || fail "the second queue did not get the set: $(cat "$work/dump_set/screen.txt")"
[ -f "$run/VETLAN.CNF" ] || fail "no configuration file"
codes="$("$printtool" prncode list --config "$run/VETLAN.CNF")"
[ "$codes" = "second 2" ] || fail "the printer codes kept at the end: '$codes'"

# The next run reads the code back with the configuration.
{
  vetlan_open_lines "$db/CS.ZST"
  cat <<'SCRIPT'
command 45000
wait screen contains Настройки принтеров
wait screen contains IBM Proprinter
dump
key Esc
wait idle
SCRIPT
  echo "$quit_lines"
} >"$work/again.txt"
vetlan_run again
grep -q '║  second  *IBM Proprinter ' "$work/dump_again/screen.txt" \
  || fail "the next run lost the code: $(cat "$work/dump_again/screen.txt")"

# A database with its own users and PRNS.
users="$work/users"
mkdir -p "$users"
awk '/^table / && !done { print "field КодПринт 10"; print "field ИмяНабора 1 size=30"; done = 1 } { print }
     END { print "table PRNS mode=7"; print "use КодПринт flags=0xD000"; print "use ИмяНабора flags=0x1000" }' \
  "$users_spec" >"$work/users.spec"
vetlan_users_database "$users" "$work/users.spec"
# A session of today's, so the login is not held for a long gap since the last one.
today="$(date +%d.%m.%Y)"
printf 'create PRNS\nadd PRNS КодПринт=2 ИмяНабора=IBM%%20Proprinter\nadd SEANS КодСеанса=1 КодСтанции=1 ДатаВхода=%s ДатаВыхода=%s КодПодр=0\nquit\n' "$today" "$today" |
  (cd "$users" && "$dbltool" open "$users/USRDB.ZST" >/dev/null)
{
  vetlan_open_lines "$users/USRDB.ZST"
  cat <<'SCRIPT'
command 45000
wait idle
dump
key Ctrl+I
wait screen contains Ввод пароля
text 111
key Tab
text 222
key Enter
wait screen contains Добро пожаловать, Иванов!
key Enter
wait idle
command 45000
wait screen contains Настройки принтеров
wait screen contains IBM Proprinter
key Esc
wait idle
SCRIPT
  echo "$quit_lines"
} >"$work/login.txt"
# The run's one dump is the screen before the login; after it the script waits for the dialog.
vetlan_run login
[ -s "$work/dump_login/screen.txt" ] || fail "the screen before the login was not dumped"
! grep -q "Настройки принтеров" "$work/dump_login/screen.txt" \
  || fail "the dialog opened without a session: $(cat "$work/dump_login/screen.txt")"
echo "PASS"
