#!/usr/bin/env bash
# The photo commands of entrytool's browser over the photos of object 5, headless under scripts:
# the local menu holds the three items (golden screen); "Работа с изображением" starts the stub
# image application on the browser's photos, whose list, caption and answers are checked in the
# stub's log and whose add, change, delete and export notice are checked in the photo table and
# EXP_PRN (golden); "Сохранить в файле" writes the photo under the name typed with its type's
# extension and logs it; "Cжатие фото" asks the size (golden dialog), compresses the shown
# photos, asks whether to show the protocol of the picture it could not read and shows it
# (golden window). With "terminal", the session runs from the menu in a real terminal (tmux).
# Usage: entrytool_photo_browser_test.sh <entrytool> <dbltool> <imgstub> <golden folder> [terminal]
# With VT_WRITE_GOLDEN=1 the golden files are written anew.
set -euo pipefail
entrytool="$(realpath "$1")"
dbltool="$(realpath "$2")"
imgstub="$(realpath "$3")"
golden="$(realpath "$4")"
mode="${5:-script}"
here="$(dirname "$(realpath "$0")")"
source "$here/../support/screen_test.sh"
screen_test_begin vt_photobrw
source "$here/photo_db.sh"
make_photo_db

check() {  # name file: the file against the golden one
  if [ -n "${VT_WRITE_GOLDEN:-}" ]; then cp "$2" "$golden/$1"; fi
  diff "$2" "$golden/$1" || fail "$1 differs from the golden one"
}
# The screen above the status line, the run's folder and the protocol's date and time masked.
rows() { sed 's/ *$//' "$1" | sed "s|$work|WORK|g; s|Дата: [0-9/]*, Время: [0-9:]*|Дата: D, Время: T|" | sed '25,$d'; }
cat > session.json <<JSON
{"actions": [
  {"action": 1, "key": 0, "file": "$work/new.bmp", "note": "Новое", "kind": 2, "date": 45000.5},
  {"action": 2, "key": 1, "file": "$work/changed.bmp", "note": "не то", "kind": 9, "date": 1},
  {"action": 3, "key": 2, "file": "", "note": "", "kind": 0, "date": 0}],
 "notices": [{"kind": 1, "key": 1, "time": 36000000, "success": 1, "count": 3, "file": ""}]}
JSON
photo_app=(/PHOTOAPP:"$imgstub" /PHOTOARG:--script /PHOTOARG:session.json /PHOTOARG:--log /PHOTOARG:stub.log
           /PHOTOARG:--done /PHOTOARG:done.flag)
run() {
  local name="$1"
  shift
  mkdir -p "$name"
  "$entrytool" PHOTO.ZST PHOTOS "$@" /SCRIPT:"$name.txt" /DUMP:"$name" > "$name.out" 2>&1 ||
    { cat "$name.out"; fail "the run $name failed"; }
}

if [ "$mode" = terminal ]; then
  # --- the session from the menu on a terminal --------------------------------------------------
  export ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0"
  tm new-session -d -s t -x 80 -y 25 \
    "$entrytool PHOTO.ZST PHOTOS /WHERE:Код=5 /PHOTOTITLE:Примечание ${photo_app[*]} /CONSOLE:TERM"
  wait_pane() {
    for _ in $(seq 1 600); do
      tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
      sleep 0.1
    done
    fail "the pane never showed: $1"
  }
  wait_pane "Второе"
  tm send-keys -t t M-F10
  wait_pane "Работа с изображением..."
  # The items are the menu's last three; the session's is the one before the last.
  tm send-keys -t t End Up Enter
  for _ in $(seq 1 600); do [ -e done.flag ] && break; sleep 0.1; done
  [ -e done.flag ] || fail "the session did not run: $(cat stub.log 2>/dev/null)"
  wait_pane "Новое"
  tm send-keys -t t M-x
  for _ in $(seq 1 600); do tm has-session -t t 2>/dev/null || break; sleep 0.1; done
  tm has-session -t t 2>/dev/null && fail "Alt+X did not end the run"
  grep -q '^close$' stub.log || fail "the image application was not closed: $(cat stub.log)"
  printf 'list PHOTOS КодФото Код Примечание\nquit\n' | db | grep -q '^3 КодФото=4 Код=5 Примечание=Новое$' ||
    fail "the new photo is not there: $(printf 'list PHOTOS\nquit\n' | db)"
  echo "entrytool photo browser terminal: ok"
  exit 0
fi

# The local menu of the photo browser.
cat > menu.txt <<'S'
wait idle
wait screen contains Второе
key Alt+F10
wait screen contains Cжатие фото...
dump
key Esc
wait idle
S
run menu /WHERE:Код=5
rows menu/screen.txt > menu.now
check photo_browser_menu.txt menu.now

# The session over photos 1 and 2, the cursor on 2: its caption and the mark in the list follow it.
cat > session.txt <<'S'
wait idle
wait screen contains Второе
key Down
command 1903
wait file done.flag
wait idle
S
run session /WHERE:Код=5 /PHOTOTITLE:Примечание "${photo_app[@]}"
check photo_browser_stub_log.txt stub.log
printf 'list PHOTOS\nlist EXP_PRN\nquit\n' | db > session_dump.txt
check photo_browser_dump.txt session_dump.txt
printf 'bin-get PHOTOS 1 back1.bmp\nbin-get PHOTOS 3 back4.bmp\nquit\n' | db >/dev/null
cmp back1.bmp changed.bmp || fail "photo 1 does not hold the changed picture"
cmp back4.bmp new.bmp || fail "the new photo does not hold its picture"
# A photo of all objects' browser saved under the name typed: the type's extension is added.
cat > save.txt <<'S'
wait idle
wait screen contains Первое
command 1904
wait screen contains Сохранить фото в файле...
text copy
key Enter
wait file copy.BMP
wait idle
S
run save
cmp copy.BMP changed.bmp || fail "the saved file is not photo 1's picture"
printf 'list EXP_PRN\nquit\n' | db | grep -q "^4 .*ТипЭкспорт=11 .*Успех=1 ИмяПриемн=$work/copy.BMP$" ||
  fail "the save was not logged: $(printf 'list EXP_PRN\nquit\n' | db)"

# The compression refused in its size dialog changes nothing.
cat > refuse.txt <<'S'
wait idle
wait screen contains Первое
command 1906
wait screen contains Параметры сжатия
wait idle
dump
key Esc
wait idle
S
before="$(printf 'list PHOTOS\nquit\n' | db)"
run refuse
rows refuse/screen.txt > refuse.now
check photo_compress_dialog.txt refuse.now
[ "$(printf 'list PHOTOS\nquit\n' | db)" = "$before" ] || fail "a refused compression changed the photos"

# Accepted at 60 KB over all photos: photo 3 cannot be read, so the result is a question; Yes
# shows the protocol.
cat > compress.txt <<'S'
wait idle
wait screen contains Первое
command 1906
wait screen contains Параметры сжатия
key Enter
wait screen contains фото из 3. Показать протокол
key Enter
wait screen contains damaged bitmap
wait idle
dump
S
run compress
rows compress/screen.txt > compress.now
check photo_compress_window.txt compress.now
printf 'list PHOTOS КодФото ТипФайла\nquit\n' | db > types.txt
grep -q 'КодФото=1 ТипФайла=1$' types.txt && grep -q 'КодФото=4 ТипФайла=1$' types.txt &&
  grep -q 'КодФото=3 ТипФайла=2$' types.txt || fail "the photos' types after the compression: $(cat types.txt)"
echo "entrytool photo browser: ok"
