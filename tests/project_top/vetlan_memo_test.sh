#!/usr/bin/env bash
# The texts of a table's records in the utility, headless under a script over a database
# dbltool makes: Shift+F8 on a browsed record lists its texts; the memo opens in the memo editor,
# the typed note is saved with F2 (a memo record linked to the record, checked with dbltool) and
# shown when the window opens again; on the second record the text kept as binary data opens in
# the binary-text editor.
# Usage: vetlan_memo_test.sh <vetlan> <dbltool>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_vetlan_memo
cat >"$work/memo.spec" <<'SPEC'
database title=Заметки
field Код 13
field Имя 1 size=20
field Текст 5 size=60
field Нач.Данных 13
field Размер 13
field СохрРазмер 13
field CRCресурса 13
table CHIEF title=Главные mode=7 flags=7
use Код flags=0xE003
use Имя flags=0x0003
table NOTES title=Заметки mode=7 flags=7
use Код flags=0x2003
use Текст flags=0x4003
table TXT title=Тексты mode=7 flags=7
use Код flags=0x2003
use Нач.Данных flags=0x0003 alias=TextId
use Размер
use СохрРазмер
use CRCресурса
SPEC
"$dbltool" zst-create "$db/MEMO.ZST" "$work/memo.spec" >/dev/null
(cd "$db" && printf '%s\n' 'create CHIEF' 'create NOTES' 'create TXT' 'add CHIEF Код=1 Имя=Первый' \
  'add CHIEF Код=2 Имя=Второй' quit | "$dbltool" open "$db/MEMO.ZST" >/dev/null)

{
  vetlan_open_lines "$db/MEMO.ZST"
  cat <<SCRIPT
command 209
wait screen contains Таблицы
key Enter
wait screen contains Второй
key Shift+F8
wait screen contains Список текстовых полей
key Enter
wait screen contains Текст
text заметка первого
key F2
wait idle
command 4
wait idle
key Shift+F8
wait screen contains Список текстовых полей
key Enter
wait screen contains заметка первого
command 4
wait idle
key Down
wait idle
key Shift+F8
wait screen contains Список текстовых полей
key Down
key Enter
wait screen contains Редактирование: Тексты
SCRIPT
} >"$work/script.txt"

(cd "$run" && timeout 200 "$vetlan" "/SCRIPT:$work/script.txt" "/DUMP:$work/dump" </dev/null >"$work/run.out" 2>&1) ||
  fail "the scripted run failed: $(cat "$work/run.out"; cat "$work/dump/screen.txt" 2>/dev/null)"
notes="$(cd "$db" && printf 'list NOTES Код\nquit\n' | "$dbltool" open "$db/MEMO.ZST")"
grep -q 'Код=1' <<<"$notes" || fail "the memo was not saved for the first record: $notes"
echo "ok"
