// Temporary tables and fields of an open database: added to the description held in memory
// only, under generated names, and dropped again. A temporary table's engine files lie in the
// program's temporary directory; the caller creates them when it needs them.
//
// Generated names are runs of Latin capitals counted like an odometer whose last letter turns
// fastest (AAA, AAB, ... AAZ, ABA, ...); past all Z comes the empty name. Field names have 8
// letters; table names are "$" and 7 letters. A table name is taken only when no table of the
// description has it, no ".ZNB" of that name lies in the directory, and its marker ".ZTR"
// could be created there exclusively: two programs never get the same name.
#ifndef DBLAYER_TEMP_TABLES_H_
#define DBLAYER_TEMP_TABLES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "dblayer/dbms.h"

namespace dblayer {

std::string FirstName(int length);
// The name after `name`; empty after all Z.
std::string NextName(std::string_view name);
// The first 8-letter name that no schema field has; empty without a database.
std::string NewFieldName(tASubd* database);
// The first free "$" name; its marker is left in the directory (the temporary directory when
// empty) until DropSubSchema. Empty without a database or when the names run out.
std::string NewSubNameEx(tASubd* database, std::string_view directory);
// Adds a schema field of a new name and the table's field over it; the field name, or empty
// when nothing was added.
std::string AddTempField(TSubSchema* table, std::string_view alias_name, std::string_view alias_title,
                         uint8_t type, uint16_t size, uint8_t visual, uint32_t flags);
// A new table of the database in the temporary directory, ordinary kind, open mode 3.
TSubSchema* CreateTempSubSchemaEx(tASubd* database);
TSubSchema* CreateTempSubSchema();
// Removes the table from its description (closing its handler and deleting its engine files
// when asked), frees it, removes its name marker and clears the variable.
void DropSubSchema(TSubSchema*& table, bool delete_files);
void DropSchemaFieldEx(tASubd* database, std::string_view field_name);
void DropSchemaField(std::string_view field_name);
// Takes the object out of the collection without freeing it.
void DelFromColl(core::tCollection* collection, void* object);

}  // namespace dblayer

#endif  // DBLAYER_TEMP_TABLES_H_
