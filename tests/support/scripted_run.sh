# What the tests that drive a program headless under one script share, sourced by them:
# scripted_run_begin NAME makes the run's own folder $work (gone when the script ends, the
# program killed if it still runs), with $db and $run in it and the folders the screens are
# dumped and kept in; the locale is UTF-8 and leaks are not reported.
# `fail` ends the test; `trimmed FILE` is the file without trailing blanks, as golden screens
# keep it; `shot NAME` is the script lines that dump the screen and wait until the test kept it.

scripted_run_begin() {
  work="$(mktemp -d "/tmp/$1_XXXXXX")"
  pid=""
  trap scripted_run_end EXIT
  export LC_ALL=C.UTF-8
  export ASAN_OPTIONS="detect_leaks=0"
  db="$work/db"
  run="$work/run"
  mkdir -p "$db" "$run" "$work/dump" "$work/screens"
}

scripted_run_end() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}

fail() { echo "FAIL: $*"; exit 1; }

trimmed() { sed 's/[[:space:]]*$//' "$1"; }

# "shot NAME": the screen is dumped, then kept as screens/NAME.txt before the script goes on.
shot() {
  printf 'dump\nmark %s\nwait file %s\n' "$work/screens/$1.mark" "$work/screens/$1.kept"
}

# The packing utility's first lines: its start box passed, the database DESCRIPTION opened by
# 210 and its message ("Открыта схема", or that followed by " SCHEMA" when given) passed.
vetlan_open_lines() {
  printf '%s\n' "wait screen contains Упаковка базы данных" "key Enter" "wait idle" "command 210" \
    "wait screen contains Схема БД" "text $1" "key Enter" "wait screen contains Открыта схема${2:+ $2}" \
    "key Enter" "wait idle"
}

# vetlan_users_database FOLDER SPEC: USRDB.ZST in the folder, made by $dbltool from the users'
# SPEC, with the station "USER" and the administrator Иванов (passwords 111 and 222).
vetlan_users_database() {
  "$dbltool" zst-create "$1/USRDB.ZST" "$2" >/dev/null
  (cd "$1" && "$dbltool" open "$1/USRDB.ZST" >/dev/null <<'FILL'
create PODR
create USERS
create STATIONS
create SEANS
create RIGHTS
add STATIONS КодСтанции=1 ИмяСтанции=USER Уровень=0 КодПодр=0
add USERS ЛичныйКод=1 КодПольз.=1 ИмяПольз.=Иванов Уровень=0 СистПароль=111 ЛичнПароль=222 КодПодр=0
quit
FILL
)
}

# Called with a screen's name once it is kept, before the script goes on; a test redefines it to
# look at more than the screen at that moment.
screen_kept() { :; }

# run_keeping_screens SECONDS "NAME ..." PROGRAM [ARG...]: runs the program in $run with the
# script $work/script.txt and the dump folder, keeps the screens the script's shots name (in
# their order) and fails unless the program ends with status 0 within the seconds.
run_keeping_screens() {
  local seconds="$1" names="$2" name status
  shift 2
  (cd "$run" && exec timeout "$seconds" "$@" "/SCRIPT:$work/script.txt" "/DUMP:$work/dump" </dev/null \
    >"$work/run.out" 2>&1) &
  pid=$!
  for name in $names; do
    for _ in $(seq 1 2400); do
      [ -e "$work/screens/$name.mark" ] && break
      kill -0 "$pid" 2>/dev/null || fail "the program ended before the screen $name: $(cat "$work/run.out")"
      sleep 0.1
    done
    [ -e "$work/screens/$name.mark" ] || fail "the script never reached the screen $name"
    cp "$work/dump/screen.txt" "$work/screens/$name.txt"
    screen_kept "$name"
    touch "$work/screens/$name.kept"
  done
  status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" = 0 ] || fail "the scripted run ended with $status: $(cat "$work/run.out")"
}
