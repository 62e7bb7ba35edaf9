#!/bin/bash
# rwftool run over MORVINA's description made by dbltool: the three-node form over its rows
# gives the golden report byte for byte; a picture form embeds its file, and printtool lays it
# out into a PDF holding that picture; a run that fails writes nothing.
# Usage: rwftool_run_test.sh RWFTOOL DBLTOOL PRINTTOOL SOURCE_DIR
set -u
rwftool=$1 dbltool=$2 printtool=$3 src=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
golden=$src/tests/reportwriter/golden
cd "$dir" || exit 1
"$dbltool" zst-create MORVINA.ZST "$src/tests/requests/morvina.spec" > make.out 2>&1 || { cat make.out; fail "dbltool"; }

out=$("$rwftool" --db MORVINA.ZST run "$golden/run_form.rwf" --nodes "$golden/run_nodes.json" --out R.RPT 2>&1) ||
  fail "run: $out"
[ "$out" = "written $(stat -c %s "$golden/run_form.rpt") bytes" ] || fail "run said: $out"
cmp "$golden/run_form.rpt" R.RPT || fail "the report differs from the golden one"
# A report named in Russian letters and with a blank is written under that name.
out=$("$rwftool" --db MORVINA.ZST run "$golden/run_form.rwf" --nodes "$golden/run_nodes.json" --out 'Отчёт за год.RPT' 2>&1) ||
  fail "run into a Russian name: $out"
cmp "$golden/run_form.rpt" 'Отчёт за год.RPT' || fail "the Russian-named report: $(ls)"

# Python formulas: common functions, formulas, a condition and a total, byte for byte.
out=$("$rwftool" --db MORVINA.ZST run "$golden/py_form.rwf" --nodes "$golden/run_nodes.json" --out PY.RPT 2>&1) ||
  fail "python run: $out"
cmp "$golden/py_form.rpt" PY.RPT || fail "the Python report differs from the golden one"
# Its texts need no edit for Python 3: a folder holding it checks clean.
mkdir forms && cp "$golden/py_form.rwf" forms/PY.RWF
out=$("$rwftool" check forms 2>&1) || fail "check of a clean folder: $out"
[ "$out" = ok ] || fail "check said: $out"

# The picture: one block, and the PDF of its layout holds one image of the picture's size.
cp "$golden/picture_form.rwf" PIC.RWF
cp "$src/tests/print/pictures/rgb_4x2.png" PIC.PNG
echo '{}' > EMPTY.JSON
out=$("$rwftool" --db MORVINA.ZST run PIC.RWF --nodes EMPTY.JSON --out P.RPT 2>&1) || fail "picture run: $out"
[ "$(grep -c '^#CNT.*#' P.RPT)" = 1 ] || fail "not one content block: $(cat P.RPT)"
[ "$(grep -c '^#END#' P.RPT)" = 1 ] || fail "not one content end"
grep -q '#IMG20.00,10.00,%EMBEDED%\\' P.RPT || fail "no picture command: $(cat P.RPT)"
out=$("$printtool" layout --pdf P.PDF P.RPT 2>&1) || fail "layout: $out"
images=$(pdfimages -list P.PDF | tail -n +3)
[ "$(wc -l <<< "$images")" = 1 ] || fail "images in the PDF: $images"
read -r _ _ _ width height _ <<< "$images"
[ "$width $height" = "4 2" ] || fail "the PDF's image is $width x $height: $images"

# Failing runs: the system's message, exit 1, and no report left behind.
printf '{"T": [{"НетТакогоПоля": 1}]}' > BAD.JSON
out=$("$rwftool" --db MORVINA.ZST run "$golden/run_form.rwf" --nodes BAD.JSON --out BAD.RPT 2>&1)
[ $? -eq 1 ] || fail "a bad field name passed: $out"
grep -qF 'поле "НетТакогоПоля" не найдено в таблице T' <<< "$out" || fail "bad field said: $out"
[ ! -e BAD.RPT ] || fail "a failed run left its report"
printf '{"T": [1, 2' > CUT.JSON
out=$("$rwftool" --db MORVINA.ZST run "$golden/run_form.rwf" --nodes CUT.JSON --out CUT.RPT 2>&1)
[ $? -eq 1 ] || fail "cut rows passed: $out"
grep -qF 'Ошибка в данных узлов, позиция 12: ожидается "]"' <<< "$out" || fail "cut rows said: $out"
[ ! -e CUT.RPT ] || fail "a failed run left its report"
# Over the tables themselves: ZNREP made and filled by dbltool, the form read through its
# nodes' requests, key searches and totals, with Python formulas, byte for byte.
"$dbltool" zst-create ZNREP.ZST "$src/tests/reportwriter/znrep.spec" > znrep.out 2>&1 || { cat znrep.out; fail "dbltool znrep"; }
"$dbltool" open ZNREP.ZST > fill.out 2>&1 <<'EOF2' || { cat fill.out; fail "dbltool fill"; }
create T
create C
create D
add T Код=1 Имя=Альфа Группа=1
add T Код=2 Имя=Бета Группа=1.1
add T Код=3 Имя=Гамма Группа=2
add C Код=11 КодТемы=1 Имя=Первая Сумма=110 Группа=1.1
add C Код=12 КодТемы=1 Имя=Вторая Сумма=120 Группа=1.1.1
add C Код=21 КодТемы=2 Имя=Третья Сумма=210 Группа=1
add C Код=22 КодТемы=2 Имя=Четвертая Сумма=220 Группа=2.1
add C Код=31 КодТемы=3 Имя=Пятая Сумма=310 Группа=2
add C Код=32 КодТемы=3 Имя=Шестая Сумма=320 Группа=3
add D КодТемы=1 Примеч=о%20первой
add D КодТемы=3 Примеч=о%20третьей
quit
EOF2
[ "$(grep -c '^added' fill.out)" = 11 ] || fail "dbltool added: $(cat fill.out)"
out=$("$rwftool" --db ZNREP.ZST run "$golden/db_form.rwf" --out DB.RPT 2>&1) || fail "database run: $out"
[ "$out" = "written $(stat -c %s "$golden/db_form.rpt") bytes" ] || fail "database run said: $out"
cmp "$golden/db_form.rpt" DB.RPT || fail "the database report differs from the golden one"
# Sums past 32 bits: two articles of 2147483647 more under the first topic and two of
# -2147483647 under the second; the third topic's and the whole run's sums print as before.
"$dbltool" open ZNREP.ZST > big.out 2>&1 <<'EOF2' || { cat big.out; fail "dbltool big sums"; }
add C Код=13 КодТемы=1 Имя=Большая Сумма=2147483647 Группа=1
add C Код=14 КодТемы=1 Имя=Большая Сумма=2147483647 Группа=1
add C Код=23 КодТемы=2 Имя=Малая Сумма=-2147483647 Группа=1
add C Код=24 КодТемы=2 Имя=Малая Сумма=-2147483647 Группа=1
quit
EOF2
[ "$(grep -c '^added' big.out)" = 4 ] || fail "dbltool added: $(cat big.out)"
out=$("$rwftool" --db ZNREP.ZST run "$golden/sum_form.rwf" --out SUM.RPT 2>&1) || fail "run over big sums: $out"
cmp "$golden/sum_form.rpt" SUM.RPT || fail "the sums differ: $(iconv -f CP866 -t UTF-8 SUM.RPT)"

# Without a database there is no such run.
out=$("$rwftool" run "$golden/db_form.rwf" --out NODB.RPT 2>&1)
[ $? -eq 1 ] || fail "a run without a database or rows passed: $out"
[ ! -e NODB.RPT ] || fail "a refused run left its report"

echo "rwftool run: all passed"
