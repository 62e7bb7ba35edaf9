# The photo database of the photo tests, made by make_photo_db in the current folder (`work`)
# with `dbltool`: OBJECTS 5 and 6; PHOTOS 1 and 2 of object 5 (BMP pictures one.bmp, two.bmp),
# 3 of object 6 (bytes that are no picture); PHOTOTAB; S_FILETP (JPG 1, BMP 2); EXP_PRN; and the
# pictures new.bmp and changed.bmp. `db` runs dbltool's lines on it.

le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
# bmp W H GRAY FILE: an uncompressed 24-bit bitmap of one grey.
bmp() {
  local row=$((($1 * 3 + 3) / 4 * 4)) img
  img=$((row * $2))
  { printf 'BM'
    printf "$(le32 $((54 + img)))$(le32 0)$(le32 54)$(le32 40)$(le32 "$1")$(le32 "$2")$(le16 1)$(le16 24)"
    printf "$(le32 0)$(le32 $img)$(le32 2835)$(le32 2835)$(le32 0)$(le32 0)"
    head -c $img /dev/zero | tr '\0' "\\$(printf '%03o' "$3")"; } > "$4"
}

cat > photo.spec <<'SPEC'
database title=Фото
field Код 13
field Имя 1 size=20
field КодФото 13
field Вид%20фото 13
field Примечание 1 size=40
field ДатаФото 4
field Тип%20файла 13
field Нач.Данных 13
field Размер 13
field СохрРазмер 13
field CRCресурса 13
field Таб.Объект 1 size=20
field Таб.Фото 1 size=20
field КлючОбъект 1 size=20
field КлючФото 1 size=20
field Расширение 1 size=4
field КодСодерж. 13
field ИмяИсточн 1 size=40
field КодСеанса 13
field ТипЭкспорт 10
field ВремяНач 7
field ВремяСозд 7
field Успех 2
field ИмяПриемн 1 size=80
table OBJECTS title=Объекты mode=7 flags=7
use Код flags=0xE003
use Имя flags=0x0003
table PHOTOS title=Фото mode=7 flags=7
use КодФото flags=0xE003
use Код flags=0x2003
use Вид%20фото flags=0x0003 alias=ВидФото
use Примечание flags=0x0003
use ДатаФото flags=0x0003
use Тип%20файла flags=0x0003 alias=ТипФайла
use Нач.Данных
use Размер
use СохрРазмер
use CRCресурса
table PHOTOTAB mode=7 flags=7
use Таб.Объект flags=0x1000
use Таб.Фото flags=0x1000
use КлючОбъект flags=0x1000
use КлючФото flags=0x1000
table S_FILETP mode=7 flags=7
use Расширение flags=0x3000
use Тип%20файла flags=0x1000 alias=ТипФайла
table EXP_PRN mode=7 flags=7
use КодСодерж. flags=0x3000
use ИмяИсточн flags=0x1000
use КодСеанса flags=0x1000
use ТипЭкспорт flags=0x1000
use ВремяНач flags=0x1000
use ВремяСозд flags=0x1000
use Успех flags=0x1000
use ИмяПриемн flags=0x1000
SPEC
db() { "$dbltool" open PHOTO.ZST | grep -v '^opened$\|^end$' || true; }
make_photo_db() {
  "$dbltool" zst-create PHOTO.ZST photo.spec >/dev/null
  bmp 40 30 128 one.bmp
  bmp 20 20 64 two.bmp
  bmp 30 30 200 new.bmp
  bmp 50 40 32 changed.bmp
  printf 'BMnot a picture' > bad.bmp
  printf '%s\n' 'create OBJECTS' 'create PHOTOS' 'create PHOTOTAB' 'create S_FILETP' 'create EXP_PRN' \
    'add OBJECTS Код=5 Имя=Объект' 'add OBJECTS Код=6 Имя=Другой' \
    'add PHOTOTAB Таб.Объект=OBJECTS Таб.Фото=PHOTOS КлючОбъект=Код КлючФото=КодФото' \
    'add S_FILETP Расширение=JPG ТипФайла=1' 'add S_FILETP Расширение=BMP ТипФайла=2' \
    'add PHOTOS КодФото=1 Код=5 ВидФото=1 Примечание=Первое ДатаФото=01.02.2024 ТипФайла=2' \
    'add PHOTOS КодФото=2 Код=5 ВидФото=1 Примечание=Второе ДатаФото=02.02.2024 ТипФайла=2' \
    'add PHOTOS КодФото=3 Код=6 ВидФото=1 Примечание=Чужое ДатаФото=03.02.2024 ТипФайла=2' \
    "bin-put PHOTOS 1 $work/one.bmp" "bin-put PHOTOS 2 $work/two.bmp" "bin-put PHOTOS 3 $work/bad.bmp" \
    quit | db >/dev/null
}
