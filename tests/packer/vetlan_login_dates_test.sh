#!/usr/bin/env bash
# The login date policy in the utility, headless, over databases with the user technology that
# dbltool makes, their sessions dated from today's date:
# - the last recorded work 15 days back (the default largest gap) lets a user in; 16 and 20 days
#   back refuse the user with "C момента предыдущего входа…" (Latin C) and open no session,
#   while the administrator is warned and logs in;
# - a session dated in the future refuses a user; the administrator, after the welcome, is asked,
#   gets the report of the bad sessions (TIME.DOC beside the database), the session marked
#   "Проблемн." and the database held exclusively with its message (another program waits for
#   it); the next login of the user passes.
# Usage: vetlan_login_dates_test.sh <vetlan> <dbltool> <users spec>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
users_spec="$(realpath "$3")"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_login_dates

# The users' database with a session table that can mark its bad sessions.
sed 's/^field КодМеню 13$/&\nfield Проблемн. 2/; s/^use ВремяВыход flags=0x1000$/&\nuse Проблемн. flags=0x1000/' \
  "$users_spec" >"$work/dates.spec"
grep -q "^use Проблемн." "$work/dates.spec" || fail "the session table gained no mark field"

# "make_db NAME DAYS": a database whose one session entered and left DAYS days from today
# (negative: back); the administrator Иванов (111/222) and the user Петров (333/444).
make_db() {
  local db="$work/$1" day
  day="$(date -d "$2 days" +%d.%m.%Y)"
  mkdir -p "$db"
  "$dbltool" zst-create "$db/USRDB.ZST" "$work/dates.spec" >/dev/null
  (cd "$db" && "$dbltool" open "$db/USRDB.ZST" >/dev/null <<FILL
create PODR
create USERS
create STATIONS
create SEANS
create RIGHTS
add STATIONS КодСтанции=1 ИмяСтанции=USER Уровень=0 КодПодр=0
add USERS ЛичныйКод=1 КодПольз.=1 ИмяПольз.=Иванов Уровень=0 СистПароль=111 ЛичнПароль=222 КодПодр=0
add USERS ЛичныйКод=2 КодПольз.=2 ИмяПольз.=Петров Уровень=5 СистПароль=333 ЛичнПароль=444 КодПодр=0
add SEANS КодСеанса=1 КодСтанции=1 ДатаВхода=$day ДатаВыхода=$day КодПодр=0
quit
FILL
  )
}
sessions() { "$dbltool" open "$work/$1/USRDB.ZST" <<<$'list SEANS\nquit' | grep -c "КодСеанса=" || true; }

# "login NAME DB SYSTEM PERSONAL": runs the utility on the database, logs in with the passwords
# and answers as the lines of standard input say (script lines); the run must end well.
login() {
  local name="$1" db="$work/$2"
  mkdir -p "$work/run_$name"
  {
    vetlan_open_lines "$db/USRDB.ZST"
    cat <<SCRIPT
key Ctrl+I
wait screen contains Ввод пароля
text $3
key Tab
text $4
key Enter
SCRIPT
    cat
  } >"$work/$name.txt"
  local status=0
  (cd "$work/run_$name" && timeout 200 "$vetlan" "/SCRIPT:$work/$name.txt" </dev/null >"$work/$name.out" 2>&1) \
    || status=$?
  [ "$status" = 0 ] || fail "the run $name ended with $status: $(cat "$work/$name.out")"
}

refused_for_gap='wait screen contains C момента предыдущего входа в программу прошло недопустимо
key Enter
wait screen contains Вход в систему не выполнен!
key Enter
wait idle'
# Days back, the user's answer: in or refused for the gap.
while read -r days outcome; do
  make_db "gap$days" "-$days"
  if [ "$outcome" = in ]; then
    login "user$days" "gap$days" 333 444 <<<$'wait screen contains Добро пожаловать, Петров!\nkey Enter\nwait idle'
    [ "$(sessions "gap$days")" = 2 ] || fail "$days days back: the user's session was not opened"
  else
    login "user$days" "gap$days" 333 444 <<<"$refused_for_gap"
    [ "$(sessions "gap$days")" = 1 ] || fail "$days days back: a refused login opened a session"
  fi
done <<'CASES'
15 in
16 refused
20 refused
CASES
# The administrator is warned of the same gap and logs in.
login admin20 gap20 111 222 <<'SCRIPT'
wait screen contains C момента предыдущего входа в программу прошло недопустимо
key Enter
wait screen contains Добро пожаловать, Иванов!
key Enter
wait idle
SCRIPT
[ "$(sessions gap20)" = 2 ] || fail "the administrator's session was not opened after the warning"

# A session dated three days ahead.
make_db future 3
login user_future future 333 444 <<'SCRIPT'
wait screen contains У Вас проблемы с системными датой и временем
key Enter
wait screen contains Вход в систему не выполнен!
key Enter
wait idle
SCRIPT
[ "$(sessions future)" = 1 ] || fail "the refused user opened a session"
# While the administrator's run shows the hold, another program cannot open the database: it
# waits, saying so, until its time-out ends it.
(
  for _ in $(seq 1 1200); do [ -e "$work/held" ] && break; sleep 0.1; done
  [ -e "$work/held" ] || exit 0
  timeout 10 "$dbltool" open "$work/future/USRDB.ZST" <<<$'list SEANS\nquit' >"$work/held.out" 2>&1 || true
  touch "$work/go"
) &
checker=$!
login admin_future future 111 222 <<SCRIPT
wait screen contains Добро пожаловать, Иванов!
key Enter
wait screen contains В протоколах сеансов обнаружены записи
key Enter
wait screen contains Сейчас база данных открыта в монопольном режиме
mark $work/held
wait file $work/go
key Enter
wait idle
SCRIPT
wait "$checker"
grep -q "Ожидаем завершения регламентных работ" "$work/held.out" && ! grep -q "КодСеанса=" "$work/held.out" \
  || fail "the database was not held exclusively: $(cat "$work/held.out")"
listing="$("$dbltool" open "$work/future/USRDB.ZST" <<<$'list SEANS\nquit')"
grep "КодСеанса=1 " <<<"$listing" | grep -q "Проблемн.=1" || fail "the bad session was not marked: $listing"
[ "$(grep -c "Проблемн.=1" <<<"$listing")" = 1 ] || fail "more than the bad session was marked: $listing"
iconv -f CP866 -t UTF-8 "$work/future/TIME.DOC" | grep -q "Сеансы с проблемной датой" || fail "no report of the bad sessions beside the database"
login user_after future 333 444 <<<$'wait screen contains Добро пожаловать, Петров!\nkey Enter\nwait idle'
echo "PASS"
