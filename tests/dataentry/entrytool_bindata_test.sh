#!/usr/bin/env bash
# entrytool over a table with binary data that dbltool makes: a record added through the card,
# whose first input is the file to store, reads back byte-equal with dbltool, with its size in
# the record, and the run never maps the printing libraries; the card's screen against a
# golden one. A file that cannot be stored (a symbolic link) keeps the card with the stream's
# message and writes nothing.
# Usage: entrytool_bindata_test.sh <entrytool> <dbltool> <golden folder>
# With VT_WRITE_GOLDEN=1 the golden screen is written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
golden="$(realpath "$3")"
work="$(mktemp -d /tmp/vt_entrybin_XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }

cat > docs.spec <<'SPEC'
database title=Документы
field Имя 1 size=20
field Нач.Данных 13
field Размер 13
field СохрРазмер 13
field CRCресурса 13
table DOCS title=Документы mode=7 flags=7
use Имя flags=0x2003
use Нач.Данных
use Размер
use СохрРазмер
use CRCресурса
SPEC
"$dbltool" zst-create DOCS.ZST docs.spec >/dev/null
printf 'create DOCS\nquit\n' | "$dbltool" open DOCS.ZST >/dev/null
listing() { printf 'list DOCS\nquit\n' | "$dbltool" open DOCS.ZST | grep -v '^opened$\|^end$' || true; }
head -c 3145728 /dev/urandom > scan.bin
ln -s scan.bin link.bin

cat > add.txt <<S
wait idle
command 1562
wait screen contains Файл для сохранения
dump
text $work/scan.bin
key Tab
text Скан
key Enter
wait screen contains Скан
S
mkdir -p add
# The loader tells every library it maps: storing a file never maps the printing ones.
LD_DEBUG=files "$entrytool" DOCS.ZST DOCS /USER:7 /SCRIPT:add.txt /DUMP:add > add.out 2>&1 ||
  { cat add.out; fail "the add run failed"; }
grep -q 'file=libc\.so' add.out || fail "the loader told nothing of the libraries it mapped"
if grep -E 'file=lib(cups|cairo|fontconfig)\.so' add.out; then fail "a printing library was mapped to store a file"; fi
sed -n '9,18p' add/screen.txt | sed 's/ *$//' > bindata_card.txt.now
if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp bindata_card.txt.now "$golden/bindata_card.txt"; fi
diff bindata_card.txt.now "$golden/bindata_card.txt" || fail "the card differs from the golden one"
line="$(listing | grep 'Имя=Скан ')" || fail "no record: $(listing)"
grep -q 'Размер=3145728 ' <<<"$line" || fail "the size was not written: $line"
printf 'bin-get DOCS 1 back.bin\nquit\n' | "$dbltool" open DOCS.ZST >/dev/null
cmp scan.bin back.bin || fail "the stored data differs from the file"

# A symbolic link is refused with the stream's message; the card stays and nothing is written.
cat > link.txt <<S
wait idle
command 1562
wait screen contains Файл для сохранения
text $work/link.bin
key Tab
text Ссылка
key Enter
wait screen contains Ошибка
dump
key Enter
wait screen contains Файл для сохранения
key Esc
wait idle
S
mkdir -p link
"$entrytool" DOCS.ZST DOCS /USER:7 /SCRIPT:link.txt /DUMP:link > link.out 2>&1 || { cat link.out; fail "the link run failed"; }
grep -q 'link.bin' link/screen.txt || fail "the message does not name the file: $(cat link/screen.txt)"
listing | grep -q 'Имя=Ссылка ' && fail "a record was written through a symbolic link"
echo "entrytool bindata: ok"
