#!/usr/bin/env bash
# Makes a sample database to try the packing utility on: FOLDER/SHOP.ZST with three tables
# (CLIENTS, ORDERS with two keys, NOTES), RECORDS clients and twice as many orders, some of
# them changed and deleted afterwards, so that every table's change log holds work to pack.
#   tools/sample_db.sh [FOLDER] [RECORDS]      (defaults: work/sample, 5000)
# It builds dbltool (Release) when DBLTOOL does not name one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/work/sample}"
records="${2:-5000}"
if [ -z "${DBLTOOL:-}" ]; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" --target dbltool >/dev/null
  DBLTOOL="$root/build/release/dbltool"
fi
if [ -e "$dir/SHOP.ZST" ]; then
  echo "sample_db: $dir/SHOP.ZST exists already; remove the folder first" >&2
  exit 1
fi
mkdir -p "$dir"
cd "$dir"
cat >shop.spec <<'SPEC'
# The sample shop: its clients, their orders and notes.
database title=Магазин
field ID 13 title=Номер%20клиента
field NAME 1 size=30 title=Имя
field CITY 1 size=20 title=Город
field NO 13 title=Номер%20заказа
field SUM 13 title=Сумма
field TEXT 1 size=60 title=Текст
table CLIENTS title=Клиенты mode=7
use ID flags=0xD000
use NAME flags=0x1000
use CITY flags=0x1000
table ORDERS title=Заказы mode=7
use NO flags=0x5020
use ID flags=0x3000
use SUM flags=0x1000
table NOTES title=Заметки mode=7
use ID flags=0x3000
use TEXT flags=0x1000
SPEC
"$DBLTOOL" zst-create SHOP.ZST shop.spec >/dev/null
# One command a line on the open database: the tables, the records, then changes and
# deletions that leave garbage for the pack to drop.
awk -v n="$records" 'BEGIN {
  split("Москва Казань Самара Тверь Пермь Омск Тула Курск", city, " ")
  print "create CLIENTS"; print "create ORDERS"; print "create NOTES"
  for (i = 1; i <= n; i++) printf "add CLIENTS ID=%d NAME=Клиент%%20%d CITY=%s\n", i, i, city[i % 8 + 1]
  for (i = 1; i <= 2 * n; i++) printf "add ORDERS NO=%d ID=%d SUM=%d\n", i, (i * 7) % n + 1, (i * 37) % 10000
  for (i = 1; i <= n / 2; i++) printf "add NOTES ID=%d TEXT=Заметка%%20о%%20клиенте%%20%d\n", i * 2, i * 2
  for (i = 1; i <= n / 10; i++) printf "change ORDERS %d SUM=%d\n", i * 3, i
  for (i = n / 10; i >= 1; i--) printf "delete ORDERS %d\n", i * 9
  print "quit"
}' | "$DBLTOOL" open SHOP.ZST --station SAMPLE >dbltool.log
if grep -qv -e '^opened' -e '^created' -e '^added' -e '^changed' -e '^deleted' -e '^$' dbltool.log; then
  echo "sample_db: dbltool said:" >&2
  grep -v -e '^opened' -e '^created' -e '^added' -e '^changed' -e '^deleted' dbltool.log | head -5 >&2
  exit 1
fi
rm -f shop.spec
echo "sample database: $dir/SHOP.ZST (CLIENTS $records, ORDERS $((2 * records)), NOTES $((records / 2)) records)"
