// The compact stream form of one record: a presence map of the fields holding data, then the
// values of those fields only, in field order.
//
// Layout (field numbers from 1, n fields):
//   map     ceil(n / 4) bytes; bit k of byte j stands for field 8j + k + 1. Only the first
//           ceil(n / 8) bytes carry bits; the rest of the map is zero.
//   values  per field whose bit is set: type 1 a length byte and the text without trailing
//           blanks; type 5 the same with a 2-byte length; type 6 the text trimmed of codes up
//           to 32 on both sides, as a length byte and the characters; every other type the
//           field's bytes.
#ifndef DBLAYER_RECORD_STREAM_H_
#define DBLAYER_RECORD_STREAM_H_

#include "core/object_stream.h"
#include "dblayer/records.h"

namespace dblayer {

// Writes the record of a record, a table object or a change table.
void WriteRecord(core::tStream* stream, core::TObject* object);
// Reads a record written for the same field layout; fields left out of the map become zero.
// A stored text longer than its field is refused, the field is never overrun.
void ReadRecord(core::tStream* stream, core::TObject* object);
// Whether the field's bit is set in the stream form.
bool IsFieldDataExist(tIARecord& record, int field);

}  // namespace dblayer

#endif  // DBLAYER_RECORD_STREAM_H_
