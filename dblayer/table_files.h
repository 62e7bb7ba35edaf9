// A table's files as the description names them, and the comparison of a table's description
// with the field list the engine keeps in the table's head.
#ifndef DBLAYER_TABLE_FILES_H_
#define DBLAYER_TABLE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/schema.h"
#include "engine/table_layout.h"

namespace dblayer {

// The table's full file name: the description's directory, the table's directory and name.
// Names longer than 8 characters or holding separators, "..", or control characters, and
// directories that are absolute or climb with "..", are refused with a logged EError; a drive
// or UNC directory is taken only through the configured path mapping.
std::string SubSchFullName(const TSubSchema& table);
// The same in the table's own directory, or with `own_directory` false in the database's.
std::string SubSchFullName(bool own_directory, const TSubSchema& table);

// The engine's type class of a field type (bit 7 ignored).
uint8_t FieldTypeConv(uint8_t type);
// The name with every character that is not a digit, a Latin or Cyrillic letter or "_"
// replaced by "_".
std::string FormZarnexFieldName(std::string_view name);
// One element per field of the table, in description order; a field that is not stored gets
// an element of no length (raw bytes, size 0).
std::vector<engine::tElemDesc> PSubToElements(const TSubSchema& table);
// The fields the engine keeps for the table: from its open handle when the engine has it
// open, else from its head; an engine error raises EZNException with the full name.
std::vector<engine::tElemDesc> ReadTableDef(const TSubSchema& table);
// Creates the table's files (the directory too) from its description and closes the new
// table; the engine's code, 0 for kinds without engine files. With `own_directory` the files
// lie in the table's own directory, else in the database's.
int CreateTable(bool own_directory, const TSubSchema& table);
// Drops the table's files; the engine's code, 0 for kinds without engine files.
int DeleteTable(bool own_directory, const TSubSchema& table);

bool EqualFields(const engine::tElemDesc& a, const engine::tElemDesc& b);
bool EqualDefs(const std::vector<engine::tElemDesc>& a, const std::vector<engine::tElemDesc>& b);

}  // namespace dblayer

#endif  // DBLAYER_TABLE_FILES_H_
