#!/usr/bin/env bash
# brwtool's record window over a code table that dbltool makes, headless under a script: the
# tree with its pictures, heirs removed by command and added by clicks on the picture (the
# left button the direct heirs, the right one all), Backspace to the owner, and the view
# options dialog against a golden screen, whose choice then indents the code column.
# Usage: brwtool_codes_test.sh <brwtool> <dbltool>
# With VT_UPDATE_GOLDEN=1 the golden screen is written anew.
set -euo pipefail
golden="$(cd "$(dirname "$0")" && pwd)/golden/codes_options.txt"
brwtool="$(realpath "$1")"
dbltool="$(realpath "$2")"
work="$(mktemp -d /tmp/vt_brwcodes_XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }

cat > cat.spec <<'SPEC'
database title=Каталог
field Код 21 size=3
field Узел 10
field Название 1 size=12
table CATALOG title=Каталог kind=4 mode=7 flags=7
use Код flags=0x5004
use Узел flags=0x21000
use Название flags=0x1014
SPEC
"$dbltool" zst-create CAT.ZST cat.spec >/dev/null
{
  echo "create CATALOG"
  for node in "1 Одежда" "1.1 Куртки" "1.1.1 Зимние" "1.2 Брюки" "2 Обувь" "3 Посуда" "3.1 Чашки"; do
    set -- $node
    echo "code-add CATALOG $1 Название=$2"
  done
  echo quit
} | "$dbltool" open CAT.ZST >/dev/null

# The picture of the first row stands in column 10 of the screen.
cat > tree.txt <<'S'
wait idle
expect row 3 contains [-] Одежда
expect row 5 contains [ ] Зимние
command 65507
wait idle
expect row 3 contains [+] Одежда
expect row 4 contains [ ] Обувь
mouse click 10 3
wait idle
expect row 3 contains [-] Одежда
expect row 4 contains [+] Куртки
mouse click 10 3 right
wait idle
expect row 4 contains [-] Куртки
expect row 5 contains [ ] Зимние
key Down
key Down
key Down
wait screen contains 4:7
key Backspace
wait idle
wait screen contains 1:7
command 65509
wait screen contains Установки
dump
key Space
key Enter
wait idle
expect row 3 contains ║   1.0
S
mkdir -p tree
"$brwtool" CAT.ZST CATALOG /RECORDS /SCRIPT:tree.txt /DUMP:tree > tree.out 2>&1 ||
  { cat tree.out; fail "the tree's run failed"; }
if [ "${VT_UPDATE_GOLDEN:-}" = 1 ]; then cp tree/screen.txt "$golden"; fi
diff "$golden" tree/screen.txt || fail "the options dialog's screen differs from $golden"
echo "code table: ok"
