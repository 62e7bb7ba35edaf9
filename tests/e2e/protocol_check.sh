#!/usr/bin/env bash
# The live pack's protocol check over a run of known times: the true protocol passes, and each
# protocol that a faulty packer could write instead fails: an exclusive phase a second longer
# or shorter, a date off centre, a label padded wrong, lines out of order or missing or extra,
# times that do not fit the run's clock, lines ended by LF alone.
#
#   protocol_check.sh E2ETOOL WORKDIR
set -uo pipefail
source "$(dirname "$0")/common.sh"
tool=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
export TZ=UTC
zst=/db/SHOP.ZST

# The run, in ms from its start (2026-12-15 17:57:05.500 UTC): the start line by 600, the
# hot phase's lines by 8400, the first warning at 9700, the last station's last sign of life
# at 19000, the first table touched between 19080 and 19100, the exclusive line by 25300 (6.13
# to 6.3 s after the phase began), the end line by 25350, vetlan ended at 26000.
t0=1797357425500
label() { printf '  %s%*s%s' "$1" $((65 - ${#1})) '' "$2"; }
true_run() {
  printf '%31sДата 15/12/2026.%31s\n' '' ''
  echo
  echo "Упаковка БД $zst"
  label "Время начала упаковки:" 17:57:06; echo
  label "Время, затраченное на копирование БД:" 00:00:00; echo
  label "Время, затраченное на упаковку временной БД:" 00:00:07; echo
  label "Время, затраченное на перенос временной БД на том с основной БД:" 00:00:00; echo
  label "Время, затраченное на добавление новых изменений БД:" 00:00:06; echo
  label "Время окончания упаковки:" 17:57:30; echo
  echo "Работа завершена"
}
# The file in its own form: CP866, CR LF.
store() { iconv -f UTF-8 -t CP866 | sed 's/$/\r/'; }
# Samples every 20 ms: the protocol's size as its lines appeared, the tables' word changing
# once the exclusive phase touched them (at $touched ms). Each look saw the state at its end and
# took $look ms (a loaded machine's watcher can take tens of ms to look); no look ended between
# the two moments of $gap, and the looks went on to $last ms (the watcher stops some time after
# vetlan's end, at 26000).
look=0 touched=19100 gap="-1 -1" last=26000
samples() {  # the protocol file
  local sizes
  sizes=$(LC_ALL=C awk '{total += length($0) + 1; print total}' "$1" | tr '\n' ' ')
  awk -v t0="$t0" -v look="$look" -v sizes="$sizes" -v touched="$touched" -v gap="$gap" \
    -v last="$last" 'BEGIN {
    split(gap, skip, " ")
    n = split(sizes, upto, " ")
    # the line index (1-based) whose end is out by each moment
    at[1] = 0; at[2] = 600; at[3] = 600; at[4] = 600; at[5] = 8400; at[6] = 8400; at[7] = 8400
    at[8] = 25300; at[9] = 25350; at[10] = 25350
    # the lines of the runs before it were there from the start
    before = n > 10 ? n - 10 : 0
    for (ms = 0; ms <= last; ms += 20) {
      if (ms > skip[1] && ms < skip[2]) continue
      size = 0
      for (i = 1; i <= n; i++) if (i <= before || at[i - before] <= ms) size = upto[i]
      printf "%.0f %.0f %d %s\n", t0 + ms - look, t0 + ms, size, (ms >= touched ? "/db/ARCHIVE.ZDT:2" : "/db/ARCHIVE.ZDT:1")
    }
  }'
}
check() {  # name expected(pass|fail) protocol-file [options]
  local name=$1 want=$2 file=$3
  shift 3
  samples "$file" >"$work/watch.txt"
  if "$tool" protocol "$file" "$zst" "$work/watch.txt" "$t0" $((t0 + 9700)) $((t0 + 19000)) \
    $((t0 + 26000)) "$@" >"$work/$name.out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    fail "$name: the check said $got, not $want"
    cat "$work/$name.out"
  fi
}

true_run | store >"$work/true.prt"
check true pass "$work/true.prt"
check exclusive_longer fail "$work/true.prt" --exclusive-plus 1
check exclusive_shorter fail "$work/true.prt" --exclusive-plus -1
# The start line came out in the second after the look that saw it began: still true.
look=450 check slow_look pass "$work/true.prt"
# A watcher so slow that no look ended within the exclusive phase: the one that saw the tables
# touched began before vetlan ended and ended after. Still true.
look=200 gap="19080 26100" last=26100 check exclusive_between_looks pass "$work/true.prt"
# No table touched while vetlan ran, or only once it had ended: a packer that moved nothing.
touched=99999 check nothing_touched fail "$work/true.prt"
look=10 touched=26080 last=26100 check touched_after_the_end fail "$work/true.prt"
cases=(
  "date_off_centre|s/ Дата 15\/12\/2026. /Дата 15\/12\/2026.  /"
  "date_wrong|s/15\/12\/2026/16\/12\/2026/"
  "label_short|s/(начала упаковки:) /\1/"
  "label_long|s/(на копирование БД:)/\1 /"
  "time_garbled|s/00:00:07/0:00:07 /"
  "start_later|s/17:57:06/17:58:06/"
  "end_before_exclusive|s/17:57:30/17:57:24/"
  "pack_longer_than_the_hot_phase|s/00:00:07/00:00:09/"
  "no_empty_line|/^$/d"
  "title_elsewhere|s/SHOP.ZST/OTHER.ZST/"
  "lines_swapped|/копирование БД:/{h;d};/упаковку временной БД:/G"
  "no_end_of_work|/Работа завершена/d"
  "an_extra_line|/добавление новых/i Таблица ARCHIVE возможно была упакована."
  "not_completed|s/Работа завершена/Упаковка не завершена!/"
)
for c in "${cases[@]}"; do
  name=${c%%|*}
  true_run | sed -E "${c#*|}" | store >"$work/$name.prt"
  cmp -s "$work/$name.prt" "$work/true.prt" && fail "$name: the case changes nothing"
  check "$name" fail "$work/$name.prt"
done
# A run after another: the separator, then the run checked.
{
  true_run | sed "s/Работа завершена/Упаковка не завершена!/"
  printf -- '-%.0s' $(seq 78)
  echo
  true_run
} | store >"$work/second.prt"
check second_run pass "$work/second.prt"
true_run | iconv -f UTF-8 -t CP866 >"$work/lf.prt"
check lf_only fail "$work/lf.prt"

if [ "$failures" != 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
say "all checks passed"
