#!/usr/bin/env bash
# entrytool's photo verbs over a database dbltool makes. A session of the stub image
# application adds a photo, changes one, deletes one and reports an export of count 3: the
# photo table and EXP_PRN afterwards against golden dumps. The compression of BMP and JPEG
# photos reports "Сжато N фото из M", keeps every stored picture at most the limit or smaller
# than before, and writes a protocol whose heading (date and time masked) is golden. A photo
# saved into a file is the photo's bytes and leaves an EXP_PRN record.
# Usage: entrytool_photo_test.sh <entrytool> <dbltool> <imgstub> <golden folder>
# With VT_WRITE_GOLDEN=1 the golden files are written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
imgstub="$(realpath "$3")"
golden="$(realpath "$4")"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d /tmp/vt_entryphoto_XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
check() {  # name file: the file against the golden one
  if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$2" "$golden/$1"; fi
  diff "$2" "$golden/$1" || fail "$1 differs from the golden one"
}

source "$here/photo_db.sh"
make_photo_db

# The session: an add, a change of photo 1, a delete of photo 2, an export of photo 1 three times
# and a failed save into a file of a photo that is not in the table (logged all the same).
cat > session1.json <<JSON
{"actions": [
  {"action": 1, "key": 0, "file": "$work/new.bmp", "note": "Новое", "kind": 2, "date": 45000.5},
  {"action": 2, "key": 1, "file": "$work/changed.bmp", "note": "не то", "kind": 9, "date": 1},
  {"action": 3, "key": 2, "file": "", "note": "", "kind": 0, "date": 0}],
 "notices": [{"kind": 1, "key": 1, "time": 36000000, "success": 1, "count": 3, "file": ""},
             {"kind": 2, "key": 9, "time": 37000000, "success": 0, "count": 0, "file": "/mnt/копия.jpg"}]}
JSON
"$entrytool" photo-session PHOTO.ZST PHOTOS 5 --app "$imgstub" --script session1.json --log stub.log \
  > session.out 2>&1 || { cat session.out; fail "the session failed"; }
grep -q 'photo session ended, 0 notice(s) left' session.out || fail "$(cat session.out)"
printf 'list PHOTOS\nlist EXP_PRN\nquit\n' | db > session_dump.txt
check photo_session_dump.txt session_dump.txt
printf 'bin-get PHOTOS 1 back1.bmp\nbin-get PHOTOS 3 back4.bmp\nquit\n' | db >/dev/null
cmp back1.bmp changed.bmp || fail "photo 1 does not hold the changed picture"
cmp back4.bmp new.bmp || fail "the new photo does not hold its picture"
grep -q '^confirm 1 4$' stub.log && grep -q '^confirm 1 1$' stub.log && grep -q '^confirm 1 2$' stub.log ||
  fail "the actions were not answered: $(cat stub.log)"

# The application named by its bare name is looked up on PATH, as the start of any program is;
# a name found nowhere is refused in the system's words.
printf '{"actions": [], "notices": []}\n' > empty.json
PATH="$(dirname "$imgstub"):$PATH" "$entrytool" photo-session PHOTO.ZST PHOTOS 5 --app "$(basename "$imgstub")" \
  --script empty.json > bare.out 2>&1 || { cat bare.out; fail "the stub was not found on PATH"; }
grep -q 'photo session ended, 0 notice(s) left' bare.out || fail "$(cat bare.out)"
if "$entrytool" photo-session PHOTO.ZST PHOTOS 5 --app vt-no-such-stub --script empty.json > none.out 2>&1; then
  fail "a missing application started"
fi
grep -q 'Файл не найден: vt-no-such-stub' none.out || fail "$(cat none.out)"

# A photo saved into a file under the name typed, its type's extension added; the save is logged.
"$entrytool" photo-save PHOTO.ZST PHOTOS 1 "$work/saved" > save.out 2>&1 || { cat save.out; fail "the save failed"; }
grep -q 'saved, mask \*.BMP' save.out || fail "$(cat save.out)"
cmp saved.BMP changed.bmp || fail "the saved file differs from the photo"
printf 'list EXP_PRN\nquit\n' | db | grep -q "^5 .*ТипЭкспорт=11 .*Успех=1 ИмяПриемн=$work/saved.BMP$" ||
  fail "the save was not logged: $(printf 'list EXP_PRN\nquit\n' | db)"

# A number that names no record of the photo table is said to be one, and nothing is written:
# past the records it failed on the stream, 0 or no number called the table no photo table.
for number in 0 7 99999999999 x1; do
  if "$entrytool" photo-save PHOTO.ZST PHOTOS "$number" "$work/none$number" > none_saved.out 2>&1; then
    fail "record $number was saved"
  fi
  grep -qx "Не найдена запись $number таблицы \"PHOTOS\"." none_saved.out || fail "record $number: $(cat none_saved.out)"
  ls "$work"/none"$number"* 2>/dev/null && fail "a file was written for record $number"
done
"$entrytool" photo-save PHOTO.ZST OBJECTS 1 "$work/none" > none_saved.out 2>&1 && fail "a save from OBJECTS"
grep -qx 'Таблица "OBJECTS" не является таблицей фото.' none_saved.out || fail "$(cat none_saved.out)"

# Compression: photos 1 and 4 (BMP) become JPEG; photo 3 cannot be read and is protocolled.
size() { printf 'list PHOTOS КодФото СохрРазмер ТипФайла\nquit\n' | db | sed -n "s/^[0-9]* КодФото=$1 СохрРазмер=\([0-9]*\).*/\1/p"; }
before1=$(size 1) before4=$(size 4)
"$entrytool" compress PHOTO.ZST PHOTOS --protocol protocol.txt > compress.out 2>&1 ||
  { cat compress.out; fail "the compression failed"; }
grep -q 'Сжато 2 фото из 3' compress.out || fail "$(cat compress.out)"
iconv -f CP866 -t UTF-8 protocol.txt | tr -d '\r' | sed '2s/[0-9]/N/g' > protocol_now.txt
check photo_compress_protocol.txt protocol_now.txt
for key in 1 4; do
  after=$(size $key)
  [ "$after" -le 61440 ] || fail "photo $key is $after bytes"
  printf 'list PHOTOS КодФото ТипФайла\nquit\n' | db | grep -q "КодФото=$key ТипФайла=1$" || fail "photo $key is no JPEG"
done
[ "$(size 1)" -lt "$before1" ] && [ "$(size 4)" -lt "$before4" ] || fail "the photos did not get smaller"
# Again at 1 KB: the JPEGs above it are encoded anew, each at most the limit or smaller.
before1=$(size 1)
"$entrytool" compress PHOTO.ZST PHOTOS --limit 1 > again.out 2>&1 || { cat again.out; fail "the second run failed"; }
grep -q 'из 3' again.out || fail "$(cat again.out)"
after1=$(size 1)
[ "$after1" -le 1024 ] || [ "$after1" -lt "$before1" ] || [ "$after1" -eq "$before1" ] ||
  fail "photo 1 grew: $before1 -> $after1"
echo "entrytool photo: ok"
