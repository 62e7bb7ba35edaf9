// Reaching records and tables from any object of the layer: the record behind a record, a
// table object or a change table; a record bound to a named table; a change table or a table
// object of a handler.
#ifndef DBLAYER_TABLE_ACCESS_H_
#define DBLAYER_TABLE_ACCESS_H_

#include <string_view>

#include "dblayer/bound_record.h"
#include "dblayer/dbms.h"
#include "dblayer/table.h"

namespace dblayer {

// Asked of the application for the record (the table description) behind an object, so that
// any unit can answer for its own objects; the layer's own objects are answered by default.
inline constexpr const char* kEvExtractRec = "7WGL191NO";
inline constexpr const char* kEvExtractSubSchema = "D7D5QJ6P0";
struct tEvent_ExtractRec {
  core::TObject* Object = nullptr;
  tIARecord* Record = nullptr;
};
struct tEvent_ExtractSubSchema {
  core::TObject* Object = nullptr;
  TSubSchema* SubSchema = nullptr;
};
// By default: a record is its own; a table object, a change table, a joined result, a built
// joiner and a record change controller with a work table give theirs. False for nil.
bool TryExtractRec(core::TObject* object, tIARecord*& record);
// By default: a description is its own; a record change controller gives its table's.
bool TryExtractSubSchema(core::TObject* object, TSubSchema*& sub_schema);
// TryExtractRec; none raises the logged EError naming the object's class, a nil object
// "ExtractRec: неверный параметр.".
tIARecord* ExtractRec(core::TObject* object);
// A new record bound to the named table of the database (the main one when none is given).
tSRecord* CreateRecord(tASubd* database, std::string_view table_name);
tSRecord* CreateRecord(std::string_view table_name);
// The named table's description in the database, else in the main one, else in the first
// open database; none when nothing fits.
TSubSchema* GetTableDescr(tASubd* database, std::string_view table_name);
// The table description of a description, a handler or anything a handler owns; else none.
TSubSchema* GetOwnTableDescr(core::TObject* object);
// A new change table of the object's table, owned by the table's handler.
tSimTable* GetDBRecord(core::TObject* object);
// A new table object of the handler, or of a search result's handler narrowed to its rows.
tTable* GetTable(core::TObject* handler);

}  // namespace dblayer

#endif  // DBLAYER_TABLE_ACCESS_H_
