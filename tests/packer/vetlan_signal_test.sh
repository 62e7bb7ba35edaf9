#!/usr/bin/env bash
# vetlan run headless as from cron or a service manager ends in order on SIGTERM and SIGHUP: a
# pack stops at its next safe point and cleans up, the protocol says why, the configuration is
# saved, the status is 128 + the signal, and every record stays. Alt+X in a scheduled wait ends
# the program after the usual question.
# Usage: vetlan_signal_test.sh <vetlan> <dbltool>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/vt_signal_XXXXXX)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export ASAN_OPTIONS="detect_leaks=0"
fail() { echo "FAIL: $*"; exit 1; }
source "$root/tests/packer/vetlan_scripts.sh"
utf8() { iconv -f CP866 -t UTF-8 "$1" | tr -d '\r'; }

DBLTOOL="$dbltool" bash "$root/tools/sample_db.sh" "$work/sample" 300 >"$work/sample.out" \
  || fail "sample_db: $(cat "$work/sample.out")"

# Starts vetlan in folder $1 on the script $2 with the options before it; waits until the script
# marked the point where the case wants its signal ("mark $1/here"), then takes the
# configuration file away so that the program's end must write it anew.
start() {
  local dir="$1"
  mkdir -p "$dir/ZT"
  { vetlan_options_lines "$work/sample/SHOP.ZST" "$dir/ZT"; sed "s|@DIR@|$dir|" "$2"; } >"$dir/script.txt"
  (cd "$dir" && exec "$vetlan" "/SCRIPT:$dir/script.txt" >"$dir/out" 2>&1) &
  pid=$!
  for _ in $(seq 1 3000); do
    [ -e "$dir/here" ] && break
    kill -0 "$pid" 2>/dev/null || fail "$dir: vetlan ended early: $(cat "$dir/out")"
    sleep 0.1
  done
  [ -e "$dir/here" ] || fail "$dir: the script never got to its point: $(cat "$dir/out")"
  rm -f "$dir/VETLAN.CNF"
}

# Waits for the program's end; its status in $status.
ended() {
  for _ in $(seq 1 1200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "vetlan did not end"
  status=0
  wait "$pid" || status=$?
  pid=""
}

# The database as it was: every record, every table sound, nothing of a pack left beside it.
check_database() {
  printf 'count CLIENTS\ncount ORDERS\ncount NOTES\ncheck CLIENTS\ncheck ORDERS\ncheck NOTES\nquit\n' |
    (cd "$work/sample" && "$dbltool" open SHOP.ZST --station CHECK) >"$work/counts" 2>&1 || true
  for line in "count 300" "count 570" "count 150" "check CLIENTS 0" "check ORDERS 0" "check NOTES 0"; do
    grep -qx "$line" "$work/counts" || fail "$1: the database after the end: $(cat "$work/counts")"
  done
  local left
  left="$(find "$work/sample" -path '*$TECHTAB*' -type f)"
  [ -z "$left" ] || fail "$1: packed files left beside the database: $left"
}

# The end's common marks in folder $1: the configuration written again with the options, the
# temporary folder empty, the single-instance lock gone.
check_end() {
  local dir="$1"
  grep -qaF "$work/sample/SHOP.ZST" "$dir/VETLAN.CNF" 2>/dev/null \
    || fail "$dir: the configuration was not saved at the end"
  [ -z "$(ls -A "$dir/ZT")" ] || fail "$dir: the temporary folder keeps $(ls -R "$dir/ZT")"
  [ ! -e "$dir/TEMP/VETLAN.lck" ] || fail "$dir: the lock file was left"
}

pack_at_once='mouse click 7 0
key Enter
wait screen contains Запуск по расписанию
text Н
'
wait_schedule='mouse click 7 0
key Enter
wait screen contains Запуск по расписанию
text Д
wait screen contains Ожидаем
mark @DIR@/here
'

# A pack stopped by a signal: at the question before the exclusive phase (the packed tables
# wait beside the live ones), and as early in the hot phase as the screen shows the run.
for case in "question TERM 15 Для продолжения работы" "hot TERM 15 Обработка таблицы" "hup HUP 1 Обработка таблицы"; do
  read -r name sig number point <<<"$case"
  dir="$work/$name"
  printf '%swait screen contains %s\nmark @DIR@/here\nwait file %s\n' "$pack_at_once" "$point" "$work/never" \
    >"$work/$name.txt"
  start "$dir" "$work/$name.txt"
  kill -"$sig" "$pid"
  # A second one (an impatient user, a service manager's repeat) while the program ends
  # changes nothing.
  for _ in $(seq 1 600); do
    grep -qF "Получен сигнал" <(utf8 "$dir/VETLAN.log") && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -"$sig" "$pid" 2>/dev/null || true
  ended
  [ "$status" = $((128 + number)) ] || fail "$name: status $status: $(cat "$dir/out")"
  protocol="$(utf8 "$dir/Vetlan.PRT")"
  [ "$(tail -n 2 <<<"$protocol")" = "Упаковка не завершена!
Работа программы прекращена по сигналу SIG$sig." ] || fail "$name: protocol: $protocol"
  grep -qF "Получен сигнал SIG$sig" <(utf8 "$dir/VETLAN.log") || fail "$name: program log"
  check_end "$dir"
  check_database "$name"
done

# A scheduled wait ends on SIGHUP (the terminal closed) and on SIGTERM alike; no run is started.
for case in "wait_hup HUP 1" "wait_term TERM 15"; do
  read -r name sig number <<<"$case"
  dir="$work/$name"
  printf '%swait file %s\n' "$wait_schedule" "$work/never" >"$work/$name.txt"
  start "$dir" "$work/$name.txt"
  kill -"$sig" "$pid"
  ended
  [ "$status" = $((128 + number)) ] || fail "$name: status $status: $(cat "$dir/out")"
  ! grep -qF "Упаковка БД" <(utf8 "$dir/Vetlan.PRT") || fail "$name: a run was started: $(utf8 "$dir/Vetlan.PRT")"
  check_end "$dir"
done

# Alt+X, which the wait's status line offers, asks the usual question; Yes ends the program.
dir="$work/altx"
printf '%swait file %s\nkey Alt+X\nwait screen contains Вы действительно хотите завершить работу?\ntext Д\n' \
  "$wait_schedule" "$work/altx.go" >"$work/altx.txt"
start "$dir" "$work/altx.txt"
touch "$work/altx.go"
ended
[ "$status" = 0 ] || fail "altx: status $status: $(cat "$dir/out")"
check_end "$dir"
check_database altx
echo "ok"
