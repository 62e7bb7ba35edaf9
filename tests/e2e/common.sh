# What the scenarios share: the vetlan script that packs at once.

# write_vetlan_script FILE ZST TEMP hot|exclusive
# The options: the database, the temporary directory, a time list, no exclusive question; the
# "exclusive" form also keeps the packed tables in the temporary directory until the exclusive
# phase. Then the packing command, at once ("Нет" to the schedule question), to its end.
write_vetlan_script() {
  local move_click="" move_box="[X]"
  if [ "$4" = exclusive ]; then
    move_click="mouse click 57 11"
    move_box="[ ]"
  fi
  cat >"$1" <<SCRIPT
wait idle
expect screen contains Упаковка базы данных
key Enter
mouse click 36 0
key Enter
key Enter
expect screen contains Параметры фоновой упаковки
text $2
key Tab
key Tab
text $3
key Tab
key Tab
text 12:00
mouse click 60 9
$move_click
expect row 9 contains пользователей     [ ]
expect row 11 contains диске с БД         $move_box
dump
key Enter
wait idle
mouse click 7 0
key Enter
wait screen contains Запуск по расписанию
text Н
wait screen contains Упаковка завершена.
key Enter
SCRIPT
}

# write_vetlan_run_script FILE
# The packing command alone, at once, with the options a former run stored.
write_vetlan_run_script() {
  cat >"$1" <<SCRIPT
wait idle
expect screen contains Упаковка базы данных
key Enter
wait idle
mouse click 7 0
key Enter
wait screen contains Запуск по расписанию
text Н
wait screen contains Упаковка завершена.
key Enter
SCRIPT
}
