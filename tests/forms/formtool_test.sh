#!/usr/bin/env bash
# formtool end to end: listings assembled into program files and run as a separate program;
# the stack dump, the output file, the numbered errors with their exit code, and a listing's
# error; the formula calculator over a table of formulas; diagram display files and diagview;
# electronic forms over a small database.
# Usage: formtool_test.sh <formtool> <folder of the listings> <diagview> <dbltool>
set -euo pipefail
formtool="$(realpath "$1")"
listings="$(realpath "$2")"
diagview="$(realpath "$3")"
dbltool="$(realpath "$4")"
work="$(mktemp -d /tmp/vt_formtool_XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
crlf() { printf '%s\r\n' "$@"; }

"$formtool" asm "$listings/conversions.kls" -o t.klm || fail "asm"
"$formtool" run t.klm --dump-stack > dump.txt || fail "run"
grep -qx '70 11 FF FF' dump.txt || fail "stack bytes: $(cat dump.txt)"
grep -qx 'words: 4464 65535' dump.txt || fail "stack words: $(cat dump.txt)"
expected="$(crlf '!!! Запуск процессора' 7TRUE | iconv -f utf-8 -t cp866)"
[ "$(cat 'OUTPUT.$$$')" = "$expected" ] || fail "output file: $(cat -v 'OUTPUT.$$$')"
# What cannot be written to the standard output fails the run.
status=0
"$formtool" run t.klm --dump-stack > /dev/full 2> err.txt || status=$?
[ "$status" = 1 ] || fail "a run into a full disk ended with $status"
grep -qx 'formtool: cannot write the standard output' err.txt || fail "full disk: $(cat err.txt)"

# Each run adds to the output file.
"$formtool" asm "$listings/loop.kls" -o loop.klm --debug
"$formtool" run loop.klm > /dev/null
tail -c 30 'OUTPUT.$$$' | grep -q "done" || fail "loop output"
[ "$(grep -c '^[1-5]' 'OUTPUT.$$$')" = 5 ] || fail "loop lines"
# Names in Russian letters and with a blank: the listing read, the program written and run
# under the names given.
cp "$listings/loop.kls" 'Цикл отчёта.kls'
"$formtool" asm 'Цикл отчёта.kls' -o 'Цикл отчёта.klm' || fail "asm of a Russian name"
[ -s 'Цикл отчёта.klm' ] || fail "Russian program name: $(ls)"
rm -f 'OUTPUT.$$$'
"$formtool" run 'Цикл отчёта.klm' > /dev/null || fail "run of a Russian name"
tail -c 30 'OUTPUT.$$$' | grep -q "done" || fail "Russian name's output"

# Numbered run-time errors: exit code 2 and the message with its source line.
for case in "outside|Ошибка 1 по адресу 900 \"Неизвестная команда\"|OUTSIDE.PAS\". Строка: 3" \
            "slot195|Ошибка 21 по адресу 0 \"Нет такой функции\"|SLOT.PAS\". Строка: 7"; do
  IFS='|' read -r name message line <<< "$case"
  "$formtool" asm "$listings/$name.kls" -o "$name.klm" --debug
  status=0
  "$formtool" run "$name.klm" 2> err.txt || status=$?
  [ "$status" = 2 ] || fail "$name: exit code $status"
  grep -qF "$message" err.txt || fail "$name: $(cat err.txt)"
  grep -qF "$line" err.txt || fail "$name: no source line: $(cat err.txt)"
done

# A library's entries by number.
"$formtool" asm "$listings/library.kls" -o lib.kll
"$formtool" run lib.kll --entry 7 > /dev/null
tail -c 40 'OUTPUT.$$$' | grep -q ' 2.50000000000000E+0000seven' || fail "library entry"

# A file that is no program, and a listing with an error.
printf 'not a program' > junk.klm
status=0
"$formtool" run junk.klm 2> err.txt || status=$?
[ "$status" = 2 ] && grep -q 'Неверная версия файла' err.txt || fail "junk: $status $(cat err.txt)"
printf 'pushb 1\nfrobnicate 2\n' > bad.kls
status=0
"$formtool" asm bad.kls -o bad.klm 2> err.txt || status=$?
[ "$status" = 1 ] && grep -q 'line 2: unknown statement: frobnicate' err.txt || fail "bad listing: $(cat err.txt)"
[ ! -e bad.klm ] || fail "a failed listing left a file"
# The formula list through the calculator, one answer a line; Cyrillic field names.
golden="$(dirname "$listings")/golden"
"$formtool" calc --field ЦЕНА=1.5 --field СУММА=12 --field КОЛ=3 < "$golden/formulas.txt" > calc.out
diff -u "$golden/formulas.out" calc.out || fail "calc answers"
printf 'A1/0\nMAX(1)\n' | "$formtool" calc --check --field A1=0 > check.out
[ "$(cat check.out)" = "$(printf '= 0\n! 14 Неверное количество параметров (6)')" ] || fail "check: $(cat check.out)"
# A diagram display file of 2 series by 3 positions: the golden bytes, and diagview's text.
"$formtool" shw write D.SHW --name D.SDF --kind 1 --title Т --series A,B --positions x,y,z \
  --options 1:2,0:0 --values "1,2,3;11,12,-"
cmp D.SHW "$golden/two_by_three.shw" || fail "display file bytes"
"$diagview" D.SHW > view.txt
diff -u "$golden/two_by_three.txt" view.txt || fail "diagview text"
# Under a name in Russian letters and with a blank: the same bytes, read back by the dump.
"$formtool" shw write 'Показ отдела.SHW' --name D.SDF --kind 1 --title Т --series A,B --positions x,y,z \
  --options 1:2,0:0 --values "1,2,3;11,12,-"
cmp 'Показ отдела.SHW' "$golden/two_by_three.shw" || fail "Russian-named display file: $(ls)"
"$formtool" shw dump 'Показ отдела.SHW' | grep -q '^kind 1, 2 series' || fail "Russian-named display file's dump"
# As the application shell starts it: "/F", the file, and the diagram's number after it.
"$diagview" "/F$PWD/D.SHW/5" > view_f.txt
diff -u "$golden/two_by_three.txt" view_f.txt || fail "diagview /F text"
# Damaged files: a count past the stream, a cut file, no file; a message, never a crash.
for damage in count cut missing; do
  cp D.SHW bad.shw
  case $damage in
    count) printf '\xff' | dd of=bad.shw bs=1 seek=16 conv=notrunc status=none ;;
    cut) truncate -s 60 bad.shw ;;
    missing) rm bad.shw ;;
  esac
  status=0
  "$diagview" bad.shw > /dev/null 2> err.txt || status=$?
  [ "$status" = 2 ] || fail "diagview $damage: exit $status $(cat err.txt)"
done
[ ! -e bad.shw ] || fail "diagview made a missing file"
# An electronic form over a table that dbltool makes: a text, a count, a sum and a formula;
# the saved file and the played text against their golden forms; a read-only opening plays
# the same.
cat > people.spec <<'SPEC'
database title=Люди
field Код 13
field Фамилия 1 size=20
field Отдел 13
table PEOPLE title=Люди mode=7
use Код flags=0xF000
use Фамилия flags=0x3000
use Отдел flags=0x1000
SPEC
"$dbltool" zst-create PEOPLE.ZST people.spec > /dev/null
{ echo "create PEOPLE"; i=0
  for d in 10 10 20 30; do i=$((i + 1)); echo "add PEOPLE Код=$i Фамилия=Ф$i Отдел=$d"; done
  echo quit; } | "$dbltool" open PEOPLE.ZST > /dev/null
printf 'new\ntitle Люди\nset 1 1 text 10 Всего\nset 1 2 count 6 PEOPLE\nset 2 2 sum 6 PEOPLE Отдел\nset 2 3 formula 8 B2/B1 2\nsave\nplay\n' |
  "$formtool" elf PEOPLE.ZST F.ELF > play.txt || fail "elf new"
cmp F.ELF "$golden/people.elf" || fail "form file bytes"
[ "$(head -c 26 F.ELF | tail -c 4)" = ELFR ] || fail "no container after the identification"
diff -u "$golden/people_play.txt" play.txt || fail "played text"
printf 'open\nplay\n' | "$formtool" elf PEOPLE.ZST F.ELF > play2.txt || fail "elf open"
diff -u "$golden/people_play.txt" play2.txt || fail "played text, read-only"
# A file that is no form: the message, no text.
printf 'not a form at all, longer than the identification' > junk.elf
printf 'open\n' | "$formtool" elf PEOPLE.ZST junk.elf 2> err.txt && fail "junk opened"
grep -q 'В файле нет электроной формы' err.txt || fail "junk: $(cat err.txt)"
# A form named in Russian letters and with a blank is saved under that name and opens again.
printf 'new\nset 1 1 text 10 Всего\nsave\n' | "$formtool" elf PEOPLE.ZST 'Форма отдела.ELF' 2> err.txt ||
  fail "elf into a Russian name: $(cat err.txt)"
printf 'open\nplay\n' | "$formtool" elf PEOPLE.ZST 'Форма отдела.ELF' > play3.txt 2> err.txt || fail "elf Russian open: $(cat err.txt)"
grep -q 'Всего' play3.txt || fail "the Russian-named form: $(ls) $(cat play3.txt)"
# Diagram files: a new one holds 10 series of 12 positions in width 19 behind the project's
# identification; one made over PEOPLE is computed into the golden display file, its hidden
# series absent; the opening codes of a missing file, another database and a foreign file.
"$formtool" sdf new d.sdf || fail "sdf new"
"$formtool" sdf dump d.sdf > dump.txt || fail "sdf dump"
grep -qx '10 series, 12 positions, width 19' dump.txt || fail "new diagram: $(cat dump.txt)"
[ "$(head -c 23 d.sdf | od -An -c | tr -s ' ' | tr -d '\n')" = \
  " F O R M T O O L D i a g r a m F i l e \n \r" ] || fail "identification: $(head -c 23 d.sdf | od -c)"
[ "$(head -c 27 d.sdf | tail -c 4)" = ELFR ] || fail "no container after the identification"
"$formtool" sdf new p.sdf --db PEOPLE.ZST || fail "sdf new over PEOPLE"
printf '%s\n' 'title Отделы' 'axes Отдел Люди' 'kind 1' 'series 1 Все 0 0' 'series 2 Скрытая 0 0 hidden' \
  'series 3 Сумма 1 2' 'position 1 Всего' 'position 2 Десятый' 'position 3 Двадцатый' \
  'cell 1 1 count PEOPLE' 'cell 1 2 count PEOPLE' 'where position 2 PEOPLE Отдел = 10' \
  'where position 3 PEOPLE Отдел = 20' 'cell 1 3 count PEOPLE' 'cell 2 1 count PEOPLE' \
  'cell 3 1 sum PEOPLE Отдел' 'cell 3 2 sum PEOPLE Отдел' 'cell 3 3 formula C4*2' 'save' |
  "$formtool" sdf edit p.sdf --db PEOPLE.ZST || fail "sdf edit"
"$formtool" sdf dump p.sdf --db PEOPLE.ZST > pdump.txt || fail "sdf dump over PEOPLE"
diff -u "$golden/people_sdf.txt" pdump.txt || fail "diagram dump"
"$formtool" sdf calc p.sdf --db PEOPLE.ZST --shw o.shw || fail "sdf calc"
cmp o.shw "$golden/people.shw" || fail "computed display file bytes"
"$formtool" shw dump o.shw | grep -q 'Скрытая' && fail "the hidden series is shown"
for case in "dump missing.sdf:no such file (code 1)" "dump d.sdf --db PEOPLE.ZST:made for another database (code 3)" \
            "dump junk.elf:not a diagram file of this project (code 4)"; do
  args="${case%%:*}"; want="${case#*:}"
  status=0
  "$formtool" sdf $args 2> err.txt || status=$?
  [ "$status" = 1 ] && grep -q "$want" err.txt || fail "sdf $args: $status $(cat err.txt)"
done
[ ! -e missing.sdf ] || fail "dump made a missing file"
# The diagram editor, headless: a formula naming its own cell (C3+1 in C3) is refused with the
# message, the dialog is left, and the file stays as it was. The kind comes from its drop-down list.
"$formtool" sdf new c.sdf --db PEOPLE.ZST || fail "sdf new for the editor"
printf '%s\n' 'title Проверка' 'series 1 Первая' 'series 2 Вторая' 'position 1 Один' 'position 2 Два' \
  'cell 2 1 count PEOPLE' 'cell 2 2 count PEOPLE' 'save' | "$formtool" sdf edit c.sdf --db PEOPLE.ZST || fail "sdf edit for the editor"
cp c.sdf c0.sdf
{ echo 'wait idle'; printf 'key %s\n' Down Down Right Right Ins; echo 'wait screen contains Позиция C3'
  printf 'key %s\n' Down Down Down Down Down Down Enter Tab; printf '%s\n' 'text C3+1' 'key Enter' \
    'wait screen contains Нельзя делать ссылку' dump 'key Enter' 'wait idle' 'key Esc' 'wait idle' 'key Alt+X' 'wait idle'
} > self.txt
mkdir -p sdfdump
"$formtool" sdf window c.sdf --db PEOPLE.ZST /SCRIPT:self.txt /DUMP:sdfdump > out.txt 2>&1 || fail "the diagram editor run: $(cat out.txt)"
diff -u "$golden/sdf_self_reference.txt" sdfdump/screen.txt || fail "the refused formula's screen"
cmp c.sdf c0.sdf || fail "the refused formula changed the file"
# The value cell's table and field tree: "сумма" chosen from the kinds' list, the tree dropped
# down under the table's line on the cell's table, open on its fields (golden screen); leaving
# changes nothing.
{ printf '%s\n' 'wait idle'; printf 'key %s\n' Down Down Right Right Ins; echo 'wait screen contains Позиция C3'
  printf 'key %s\n' Down Down Enter Tab Down; printf '%s\n' 'wait idle' dump 'key Esc' 'wait idle' 'key Esc' 'wait idle' \
    'key Alt+X' 'wait idle'; } > tree.txt
rm -rf sdfdump && mkdir sdfdump
"$formtool" sdf window c.sdf --db PEOPLE.ZST /SCRIPT:tree.txt /DUMP:sdfdump > out.txt 2>&1 || fail "the tree run: $(cat out.txt)"
diff -u "$golden/sdf_cell_tree.txt" sdfdump/screen.txt || fail "the cell dialog's tree"
cmp c.sdf c0.sdf || fail "leaving the cell dialog changed the file"
# The grid's size by a double click: fewer series than in use is refused with the message and
# changes nothing; five series are taken and saved.
printf '%s\n' 'wait idle' 'mouse double 10 5' 'wait screen contains Настройка диаграммы' 'text 1' 'key Enter' \
  'wait screen contains Нельзя изменить настройку' 'key Enter' 'wait idle' 'key Alt+X' 'wait idle' > setup1.txt
"$formtool" sdf window c.sdf --db PEOPLE.ZST /SCRIPT:setup1.txt > out.txt 2>&1 || fail "the refused setup: $(cat out.txt)"
cmp c.sdf c0.sdf || fail "the refused setup changed the file"
printf '%s\n' 'wait idle' 'mouse double 10 5' 'wait screen contains Настройка диаграммы' 'text 5' 'key Enter' 'wait idle' \
  'key F2' 'key Alt+X' 'wait idle' > setup5.txt
"$formtool" sdf window c.sdf --db PEOPLE.ZST /SCRIPT:setup5.txt > out.txt 2>&1 || fail "the setup: $(cat out.txt)"
"$formtool" sdf dump c.sdf --db PEOPLE.ZST | grep -qx '5 series, 2 positions, width 20' || fail "the setup was not saved"
# Ctrl+Enter on the value cell's table opens the request editor on the cell's request; leaving
# both changes nothing.
printf '%s\n' 'wait idle' 'key Down' 'key Down' 'key Right' 'key Ins' 'wait screen contains Позиция B3' 'key Tab' \
  'key Ctrl+Enter' 'wait screen contains выбрать записи, для которых все условия выполнены' 'key Esc' 'wait idle' \
  'key Esc' 'wait idle' 'key Alt+X' 'wait idle' > request.txt
cp c0.sdf c.sdf
"$formtool" sdf window c.sdf --db PEOPLE.ZST /SCRIPT:request.txt > out.txt 2>&1 || fail "the request editor run: $(cat out.txt)"
cmp c.sdf c0.sdf || fail "leaving the request editor changed the file"
# The series dialog: the name emptied is stored as "...", the comparison number and the
# decimals shown as 3 and 2 (decimals byte 32).
cp c0.sdf c.sdf
{ printf '%s\n' 'wait idle' 'key Down' 'key Ctrl+Enter' 'wait screen contains Серия 1' 'key End'
  printf 'key %s\n' Backspace Backspace Backspace Backspace Backspace Backspace Tab Tab Tab
  printf '%s\n' 'text 3' 'key Tab' 'text 2' 'key Enter' 'wait idle' 'key F2' 'key Alt+X' 'wait idle'; } > series.txt
"$formtool" sdf window c.sdf --db PEOPLE.ZST /SCRIPT:series.txt > out.txt 2>&1 || fail "the series dialog run: $(cat out.txt)"
"$formtool" sdf dump c.sdf --db PEOPLE.ZST | grep -q '^A2   |\.\.\. .*| kind 1 flags 0x0000 decimals 32$' ||
  fail "the series heading: $("$formtool" sdf dump c.sdf --db PEOPLE.ZST | grep '^A2')"
# Program files as the assembler writes them, modules and libraries with and without their
# debug tables, against their golden bytes; the signature's length byte names the kind.
for pair in "loop.kls loop.klm" "loop.kls loop_debug.klm --debug" "library.kls library.kll" \
            "library.kls library_debug.kll --debug"; do
  set -- $pair
  "$formtool" asm "$listings/$1" -o "$2" ${3:-}
  cmp "$2" "$golden/$2" || fail "program file $2"
done
[ "$(head -c 1 loop.klm | od -An -tu1 | tr -d ' ')" = 45 ] || fail "module signature"
[ "$(head -c 1 library.kll | od -An -tu1 | tr -d ' ')" = 46 ] || fail "library signature"
# A module whose first byte says library, and every cut of a program: the version message
# or a numbered error, never a crash.
cp loop_debug.klm wrong.klm
printf '\x2e' | dd of=wrong.klm bs=1 seek=0 conv=notrunc status=none
status=0
"$formtool" run wrong.klm 2> err.txt || status=$?
[ "$status" = 2 ] && grep -q 'Неверная версия файла' err.txt || fail "first byte 46: $status $(cat err.txt)"
size=$(stat -c %s loop_debug.klm)
for cut in 0 1 30 46 50 54 56 60 100 $((size - 1)); do
  head -c "$cut" loop_debug.klm > cut.klm
  status=0
  "$formtool" run cut.klm > /dev/null 2> err.txt || status=$?
  [ "$status" = 0 ] || [ "$status" = 2 ] || fail "cut at $cut: exit $status $(cat err.txt)"
done
# Report programs over a table T of 3 records that dbltool makes: a paged report of 70 lines
# at 20 lines a page under the program's header and above its footer, and group totals;
# both against their golden output.
cat > t.spec <<'SPEC'
database title=Тест
field Код 13
field Имя 1 size=20
field Группа 13
field Сумма 13
table T title=Таблица mode=7
use Код flags=0xF000
use Имя flags=0x3000
use Группа flags=0x1000
use Сумма flags=0x1000
SPEC
"$dbltool" zst-create T.ZST t.spec > /dev/null
{ echo "create T"
  echo "add T Код=1 Имя=Альфа Группа=1 Сумма=100"
  echo "add T Код=2 Имя=Бета Группа=1 Сумма=250"
  echo "add T Код=3 Имя=Гамма Группа=2 Сумма=75"
  echo quit; } | "$dbltool" open T.ZST > /dev/null
"$formtool" asm "$listings/report.kls" -o report.klm
"$formtool" run report.klm --db T.ZST || fail "report run"
cmp REPORT.TXT "$golden/report.txt" || fail "report output"
[ "$(grep -o '#FFD#' REPORT.TXT | wc -l)" = 4 ] || fail "report pages"
rm -f 'OUTPUT.$$$'
"$formtool" asm "$listings/totals.kls" -o totals.klm
"$formtool" run totals.klm --db T.ZST || fail "totals run"
tail -n +2 'OUTPUT.$$$' > totals.txt
cmp totals.txt "$golden/totals.txt" || fail "totals: $(iconv -f cp866 -t utf-8 totals.txt)"
# A sort by a field, descending; then a sort of an even count stops with error 4.
rm -f 'OUTPUT.$$$'
"$formtool" asm "$listings/sort.kls" -o sort.klm
status=0
"$formtool" run sort.klm --db T.ZST 2> err.txt || status=$?
[ "$status" = 2 ] && grep -q 'Ошибка 4 по адресу' err.txt || fail "sort: $status $(cat err.txt)"
[ "$(tail -n 3 'OUTPUT.$$$' | iconv -f cp866 -t utf-8 | tr -d '\r' | tr '\n' ' ')" = "Гамма Бета Альфа " ] ||
  fail "sorted: $(iconv -f cp866 -t utf-8 'OUTPUT.$$$')"
# A second database the program opens itself: its table counts, and a set operation of
# tables of two databases stops with error 12.
printf 'database title=Другая\nfield Код 13\ntable U title=Другая mode=7\nuse Код flags=0xF000\n' > u.spec
"$dbltool" zst-create U.ZST u.spec > /dev/null
printf 'create U\nadd U Код=1\nadd U Код=2\nquit\n' | "$dbltool" open U.ZST > /dev/null
rm -f 'OUTPUT.$$$'
"$formtool" asm "$listings/two_databases.kls" -o two.klm
status=0
"$formtool" run two.klm --db T.ZST 2> err.txt || status=$?
[ "$status" = 2 ] && grep -q 'Ошибка 12 по адресу' err.txt || fail "two databases: $status $(cat err.txt)"
[ "$(tail -n 1 'OUTPUT.$$$')" = "$(printf '32\r')" ] || fail "two databases' counts: $(cat -v 'OUTPUT.$$$')"
# Outside programs by their exit code; a command line goes to no shell.
rm -f 'OUTPUT.$$$'
"$formtool" asm "$listings/exec.kls" -o exec.klm
status=0
"$formtool" run exec.klm 2> err.txt || status=$?
[ "$status" = 2 ] && grep -q 'Невозможно выполнить команду' err.txt || fail "exec: $status $(cat err.txt)"
[ "$(tail -n 1 'OUTPUT.$$$')" = "$(printf 'FALSETRUETRUE\r')" ] || fail "exec answers: $(cat -v 'OUTPUT.$$$')"
echo "formtool: all passed"
