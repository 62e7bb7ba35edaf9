# What the scenarios share: the vetlan script that packs at once, and the start of a scenario.

# write_vetlan_script FILE [ZST TEMP hot|exclusive]
# The packing command at once ("Нет" to the schedule question), to its end. With ZST it first
# sets the options: the database, the temporary directory, a time list, no exclusive question;
# the "exclusive" form also keeps the packed tables in the temporary directory until the
# exclusive phase. Without, the options a former run stored stay.
write_vetlan_script() {
  local file=$1
  {
    echo "wait idle"
    echo "expect screen contains Упаковка базы данных"
    echo "key Enter"
    if [ $# -gt 1 ]; then vetlan_option_lines "$2" "$3" "$4"; fi
    cat <<SCRIPT
wait idle
mouse click 7 0
key Enter
wait screen contains Запуск по расписанию
text Н
wait screen contains Упаковка завершена.
key Enter
SCRIPT
  } >"$file"
}

vetlan_option_lines() {
  local move_click="" move_box="[X]"
  if [ "$3" = exclusive ]; then
    move_click="mouse click 57 11"
    move_box="[ ]"
  fi
  cat <<SCRIPT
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
mouse click 60 9
$move_click
expect row 9 contains пользователей     [ ]
expect row 11 contains диске с БД         $move_box
dump
key Enter
SCRIPT
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
say() { echo "[$(date +%T)] $*"; }

# start_scenario TOOL WORKDIR RECORDS CHANGES FOLDER...
# A fresh WORKDIR with FX and the FOLDERs, the database built there and dumped to "before";
# sets work (made absolute), zst and stop.
start_scenario() {
  local tool=$1 records=$3 changes=$4 folder
  work=$2
  shift 4
  rm -rf "$work"
  mkdir -p "$work/FX"
  for folder in "$@"; do mkdir -p "$work/$folder"; done
  work=$(cd "$work" && pwd)
  zst=$work/DB/SHOP.ZST
  stop=$work/stop
  (cd "$work/FX" && "$tool" fixture "$zst" "$records" "$changes" >/dev/null) || { echo "FAIL: fixture"; exit 1; }
  (cd "$work/FX" && "$tool" dump "$zst" "$work/before" >/dev/null) || { echo "FAIL: dump before"; exit 1; }
}
