# The script lines the program tests share, for vetlan /SCRIPT: (sourced, not run).

# What the tests of a held database or table share: held_test_begin NAME makes the run's folder
# $work, gone when the script ends with the program that holds ($holder) killed and descriptor
# 3 closed; its `fail` shows the program's output ($work/vetlan.out) with the failure.
held_test_begin() {
  work="$(mktemp -d "/tmp/$1_XXXXXX")"
  holder=""
  trap held_test_end EXIT
  export ASAN_OPTIONS="detect_leaks=0"
  fail() { echo "FAIL: $*"; [ -f "$work/vetlan.out" ] && cat "$work/vetlan.out"; exit 1; }
}

held_test_end() {
  [ -n "$holder" ] && kill -9 "$holder" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}

# The options dialog opened from the menu, the database ($1) and the temporary folder ($2)
# filled in with a start time, and accepted.
vetlan_options_lines() {
  cat <<SCRIPT
wait screen contains Упаковка базы данных
key Enter
mouse click 36 0
key Enter
key Enter
expect screen contains Параметры фоновой упаковки
text $1
key Tab
text $2
key Tab
key Tab
text 12:00
key Enter
wait idle
SCRIPT
}

# The packing started from the menu at once ("Н" to the schedule question).
vetlan_pack_now_lines() {
  cat <<SCRIPT
wait screen contains Упаковка базы данных
key Enter
mouse click 7 0
key Enter
wait screen contains Запуск по расписанию
text Н
SCRIPT
}
