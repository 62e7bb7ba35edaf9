#!/usr/bin/env bash
# printtool layout --pdf over an old file when the disk is full (a file-size limit stands for
# it): the run ends with 1 and the old file stays as it was, nothing left beside it; with room
# the new PDF takes its place.
# Usage: printtool_full_disk_test.sh PRINTTOOL
set -u
printtool=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$dir" || exit 1
# Three hundred short pages of text: their PDF is far larger than the limit below.
for page in $(seq 1 300); do
  for line in $(seq 1 20); do printf 'Page %d, line %d: 0123456789 abcdefghij\r\n' "$page" "$line"; done
  printf '#FFD#'
done > big.mrk
printf 'the PDF of yesterday\n' > OUT.PDF
cp OUT.PDF before.pdf
status=0
( trap '' XFSZ; ulimit -f 64; exec "$printtool" layout --pdf OUT.PDF big.mrk ) > full.out 2>&1 || status=$?
[ "$status" = 1 ] || fail "a full disk ended with $status: $(cat full.out)"
grep -qF "cannot write OUT.PDF" full.out || fail "a full disk said: $(cat full.out)"
cmp -s OUT.PDF before.pdf || fail "the old file was not kept: $(head -c 40 OUT.PDF | od -c | head -2)"
[ "$(ls -A | sort | tr '\n' ' ')" = "OUT.PDF before.pdf big.mrk full.out " ] || fail "left beside: $(ls -A)"
out=$("$printtool" layout --pdf OUT.PDF big.mrk 2>&1) || fail "with room: $out"
[ "$(head -c 5 OUT.PDF)" = "%PDF-" ] || fail "with room no PDF: $(head -c 20 OUT.PDF)"
[ "$(stat -c %s OUT.PDF)" -gt 65536 ] || fail "the PDF is no larger than the limit: $(stat -c %s OUT.PDF)"
echo "printtool full disk: all passed"
