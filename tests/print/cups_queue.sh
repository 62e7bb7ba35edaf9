#!/usr/bin/env bash
# A private CUPS server in a temporary folder (its own configuration and socket, file devices
# allowed) with two queues writing into files; printtool lists them and prints raw bytes.
# A raw job cancelled after its bytes were written leaves no job and no device file.
# Then two drawn pages, the second landscape, go to the other queue as a PDF: its page sizes
# are swapped, both pages render with ink, and each text is where it was drawn.
# Then markup is printed through the export kinds: raw through the command set of a fixture
# database (the device gets the golden bytes, the export log its EXP_PRN record), raw without
# command tables (the text with the commands dropped), and graphically (a PDF of two pages).
# The server is stopped and the folder removed at the end, whatever happens.
#   cups_queue.sh PRINTTOOL DBLTOOL
set -euo pipefail
printtool=$1
dbltool=$2
fixtures=$(cd "$(dirname "$0")" && pwd)
for program in cupsd lpadmin lpstat cupsreject cupsaccept pdfinfo pdftoppm pdftotext; do
  command -v "$program" >/dev/null || PATH=$PATH:/usr/sbin
  command -v "$program" >/dev/null || { echo "cups_queue: $program missing"; exit 1; }
done

tmp=$(mktemp -d)
cupsd_pid=
cleanup() {
  private_cups_stop
  rm -rf "$tmp"
}
trap cleanup EXIT

source "$fixtures/../support/private_cups.sh"
private_cups_start "$tmp"

lpadmin -p first -E -v "file://$tmp/out/first.prn" -P "$tmp/pass.ppd" 2>/dev/null
lpadmin -p second -E -v "file://$tmp/out/second.prn" -P "$tmp/pass.ppd" 2>/dev/null
lpadmin -d second

listed=$("$printtool" printers)
expected=$'first\nsecond default'
if [[ $listed != "$expected" ]]; then
  echo "cups_queue: printers listed:"; echo "$listed"; exit 1
fi

# A queue's own job options: those set for it (lpoptions), none of the printer's attributes.
export HOME=$tmp/home
mkdir -p "$HOME"
lpoptions -p first -o copies=2 -o sides=two-sided-long-edge >/dev/null
first_line=$("$printtool" printers --options | grep '^first')
for word in copies=2 sides=two-sided-long-edge; do
  [[ " $first_line " == *" $word "* ]] || { echo "cups_queue: first's options: $first_line"; exit 1; }
done
[[ $first_line != *printer-* && $first_line != *device-uri* ]] || { echo "cups_queue: not job options: $first_line"; exit 1; }
lpoptions -x first >/dev/null

head -c 3000 /dev/urandom >"$tmp/input.bin"
"$printtool" print --raw "$tmp/input.bin" --printer first --title "raw bytes"
for _ in $(seq 100); do
  [[ -z $(lpstat -o first 2>/dev/null) ]] && cmp -s "$tmp/input.bin" "$tmp/out/first.prn" && break
  sleep 0.1
done
if ! cmp "$tmp/input.bin" "$tmp/out/first.prn"; then
  echo "cups_queue: the device file differs from the input"
  cat "$tmp/log/error_log" 2>/dev/null
  exit 1
fi
# A raw job cancelled after its bytes were written leaves no job and prints nothing.
"$printtool" print --raw "$tmp/input.bin" --printer second --title "cancelled" --abort
if [[ -n $(lpstat -o second 2>/dev/null) || -e $tmp/out/second.prn ]]; then
  echo "cups_queue: the cancelled job went on"; lpstat -W all -o; exit 1
fi

# Waits until the queue has no job left and the file exists.
wait_queue() {
  for _ in $(seq 100); do
    [[ -z $(lpstat -o "$1" 2>/dev/null) && -s $2 ]] && return 0
    sleep 0.1
  done
  echo "cups_queue: no output from $1"
  exit 1
}

"$printtool" draw --printer second
pdf=$tmp/out/second.prn
wait_queue second "$pdf"
sizes=$(pdfinfo -f 1 -l 2 "$pdf" | sed -n 's/^Page *\([12]\) size: *\([0-9.]*\) x \([0-9.]*\).*/\1 \2 \3/p')
expected_sizes=$'1 595.276 841.89\n2 841.89 595.276'
if [[ $sizes != "$expected_sizes" ]]; then
  echo "cups_queue: page sizes:"; echo "$sizes"; exit 1
fi
pdftoppm -r 72 -gray "$pdf" "$tmp/page"
for page in "$tmp"/page-*.pgm; do
  # Bytes past the header well darker than white: ink.
  ink=$(od -An -v -tu1 -j 20 "$page" | tr -s ' ' '\n' | awk '$1 != "" && $1 < 160 {n++} END {print n+0}')
  if (( ink == 0 )); then echo "cups_queue: $page is blank"; exit 1; fi
done
# Each word: its left and top in points, 300 pixels an inch (72 points).
words=$(pdftotext -bbox "$pdf" - | sed -n 's/.*xMin="\([0-9]*\)\.[0-9]*" yMin="\([0-9]*\)\.[0-9]*".*>\(.*\)<\/word>/\3 \1 \2/p')
expected_words=$'PORTRAIT 72 72\nLANDSCAPE 144 108'
if [[ $words != "$expected_words" ]]; then
  echo "cups_queue: words found:"; echo "$words"; exit 1
fi
# Raw markup through printer code 1 of the fixture database's command sets, logged.
"$dbltool" zst-create "$tmp/CS.ZST" "$fixtures/command_sets.spec" >/dev/null
"$dbltool" open "$tmp/CS.ZST" <"$fixtures/command_sets.dbl" >/dev/null
rm -f "$tmp/out/first.prn"
logged=$(cd "$tmp" && "$printtool" export --kind printer --printer first --code 1 \
           --db "$tmp/CS.ZST" --log "$fixtures/raw_sample.mrk")
[[ $logged == "logged 1" ]] || { echo "cups_queue: raw markup: $logged"; exit 1; }
wait_queue first "$tmp/out/first.prn"
if ! od -An -tx1 -v "$tmp/out/first.prn" | diff - "$fixtures/raw_sample.hex"; then
  echo "cups_queue: the printer's bytes differ from raw_sample.hex"; exit 1
fi
record=$(printf '%s\n' "list EXP_PRN ТипЭкспорт Успех" quit | "$dbltool" open "$tmp/CS.ZST" | sed -n 2p)
[[ $record == "1 ТипЭкспорт=1 Успех=1" ]] || { echo "cups_queue: EXP_PRN: $record"; exit 1; }

# Without command tables the printer gets the text alone.
rm -f "$tmp/out/first.prn"
"$printtool" export --kind printer --printer first "$fixtures/raw_sample.mrk"
wait_queue first "$tmp/out/first.prn"
expected_text=$(printf 'Итог: 5 шт.\r\nВторая страница\r\nend #AB' | iconv -f utf-8 -t cp866 | od -An -tx1 -v)
if [[ $(od -An -tx1 -v "$tmp/out/first.prn") != "$expected_text" ]]; then
  echo "cups_queue: the text without commands differs"; od -c "$tmp/out/first.prn"; exit 1
fi

# Graphic printing: two pages, each with its text. A lone "#" starts a command in a laid-out
# page, so the sample's short one at the end stays out.
rm -f "$tmp/out/second.prn"
head -c -4 "$fixtures/raw_sample.mrk" >"$tmp/graphic.mrk"
"$printtool" export --kind graphic --printer second "$tmp/graphic.mrk"
wait_queue second "$tmp/out/second.prn"
pages=$(pdfinfo "$tmp/out/second.prn" | sed -n 's/^Pages: *//p')
[[ $pages == 2 ]] || { echo "cups_queue: graphic pages: $pages"; exit 1; }
first_text=$(pdftotext -f 1 -l 1 "$tmp/out/second.prn" - | tr -s ' \n' ' ')
second_text=$(pdftotext -f 2 -l 2 "$tmp/out/second.prn" - | tr -s ' \n' ' ')
# The double-height word's letters are drawn one by one; the reader may part them.
for word in "5 шт." "Вторая" "страница"; do
  [[ $first_text == *"$word"* ]] || { echo "cups_queue: page 1: $first_text"; exit 1; }
done
[[ $second_text == *"end"* ]] || { echo "cups_queue: page 2: $second_text"; exit 1; }

# A graphic job reaches the spooler whole at its end: a queue that refuses it fails the export,
# with the spooler's word, and the log keeps it as failed.
cupsreject second
if failed=$(cd "$tmp" && "$printtool" export --kind graphic --printer second --db "$tmp/CS.ZST" \
              --log "$tmp/graphic.mrk" 2>&1); then
  echo "cups_queue: a refused graphic job succeeded: $failed"; exit 1
fi
cupsaccept second
[[ $failed == *"Ошибка завершения документа"* ]] || { echo "cups_queue: refused: $failed"; exit 1; }
record=$(printf '%s\n' "list EXP_PRN ТипЭкспорт Успех" quit | "$dbltool" open "$tmp/CS.ZST" | sed -n 3p)
[[ $record == "2 ТипЭкспорт=7 Успех=0" ]] || { echo "cups_queue: refused EXP_PRN: $record"; exit 1; }
echo "cups_queue: passed"
