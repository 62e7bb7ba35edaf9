// Typed conversion of one field value, the descriptive text of a record (its sense fields,
// following references), and link paths written to a stream by table and field names.
//
// Stream form of a link path (little-endian): step count (2), 0 for none; per step k from 1:
// for k > 1 the name of the link-to-previous field; the table's short name (empty for none);
// when the table name is not empty the name of the link-to-next field. Each name is a length
// byte and that many characters.
#ifndef DBLAYER_VALUE_PATHS_H_
#define DBLAYER_VALUE_PATHS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/object_stream.h"
#include "dblayer/db_errors.h"
#include "dblayer/records.h"

namespace dblayer {

class tASubd;

// The field flag that marks a field of the descriptive text.
inline constexpr uint32_t kFieldSense = 0x10;

// Converts one value; false when it cannot be read or, with strict checking, does not fit.
// Lengths are the fields' widths in bytes (a zero-ended text counts its end byte, a length-byte
// text its length byte). Never raises for a value. A real into a whole-number type (a date,
// time and period too) is truncated; not a number fails; out of the target's range it fails
// when strict, else it takes the nearest end of the range (a float, the infinity of its sign).
// A 32-bit integer and a 64-bit one are range-checked like the narrower ones.
bool ConvDataTypeValue(const void* source, uint8_t source_type, uint16_t source_length,
                       bool strict, uint16_t target_length, uint8_t target_type, void* target);

// Rebuilds a memory record after the object's current description: a field the object still
// has (by its own name) takes the object's type, width and name with the old name as alias, the
// old flags plus 0x2000, its value converted; a field the object lacks keeps its definition and
// value. Other record kinds are left alone.
void ReCreateRec(core::TObject* object, tIARecord*& record);

// The descriptive text of the object's current record: its sense fields in order except the
// skipped one, each reference followed into the referenced record. A (table, record) pair is
// followed once, so descriptions that refer to each other end.
std::string GetSenseText(core::TObject* object, std::string_view skipped_field = {});
// The text of the first sense field of the record that a reference field's value names (in the
// table whose main key is the field's class); empty when the field refers to nothing or no
// record has the value.
std::string GetSenseStr(core::TObject* object, int field, const void* value);

// A missing path writes the count 0.
void WriteTransInfo(core::tStream& stream, const tTransInfo* info);
// Names are resolved in the main database (or the one given). An unknown table or field is
// reported to the stream as invalid data and gives false and no path; the rest of the path is
// still read so that the stream stays in step. Count 0: true and no path.
bool ReadTransInfo(core::tStream& stream, PTransInfo& info, tASubd* database = nullptr);
// Rebinds the first step to another description of its table: both its link fields are looked
// up by their names there (-1 where that description lacks one). Nothing for no path.
void TITransferToTable(tTransInfo* info, TSubSchema* table);

}  // namespace dblayer

#endif  // DBLAYER_VALUE_PATHS_H_
