#!/usr/bin/env bash
# A compiled library beside a table takes part in every change of its records: CARDS.KLL,
# assembled by formtool, asks for its entries before a change, when the dialog closes and after
# it (flags 0x02, 0x04, 0x08), refuses deletions, keeps a dialog open at its first close and
# writes a duplicate itself (flag 0x10), so that entrytool's changer writes none. The same
# changes without the library go through.
# Usage: entrytool_module_test.sh <entrytool> <dbltool> <formtool>
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
formtool="$(realpath "$3")"
mode=script
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_entry_module

cat > cards.spec <<'SPEC'
database title=Картотека
field Код 13
field Имя 1 size=20
field Номер 13
table CARDS title=Карточки mode=7 flags=7
use Код flags=0xE003
use Имя flags=0x2003
use Номер flags=0x2003
SPEC
"$dbltool" zst-create CARDS.ZST cards.spec >/dev/null
printf 'create CARDS\nadd CARDS Код=1 Имя=Альфа Номер=10\nadd CARDS Код=2 Имя=Бета Номер=20\nquit\n' |
  "$dbltool" open CARDS.ZST >/dev/null
listing() { printf 'list CARDS\nquit\n' | "$dbltool" open CARDS.ZST | grep -v '^opened$\|^end$'; }

# The data segment: 782 the operation in, the answer out (1 agrees); 783 the flags word; 900
# and 908 the operation and the count of closes as 32-bit numbers to compare.
cat > module.lst <<'L'
library
export 16 init
export 17 before
export 18 close
export 19 after
export 21 fin
start s
s: end
init: pushw 14
store 783 2
pushb 1
store 782 1
end
before: pushl 0
store 900 4
load 782 1
store 900 1
pushb 1
store 782 1
load 900 4
pushl 4
cmp 11 5
jf before_end
pushb 0
store 782 1
before_end: end
close: incb 904
pushl 0
store 908 4
load 904 1
store 908 1
pushb 1
store 782 1
load 908 4
pushl 1
cmp 11 5
jf close_end
pushb 0
store 782 1
close_end: end
after: pushl 0
store 900 4
load 782 1
store 900 1
load 900 4
pushl 3
cmp 11 5
jf after_end
pushw 30
store 783 2
after_end: pushb 1
store 782 1
end
fin: end
L

# Record 1 is not deleted; its edit stays on the screen at the first Enter and is written at the
# second; its duplicate as record 9 is left to the library.
cat > changes.txt <<'S'
wait idle
command 318
wait idle
expect screen contains Альфа
command 1520
wait screen contains Редактирование строки
key Tab
key Ctrl+Y
text Гамма
key Enter
wait idle
expect screen contains Редактирование строки
key Enter
wait screen contains Гамма
command 1521
wait screen contains Дублирование строки
key Ctrl+Y
text 9
key Enter
wait idle
expect screen contains Дублирование строки
key Enter
wait idle
S
"$formtool" asm module.lst -o CARDS.KLL >/dev/null || fail "the library was not assembled"
mkdir -p run
"$entrytool" CARDS.ZST CARDS /USER:7 /SCRIPT:changes.txt /DUMP:run > run.out 2>&1 ||
  { cat run.out; fail "the run with the library failed"; }
[ "$(listing | wc -l)" = 2 ] || fail "the library's refusals did not hold: $(listing)"
listing | grep -q 'Код=1 Имя=Гамма ' || fail "the edit was not written: $(listing)"
listing | grep -q 'Код=9 ' && fail "the changer wrote the library's duplicate"

# Without the library the deletion is asked for and the duplicate written.
rm CARDS.KLL
cat > plain.txt <<'S'
wait idle
command 318
wait screen contains удалить эту запись
key Enter
wait screen contains 1:1
command 1521
wait screen contains Дублирование строки
key Ctrl+Y
text 9
key Enter
wait screen contains 2:2
S
"$entrytool" CARDS.ZST CARDS /USER:7 /SCRIPT:plain.txt /DUMP:run > plain.out 2>&1 ||
  { cat plain.out; fail "the run without the library failed"; }
listing | grep -q 'Код=1 ' && fail "the deletion did not happen: $(listing)"
listing | grep -q 'Код=9 ' || fail "the duplicate was not written: $(listing)"
echo "entrytool module: ok"
