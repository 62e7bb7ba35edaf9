#!/usr/bin/env bash
# The desk menu's reports and diagrams in the utility, headless under one script over a database
# dbltool makes (the report writer's ZNREP tables, the desk menu and the export log's tables):
# a report-form item (213) runs its form, the export log keeps the report and the viewer shows
# the logged text (golden screen); a diagram item computes the diagram for the outside viewer;
# a template item "rep.rwf - other.xlsx;orders.xlsx" fills one workbook from both templates and
# hands it to the system's document opener (a stub on the PATH); a PDF template item
# "t.rwf - t&a.pdf" fills the form's field from the report's XFDF line (Cyrillic text, the
# template's name escaped in the XFDF) into t.PDF, opened the same way; 220 opens a diagram in its dialog (golden screen), F2 saves
# it and the view button runs the outside viewer of the program's folder (a stub that keeps
# what it was given), which gets the display file as one argument; nothing stays in the
# program's temporary folder. Setting the diagram up with fewer positions than it uses is
# refused with its message; the common restriction's table typed, its request opened in the
# request editor with Ctrl+Enter, is saved.
# Usage: vetlan_reports_test.sh <vetlan> <dbltool> <formtool> <source dir>
# With VT_WRITE_GOLDEN=1 the golden screens are written anew.
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
formtool="$(realpath "$3")"
src="$(realpath "$4")"
golden="$src/tests/dialogs_top/golden"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_vetlan_reports
bin="$work/bin"
mkdir -p "$bin"
# The program from a folder of its own, beside the stub viewer, with the PDF fill module that
# comes with it.
for file in "$vetlan" "$(dirname "$vetlan")/libvt_pdffill.so"; do
  ln "$file" "$bin/" 2>/dev/null || cp "$file" "$bin/"
done
# Each start of the viewer appends its arguments (their count first) and keeps the display file.
cat > "$bin/diagview" <<STUB
#!/bin/sh
n=\$(ls "$work" | grep -c '^shown')
printf '%s\n' "\$#" "\$@" >> "$work/viewer_args"
cp "\${1#/F}" "$work/shown\$n.shw"
STUB
# The system's document opener: each start keeps what it was given (opener_args0, 1, ...).
cat > "$bin/xdg-open" <<STUB
#!/bin/sh
n=\$(ls "$work" | grep -c '^opener_args')
printf '%s\n' "\$#" "\$@" > "$work/opener_args\$n"
STUB
chmod +x "$bin/diagview" "$bin/xdg-open"
export PATH="$bin:$PATH"

{
  sed -n '/^database/,$p' "$src/tests/reportwriter/znrep.spec"
  cat <<'SPEC'
field КодМеню 21 size=3 char=1
field Раздел 10
field ИмяЭлемент 1 size=30
field Обстановка 1 size=60
field КодСодерж. 13
field ИмяИсточн 1 size=40
field Тип%20файла 12
field КодСеанса 13
field Нач.Данных 13
field N%20файла 12
field Размер 13
field СохрРазмер 13
field CRCресурса 13
field КодТаблицы 12
field Св.Объект 13
field ТипЭкспорт 10
field ВремяНач 7
field ВремяСозд 7
field Успех 2
field ИмяПриемн 1 size=80
table DESKMENU title=Меню%20обстановок mode=7 flags=7
use КодМеню flags=0x3000
use Раздел flags=0x1000
use ИмяЭлемент flags=0x1000
use Обстановка flags=0x1000
table RPT_MAIN mode=7 flags=7
use КодСодерж. flags=0xD000
use КодМеню flags=0x1000
use ИмяИсточн flags=0x1000
use Тип%20файла flags=0x1000
use КодСеанса flags=0x1000
use Нач.Данных flags=0x1000
use N%20файла flags=0x1000
use Размер flags=0x1000
use СохрРазмер flags=0x1000
use CRCресурса flags=0x1000
table RPT_OBJ mode=7 flags=7
use КодСодерж. flags=0x3000
use КодТаблицы flags=0x1000
use Св.Объект flags=0x1000
table EXP_PRN mode=7 flags=7
use КодСодерж. flags=0x3000
use ИмяИсточн flags=0x1000
use КодСеанса flags=0x1000
use ТипЭкспорт flags=0x1000
use ВремяНач flags=0x1000
use ВремяСозд flags=0x1000
use Успех flags=0x1000
use ИмяПриемн flags=0x1000
SPEC
} > "$work/reports.spec"
"$dbltool" zst-create "$db/REPORTS.ZST" "$work/reports.spec" >/dev/null
cp "$src/tests/reportwriter/golden/db_form.rwf" "$db/DB_FORM.RWF"
# A template report: the form writes the data of two sheets, one from each workbook.
cp "$src/tests/dialogs_top/golden/rep.rwf" "$db/rep.rwf"
cp "$src/tests/print/templates/other.xlsx" "$src/tests/print/templates/orders.xlsx" "$db/"
# A PDF form of one text field, TITLE, which the form's line fills.
cp "$src/tests/dialogs_top/golden/t.rwf" "$db/t.rwf"
cp "$src/tests/dialogs_top/title_form.pdf" "$db/t&a.pdf"
(cd "$db" && "$dbltool" open "$db/REPORTS.ZST" >"$work/fill.out" 2>&1 <<FILL) || { cat "$work/fill.out"; fail "dbltool fill"; }
create T
create C
create D
create DESKMENU
create RPT_MAIN
create RPT_OBJ
create EXP_PRN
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
add DESKMENU КодМеню=1 Раздел=0 ИмяЭлемент=VETLAN
add DESKMENU КодМеню=1.1 Раздел=6 ИмяЭлемент=Темы Обстановка=$db/DB_FORM.RWF
add DESKMENU КодМеню=1.2 Раздел=4 ИмяЭлемент=Диаграмма Обстановка=$db/TOPICS.SDF
add DESKMENU КодМеню=1.3 Раздел=8 ИмяЭлемент=Шаблоны Обстановка=rep.rwf%20-%20other.xlsx;orders.xlsx
add DESKMENU КодМеню=1.4 Раздел=8 ИмяЭлемент=Бланк Обстановка=t.rwf%20-%20t&a.pdf
quit
FILL
# A diagram of the topics: one series, a position per topic, counts of their articles.
(cd "$db" && "$formtool" sdf new TOPICS.SDF --db REPORTS.ZST >/dev/null &&
  "$formtool" sdf edit TOPICS.SDF --db REPORTS.ZST >/dev/null <<'EDIT') || fail "the diagram was not made"
title Статьи%20по%20темам
axes Темы Статьи
setup 1 3
series 1 Статьи
position 1 Альфа
position 2 Бета
position 3 Гамма
cell 1 1 count C
where cell 1 1 C КодТемы = 1
cell 1 2 count C
where cell 1 2 C КодТемы = 2
cell 1 3 count C
where cell 1 3 C КодТемы = 3
save
EDIT
# Made by formtool, it carries formtool's identification: the utility's own put in its place.
{ printf 'VETLAN Diagram File\n\r\0\0'; tail -c +24 "$db/TOPICS.SDF"; } > "$db/T.SDF"
mv "$db/T.SDF" "$db/TOPICS.SDF"
sdf_before="$(sha1sum "$db/TOPICS.SDF")"

{
  vetlan_open_lines "$db/REPORTS.ZST"
  cat <<SCRIPT
command 213 2
wait screen contains Темы и статьи
SCRIPT
  shot report
  cat <<SCRIPT
key Esc
wait idle
command 213 3
wait file $work/viewer_args
wait idle
command 213 4
wait file $work/opener_args0
wait idle
command 213 5
wait file $work/opener_args1
wait idle
command 220
wait screen contains Открыть диаграмму
text $db/TOPICS.SDF
key Enter
wait screen contains Прос
SCRIPT
  shot diagram
  cat <<SCRIPT
command 65429
wait screen contains Настройка диаграммы
key Tab
text 2
key Enter
wait screen contains Нельзя изменить настройку
key Enter
wait idle
mouse click 45 5
text C
key Ctrl+Enter
wait screen contains Запрос
key Esc
wait idle
mouse click 20 3
key End
text  за год
key F2
wait idle
command 65432
wait file $work/shown1.shw
wait idle
key Esc
wait idle
SCRIPT
} >"$work/script.txt"

# The run in the database's folder; its screens kept without trailing blanks.
run="$db"
screen_kept() { sed -i 's/[[:space:]]*$//' "$work/screens/$1.txt"; }
run_keeping_screens 280 "report diagram" "$bin/vetlan"

for name in report diagram; do
  if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$work/screens/$name.txt" "$golden/vetlan_$name.txt"; fi
  diff "$work/screens/$name.txt" "$golden/vetlan_$name.txt" || fail "the screen $name differs from the golden one"
done
# The report is logged under its desk-menu item.
logged="$(printf 'list RPT_MAIN\nquit\n' | "$dbltool" open "$db/REPORTS.ZST" | grep -v '^opened$\|^end$' || true)"
[ "$(grep -c 'ИмяИсточн=Темы ' <<<"$logged")" = 1 ] || fail "not one report logged: $logged"
# The diagram's views are logged too: the desk menu's under its item, the dialog's under the
# file the dialog names.
[ "$(grep -c 'ИмяИсточн=Диаграмма \|ИмяИсточн=TOPICS.SDF ' <<<"$logged")" = 2 ] || fail "the views are not logged: $logged"
grep -qF "ИмяИсточн=Темы " <<<"$logged" || fail "the report is not logged under its item: $logged"
# Not kept, the result file went once the log held the report.
[ ! -e "$db/DB_FORM.RPT" ] || fail "the result file stayed though the log holds it"
# The viewer ran twice (the desk menu's diagram, then the dialog's view), each time with one
# argument, "/F" and the display file, which held the diagram's counts and went afterwards.
[ "$(grep -c '^1$' "$work/viewer_args")" = 2 ] || fail "the viewer got: $(cat "$work/viewer_args")"
[ "$(grep -c '^/F/.*\.SHW$' "$work/viewer_args")" = 2 ] || fail "the viewer got: $(cat "$work/viewer_args")"
for shown_file in $(sed -n 's/^\/F//p' "$work/viewer_args"); do
  [ ! -e "$shown_file" ] || fail "the display file $shown_file stayed behind"
done
[ -s "$work/shown0.shw" ] && [ -s "$work/shown1.shw" ] || fail "a display file was empty"
# The template report: the workbook named after the form, opened with its path as one argument.
[ "$(cat "$work/opener_args0")" = "$(printf '1\n%s' "$db/rep.XLSX")" ] || fail "the opener got: $(cat "$work/opener_args0")"
[ -s "$db/rep.XLSX" ] || fail "no workbook"
[ "$(head -c 2 "$db/rep.XLSX")" = PK ] || fail "the workbook is no zip package"
# The PDF template: the form named after the report, its field holding the report's line.
[ "$(cat "$work/opener_args1")" = "$(printf '1\n%s' "$db/t.PDF")" ] || fail "the opener got: $(cat "$work/opener_args1")"
fields="$(qpdf --json --json-key=acroform "$db/t.PDF")" || fail "the filled form does not read"
grep -qF '"value": "u:Темы и статьи"' <<<"$fields" || fail "the form's field is not filled: $fields"
# No data, display or XFDF file stayed in the program's temporary folder.
[ -z "$(ls "$db/TEMP" | grep -i '^rpt\|^SHW\|^xfd')" ] || fail "a temporary file stayed: $(ls "$db/TEMP")"
# Saved with the new title.
[ "$(sha1sum "$db/TOPICS.SDF")" != "$sdf_before" ] || fail "the diagram was not saved"
{ printf 'FORMTOOL Diagram File\n\r'; tail -c +24 "$db/TOPICS.SDF"; } > "$db/BACK.SDF"
saved="$(cd "$db" && "$formtool" sdf dump BACK.SDF --db REPORTS.ZST)" || fail "the saved diagram does not read: $saved"
grep -q "за год" <<<"$saved" || fail "the saved title lacks the typed text: $saved"
# The common restriction typed (its request opened in the request editor and left as it was).
grep -q "^common restriction on C$" <<<"$saved" || fail "the saved diagram has no common restriction on C: $saved"
echo "reports and diagrams from the utility: all passed"
