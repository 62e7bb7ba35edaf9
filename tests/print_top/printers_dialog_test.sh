#!/usr/bin/env bash
# The printers dialog through entrytool's printer panel (F9) over a database with command sets,
# its printers the queues of a private CUPS server. The user gives the second queue the command
# set "IBM Proprinter", turns graphic printing on with landscape paper and a centred area, and
# composes the initialisation commands "Двойная высота" and "Отступ" with the value 5. When the
# program ends its configuration file holds them: `printtool prncode list` and `printtool
# config` show them and the printer map is stored as the golden bytes. A second run shows them
# again in the dialog, except the command whose symbol PCMDS no longer has; a database without
# PRNS does not open the dialog at all.
#   printers_dialog_test.sh ENTRYTOOL DBLTOOL PRINTTOOL GOLDEN
set -euo pipefail
entrytool=$(realpath "$1")
dbltool=$(realpath "$2")
printtool=$(realpath "$3")
golden=$(realpath "$4")
fixtures=$(cd "$(dirname "$0")/../print" && pwd)
for program in cupsd lpadmin lpstat; do
  command -v "$program" >/dev/null || PATH=$PATH:/usr/sbin
  command -v "$program" >/dev/null || { echo "printers_dialog: $program missing"; exit 1; }
done
fail() { echo "printers_dialog: $*"; exit 1; }

tmp=$(mktemp -d)
cupsd_pid=
cleanup() {
  private_cups_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
source "$fixtures/../support/private_cups.sh"
private_cups_start "$tmp/cups"
lpadmin -p first -E -v "file://$tmp/cups/out/first.prn" -P "$tmp/cups/pass.ppd" 2>/dev/null
lpadmin -p second -E -v "file://$tmp/cups/out/second.prn" -P "$tmp/cups/pass.ppd" 2>/dev/null
lpadmin -d second

cd "$tmp"
export LC_ALL=C.UTF-8 VT_TEST=1
"$dbltool" zst-create CS.ZST "$fixtures/command_sets.spec" >/dev/null
"$dbltool" open CS.ZST <"$fixtures/command_sets.dbl" >/dev/null
printf 'add PRNS КодПринт=2 ИмяНабора=IBM%%20Proprinter\nquit\n' | "$dbltool" open CS.ZST >/dev/null

# The second queue's command set chosen from PRNS; graphic printing on, then "Альбом" and "По
# центру"; in the command list Ins offers PCMDS: "Двойная высота" at once, "Отступ" after its
# parameter's value.
cat > set.txt <<'S'
wait idle
key F9
wait screen contains Настройки принтеров
wait screen contains second
key Down
key Enter
wait screen contains IBM Proprinter
key Down
key Enter
wait screen contains IBM Proprinter
mouse click 5 9
mouse click 5 12
mouse click 41 12
mouse click 10 14
key Ins
wait screen contains Стиль шрифта
key Enter
wait screen contains Двойная высота
key Ins
wait screen contains Стиль шрифта
key Down
key Enter
wait screen contains Параметры
text 5
key Enter
wait screen contains Отступ: Число - 5
dump
mouse click 18 20
wait idle
key Alt+X
S
mkdir -p set
"$entrytool" CS.ZST PRNS /PRINTERS /SCRIPT:set.txt /DUMP:set > set.out 2>&1 || { cat set.out; fail "the dialog's run failed"; }
grep -q '^║ ║  second  *IBM Proprinter ' set/screen.txt || { cat set/screen.txt; fail "the second queue's row"; }
grep -q '^║ ║  first  *▲ ║' set/screen.txt || { cat set/screen.txt; fail "the first queue got a set"; }
[[ -f ENTRYTOOL.CNF ]] || fail "no configuration file"

[[ $("$printtool" prncode list --config ENTRYTOOL.CNF) == "second 2" ]] ||
  fail "printer codes: $("$printtool" prncode list --config ENTRYTOOL.CNF)"
expected=$'ИницПринт=#DHG##ALI5#\nГрафПечать=Да\nОриентСтр=Нет\nОриентCПП=2'
dumped=$("$printtool" config --config ENTRYTOOL.CNF ИницПринт ГрафПечать ОриентСтр ОриентCПП)
[[ $dumped == "$expected" ]] || fail "the configuration: $dumped"
# The printer map's item as stored: its class, then each printer's code and name.
at=$(grep -obUa "tPrinterInfoCollection" ENTRYTOOL.CNF | cut -d: -f1)
[[ -n $at ]] || fail "the printer map is not stored"
stored=$(tail -c +$((at - 2)) ENTRYTOOL.CNF | head -c "$(wc -w < "$golden/printer_map.hex")" | od -An -tx1 -v)
[[ $stored == "$(cat "$golden/printer_map.hex")" ]] || { echo "$stored"; fail "the stored map differs from printer_map.hex"; }

# PCMDS without "Отступ": read back, the dialog shows the rest as it was stored.
printf 'keyed-delete PCMDS КодКоманды=2\nquit\n' | "$dbltool" open CS.ZST >/dev/null
cat > again.txt <<'S'
wait idle
key F9
wait screen contains IBM Proprinter
wait screen contains Двойная высота
dump
key Esc
wait idle
key Alt+X
S
mkdir -p again
"$entrytool" CS.ZST PRNS /PRINTERS /SCRIPT:again.txt /DUMP:again > again.out 2>&1 || { cat again.out; fail "the second run failed"; }
for row in '║  \[X\] Графическая печать (Windows)' '║  (•) Альбом  *(•) По центру' '║ Двойная высота  '; do
  grep -q "$row" again/screen.txt || { cat again/screen.txt; fail "not read back: $row"; }
done
! grep -q "Отступ" again/screen.txt || { cat again/screen.txt; fail "a command PCMDS lost is listed"; }
# Cancelled, the dialog left the stored commands as they were.
[[ $("$printtool" config --config ENTRYTOOL.CNF ИницПринт) == "ИницПринт=#DHG##ALI5#" ]] ||
  fail "the cancelled dialog changed the commands"

# Without PRNS the printer panel does not open the dialog.
mkdir bare
printf 'database\nfield Код 13\ntable T mode=7\nuse Код flags=0xD000\n' > bare/bare.spec
(cd bare && "$dbltool" zst-create BARE.ZST bare.spec >/dev/null && printf 'create T\nquit\n' | "$dbltool" open BARE.ZST >/dev/null)
cat > bare.txt <<'S'
wait idle
key F9
wait idle
dump
key Alt+X
S
mkdir -p bare/dump
(cd bare && "$entrytool" BARE.ZST T /PRINTERS /SCRIPT:../bare.txt /DUMP:dump > out 2>&1) || { cat bare/out; fail "the run without PRNS failed"; }
! grep -q "Настройки принтеров" bare/dump/screen.txt || fail "the dialog opened without PRNS"
echo "printers_dialog: passed"
