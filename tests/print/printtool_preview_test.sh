#!/usr/bin/env bash
# printtool preview headless: a markup whose first command turns the paper shows its first
# page landscape (golden screen); the window's answers are 1 for print and RTF, 4 for edit, 2
# for cancel; the "Принтер" button sets the queue, orientation and options the printer keeps.
# Usage: printtool_preview_test.sh <printtool> <golden folder>
# With VT_WRITE_GOLDEN=1 the golden screen is written anew.
set -euo pipefail
printtool="$(realpath "$1")"
golden="$(realpath "$2")"
mode=script
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen_test.sh"
screen_test_begin vt_preview

printf '#LND1#Альбомная страница\r\nвторая строка\r\n' > wide.mrk
run() {  # NAME SCRIPT-LINES... ; the tool's output in NAME.out
  local name="$1"; shift
  printf '%s\n' "wait screen contains Альбомная" "$@" > "$name.txt"
  mkdir -p "$name"
  "$printtool" preview "${FILE:-wide.mrk}" --headless --printers lp,office $EXTRA /SCRIPT:"$name.txt" /DUMP:"$name" > "$name.out" 2>&1 ||
    { cat "$name.out"; fail "the $name run failed"; }
}

EXTRA="--edit --rtf out.rtf"
run shown "dump" "key Esc"
sed 's/ *$//' shown/screen.txt > preview.screen.now
if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp preview.screen.now "$golden/printtool_preview.screen"; fi
diff preview.screen.now "$golden/printtool_preview.screen" || fail "the preview differs from the golden screen"

# The answers: Enter on "Печать", Alt+T ("е" on its key) edit, Alt+R the RTF button, Esc.
for c in "print|key Enter|ответ 1" "edit|key Alt+T|ответ 4" "rtf|key Alt+R|ответ 1" "cancel|key Esc|ответ 2"; do
  IFS='|' read -r name keys answer <<<"$c"
  run "$name" "$keys"
  grep -qx "$answer" "$name.out" || fail "$name: $(cat "$name.out")"
done
# The markup named by its absolute path, the window's options after it: a file, not an option.
FILE="$PWD/wide.mrk" run absolute "key Esc"
grep -qx "ответ 2" absolute.out || fail "absolute: $(cat absolute.out)"
grep -qx "RTF out.rtf" rtf.out || fail "the RTF file was not taken: $(cat rtf.out)"
if grep -q "^RTF" print.out; then fail "print named an RTF file"; fi

# The printer's set-up: Tab to "Принтер", Enter; the second queue, landscape kept (the markup
# turned the paper), a word more in the options; accepted, then Esc.
EXTRA=""
run setup "key Tab" "key Enter" "wait screen contains Настройка принтера" "key Down" "key Tab" \
  "key Tab" "key End" "key Space" "text copies=2" "dump" "key Enter" "wait idle" "key Esc"
grep -q "media=Letter copies=2" setup/screen.txt || fail "the options line: $(cat setup/screen.txt)"
grep -qx "принтер office, альбомная, параметры media=Letter copies=2" setup.out || fail "setup: $(cat setup.out)"
echo "printtool preview: ok"
