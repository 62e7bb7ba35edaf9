# The script lines the program tests share, for vetlan /SCRIPT: (sourced, not run).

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
