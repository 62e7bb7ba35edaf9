#!/usr/bin/env bash
# 210 over windows that will not close: the shell asks each window before another database is
# opened; when the user keeps an unsaved text (Cancel), the open database stays and nothing is
# opened. Saying No closes the text and the other database opens.
# Usage: vetlan_reopen_guard_test.sh <vetlan> <dbltool> <database spec> <users spec>
set -euo pipefail
vetlan="$(realpath "$1")"
dbltool="$(realpath "$2")"
spec="$(realpath "$3")"
users_spec="$(realpath "$4")"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scripted_run.sh"
scripted_run_begin vt_vetlan_reopen
mkdir -p "$work/udb"
"$dbltool" zst-create "$work/db/PROJDB.ZST" "$spec" >/dev/null
(cd "$work/db" && "$dbltool" open "$work/db/PROJDB.ZST" >/dev/null <<'FILL'
create GOODS
add GOODS КодТовара=1 Название=Гвозди КодЕдин=1
quit
FILL
)
vetlan_users_database "$work/udb" "$users_spec"

# The first database, a new text typed, then 210 towards the second, up to the text's question.
to_question() {
  vetlan_open_lines "$work/db/PROJDB.ZST" '"Склад"'
  cat <<SCRIPT
command 106
wait idle
text несохраненный
wait idle
command 210
wait screen contains Схема БД
text $work/udb/USRDB.ZST
key Enter
wait screen contains Записать неназванный файл?
SCRIPT
}

# The question answered Cancel: 209 then still lists the first database's tables.
{
  to_question
  cat <<SCRIPT
key Esc
wait idle
expect screen contains несохраненный
command 209
wait screen contains GOODS
key Esc
wait idle
command 111
wait screen contains Записать неназванный файл?
key Tab
key Enter
wait idle
SCRIPT
} >"$work/keep.txt"
status=0
(cd "$work/run" && timeout 120 "$vetlan" "/SCRIPT:$work/keep.txt" </dev/null >"$work/keep.out" 2>&1) \
  || status=$?
[ "$status" = 0 ] || fail "the kept text's run ended with $status: $(cat "$work/keep.out")"

# The same answered No: the text goes and the second database opens.
{
  to_question
  cat <<SCRIPT
key Tab
key Enter
wait screen contains Открыта схема "Пользователи"
key Enter
wait idle
SCRIPT
} >"$work/drop.txt"
status=0
(cd "$work/run" && timeout 120 "$vetlan" "/SCRIPT:$work/drop.txt" </dev/null >"$work/drop.out" 2>&1) || status=$?
[ "$status" = 0 ] || fail "the dropped text's run ended with $status: $(cat "$work/drop.out")"
echo "ok"
