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

// The record of a record, a table object or a change table; none raises the logged EError
// naming the object's class, a nil object "ExtractRec: неверный параметр.".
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
