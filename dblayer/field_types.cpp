// The field-type table.
#include "dblayer/field_types.h"

namespace dblayer {

namespace {

// Answers questions about stored width, display width and value class from one constant table
// indexed by the low seven bits of the type code. Codes past the table give 0, and sized types
// take their width from the field's size instead.
struct TypeRow {
  uint16_t width;
  uint16_t display;
  uint8_t value_class;
};

// A row's position is its code: row 13 gives 4 bytes, 11 columns and class 2.
constexpr TypeRow kTypes[kFieldTypeCount] = {
    {0, 0, 0},   {0, 255, 0}, {1, 3, 0},   {1, 1, 0},   {2, 8, 2},   {0, 256, 0},
    {0, 255, 0}, {4, 8, 2},   {2, 16, 1},  {1, 4, 2},   {1, 3, 2},   {2, 6, 2},
    {2, 5, 2},   {4, 11, 2},  {4, 9, 3},   {6, 13, 3},  {8, 21, 2},  {8, 17, 3},
    {10, 21, 3}, {32, 0, 0},  {2, 8, 0},   {0, 0, 1},   {0, 0, 0},
};

}  // namespace

uint16_t FixedTypeWidth(uint8_t code) {
  code &= 0x7F;
  return code < kFieldTypeCount ? kTypes[code].width : 0;
}

bool SizedType(uint8_t code) {
  code &= 0x7F;
  return code == ftAsciz || code == ftMemo || code == ftString || code == ftCode ||
         code == ftBinary;
}

uint16_t TypeWidth(uint8_t code, uint16_t size) {
  code &= 0x7F;
  if (code == ftCode) return size;
  if (SizedType(code)) return static_cast<uint16_t>(size + 1);
  return FixedTypeWidth(code);
}

uint16_t DefaultDisplayWidth(uint8_t code) {
  code &= 0x7F;
  return code < kFieldTypeCount ? kTypes[code].display : 0;
}

uint8_t ValueClass(uint8_t code) {
  code &= 0x7F;
  return code < kFieldTypeCount ? kTypes[code].value_class : 0;
}

}  // namespace dblayer
