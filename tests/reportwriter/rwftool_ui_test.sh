#!/bin/bash
# rwftool ui over MORVINA's description and the golden form, headless: each window's screen
# against its golden dump, and a node branch deleted and accepted, the saved form read back.
# Usage: rwftool_ui_test.sh RWFTOOL DBLTOOL SOURCE_DIR   (VT_UPDATE_GOLDEN=1 writes the dumps)
set -u
rwftool=$1 dbltool=$2 src=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
golden=$src/tests/reportwriter/golden
cd "$dir" || exit 1
"$dbltool" zst-create MORVINA.ZST "$src/tests/requests/morvina.spec" > make.out 2>&1 || { cat make.out; fail "dbltool"; }
cp "$golden/fixture.rwf" F.RWF

# window NAME SCRIPT-LINES... -- OPTIONS...: the screen after the lines is the golden
# ui_NAME.txt; Esc ends the window (twice for the character table and its line); what rwftool
# printed is kept in NAME.out.
window() {
  local name=$1; shift
  local keys=()
  while [ "$1" != "--" ]; do keys+=("$1"); shift; done
  shift
  mkdir -p "dump_$name"
  { echo "wait idle"; for k in "${keys[@]}"; do echo "$k"; echo "wait idle"; done; echo "dump"; echo "key Esc"
    case $name in chars*) echo "wait idle"; echo "key Esc" ;; esac; } > "$name.script"
  "$rwftool" ui "$@" /SCRIPT:"$name.script" /DUMP:"dump_$name" > "$name.out" 2>&1 || fail "$name: $(cat "$name.out")"
  if [ "${VT_UPDATE_GOLDEN:-}" = 1 ]; then cp "dump_$name/screen.txt" "$golden/ui_$name.txt"; fi
  cmp -s "dump_$name/screen.txt" "$golden/ui_$name.txt" || { diff "dump_$name/screen.txt" "$golden/ui_$name.txt"; fail "$name: the screen differs"; }
}

window nodes -- /SHOW:nodes /DB:MORVINA.ZST /FORM:F.RWF
grep -qx "отказ" nodes.out || fail "nodes: $(cat nodes.out)"
cmp -s F.RWF "$golden/fixture.rwf" || fail "a cancelled node editor changed the file"
# The field group of "Отделы" opened with "+"; the focus on its second field.
window outline "key Down" "key Down" "key +" "key Down" "key Down" -- /SHOW:outline /DB:MORVINA.ZST /FORM:F.RWF
grep -qx "Название - Отделы" outline.out || fail "outline: $(cat outline.out)"
window functions -- /SHOW:functions
window chars_below "key Ctrl+K" -- /SHOW:chars /ROW:5
window chars_above "key Ctrl+K" -- /SHOW:chars /ROW:21
window line -- /SHOW:line /DB:MORVINA.ZST /FORM:F.RWF /LINE:2
window font -- /SHOW:font /DB:MORVINA.ZST /FORM:F.RWF /LINE:2 /FIELD:1
window position -- /SHOW:position /DB:MORVINA.ZST /FORM:F.RWF /LINE:2 /FIELD:1
window field -- /SHOW:field /DB:MORVINA.ZST /FORM:F.RWF /LINE:2 /FIELD:1
grep -qx "отказ" field.out || fail "field: $(cat field.out)"
cmp -s F.RWF "$golden/fixture.rwf" || fail "a cancelled dialog changed the file"

# The field dialog accepted: a new string field typed in past the first line's last field, then
# the line's first field made a formula; the saved form shows both and reads back.
{ echo "wait idle"; echo "key Down"; for i in 1 2 3 4 5 6; do echo "key Up"; done
  for i in 1 2 3 4 5; do echo "key Down"; done
  printf 'key Enter\nwait idle\nkey Tab\ntext Новое\nkey Tab\ntext Текст поля\nwait idle\nkey Enter\n'; } > add.script
"$rwftool" ui /SHOW:field /DB:MORVINA.ZST /FORM:F.RWF /LINE:1 /FIELD:4 /SCRIPT:add.script > add.out 2>&1 || fail "add: $(cat add.out)"
grep -qx 'принят: tRFStr "Новое"' add.out || fail "add: $(cat add.out)"
{ echo "wait idle"; echo "key Down"; for i in 1 2 3 4 5 6; do echo "key Up"; done
  for i in 1 2 3 4 5 6 7 8 9; do echo "key Down"; done
  printf 'key Enter\nwait idle\nkey Enter\n'; } > calc.script
"$rwftool" ui /SHOW:field /DB:MORVINA.ZST /FORM:F.RWF /LINE:1 /FIELD:1 /SCRIPT:calc.script > calc.out 2>&1 || fail "calc: $(cat calc.out)"
grep -qx 'принят: tRFCalc "Заголовок"' calc.out || fail "calc: $(cat calc.out)"
out=$("$rwftool" --db MORVINA.ZST dump F.RWF 2>&1) || fail "dump after the field dialog: $out"
grep -qF 'line 1 kind=Заголовок страницы flags=2 fields=4' <<< "$out" || fail "the new field is missing: $out"
grep -qF 'field 1 tRFCalc "Заголовок" width=40 dec=0 flags=0x0 wrap=0 man=2/0 text="Отчёт по отделам"' <<< "$out" ||
  fail "the formula is missing: $out"
grep -qF 'field 4 tRFStr "Новое" width=10 dec=0 flags=0x0 wrap=0 man=0/-1 text="Текст поля"' <<< "$out" ||
  fail "the new field is missing: $out"
out=$("$rwftool" --db MORVINA.ZST check F.RWF 2>&1) || fail "check after the field dialog: $out"
[ "$out" = "ok" ] || fail "check said: $out"
cp "$golden/fixture.rwf" F.RWF

# "A" from the table typed into the line.
printf 'wait idle\nkey Ctrl+K\nwait screen contains Код символа: 176\ntext A\nkey Enter\nwait idle\nkey Esc\n' > typed.script
"$rwftool" ui /SHOW:chars /SCRIPT:typed.script > typed.out 2>&1 || fail "typed: $(cat typed.out)"
grep -qx "коды: 65" typed.out || fail "typed: $(cat typed.out)"

# The branch of "КодОтдела-Лица" deleted and accepted: the saved form has neither the nodes
# nor the fields that take their data from them, and reads back.
cat > delete.script <<'SCRIPT'
wait idle
key Down
key Down
key Ctrl+Del
wait screen contains Вы хотите удалить узел
key Enter
wait idle
key Enter
SCRIPT
"$rwftool" ui /SHOW:nodes /DB:MORVINA.ZST /FORM:F.RWF /SCRIPT:delete.script > delete.out 2>&1 || fail "delete: $(cat delete.out)"
grep -qx "принят" delete.out || fail "delete: $(cat delete.out)"
out=$("$rwftool" --db MORVINA.ZST dump F.RWF 2>&1) || fail "dump after the deletion: $out"
grep -qF "nodes=2" <<< "$out" || fail "the branch stayed: $out"
for gone in 'КодОтдела-Лица' 'Команды' '"Фамилия"' '"Хвост"' '"Всего"' '"Ном"'; do
  grep -qF "$gone" <<< "$out" && fail "the deleted branch left $gone: $out"
done
grep -qF 'tRFCalc "Расчёт"' <<< "$out" || fail "a field of no node went: $out"
out=$("$rwftool" --db MORVINA.ZST check F.RWF 2>&1) || fail "check after the deletion: $out"
[ "$out" = "ok" ] || fail "check said: $out"
echo "rwftool ui: all passed"
