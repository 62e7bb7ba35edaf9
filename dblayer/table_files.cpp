// Table file names and description checks.
#include "dblayer/table_files.h"

#include <algorithm>

#include "core/exceptions.h"
#include "core/files.h"
#include "core/format.h"
#include "dblayer/bin_data.h"
#include "dblayer/db_errors.h"
#include "dblayer/field_types.h"
#include "dblayer/records.h"
#include "engine/error_info.h"
#include "engine/head_file.h"
#include "engine/table_api.h"
#include "engine/table_format.h"
#include "platform/path_map.h"

namespace dblayer {

namespace {

// A name of the description used as one file name.
bool IsPlainName(std::string_view name) {
  // One to eight characters pass. A single dot is allowed, so "A.B" is plain while "A..B" is not.
  if (name.empty() || name.size() > 8 || name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters.
    // The cast keeps names with Cyrillic letters valid.
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || c == '/' || c == '\\' || c == ':';
  });
}

// Looks at whole path segments with both kinds of slash treated alike: "a\..\b" climbs, while
// "a..b" is an ordinary name and passes.
bool ClimbsOrHasControls(std::string_view dir) {
  std::string d(dir);
  std::replace(d.begin(), d.end(), '\\', '/');
  if (std::any_of(d.begin(), d.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
    return true;
  // The bound includes d.size(), so the segment after the last slash is examined as well: in
  // "a/.." the second pass starts at 2, ends at 4 and finds the climb.
  for (size_t start = 0; start <= d.size();) {
    size_t end = d.find('/', start);
    if (end == std::string::npos) end = d.size();
    if (d.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// The table's directory as a native path: relative ones as they are, drive and UNC ones
// through the mapping; false for anything else.
bool NativeDirectory(std::string_view dir, std::string* native) {
  native->clear();
  // An empty directory is valid and leaves `native` empty, which SubSchFullName takes as the
  // database's own directory.
  if (dir.empty()) return true;
  if (ClimbsOrHasControls(dir)) return false;
  const bool drive = dir.size() >= 2 && dir[1] == ':';
  const bool unc = dir.size() >= 2 && dir[0] == '\\' && dir[1] == '\\';
  // The mapped path is checked again, because the first check saw the directory only as it was
  // before mapping.
  if (drive || unc) return platform::MapPath(dir, native) == 0 && !ClimbsOrHasControls(*native);
  // Drive and UNC forms have already returned, so a leading slash here means a rooted path, which
  // is refused.
  if (dir[0] == '/' || dir[0] == '\\') return false;
  *native = std::string(dir);
  std::replace(native->begin(), native->end(), '\\', '/');
  return true;
}

void AddSlash(std::string& path) {
  if (!path.empty() && path.back() != '/') path += '/';
}

}  // namespace

std::string SubSchFullName(const TSubSchema& table) {
  const std::string name(table.GetSubSchemaName());
  std::string native;
  // IsPlainName refuses an empty name, so a database without a name is let through separately, as
  // is a table without an owner.
  const bool db_ok = table.Owner() == nullptr || IsPlainName(table.Owner()->GetDataBaseName()) ||
                     table.Owner()->GetDataBaseName().empty();
  const std::string_view dir = table.GetSubSchemaPath();
  // With a program directory, a path starting with "/" is used as it stands, bypassing the mapping
  // and the refusal of rooted paths in NativeDirectory. It still must not climb or hold control
  // characters.
  const bool own_dir = table.HasProgramDirectory() && !dir.empty() && dir[0] == '/' && !ClimbsOrHasControls(dir);
  if (own_dir) native = std::string(dir);
  if (!db_ok || !IsPlainName(name) || (!own_dir && !NativeDirectory(dir, &native)))
    core::Raise(core::EError(
        core::Format("Недопустимое имя файла таблицы \"%s\"", name.c_str()), true));
  std::string path;
  // A relative directory is placed under the database's path, while a rooted one replaces it. With
  // database path "/db", directory "SUB\X" and name "ORDERS" the result is "/db/SUB/X/ORDERS". It
  // has no extension; callers add their own.
  if (native.empty() || native[0] != '/') {
    if (table.Owner() != nullptr) path = std::string(table.Owner()->GetDataBasePath());
    AddSlash(path);
  }
  path += native;
  AddSlash(path);
  return path + name;
}

// Several field types share one class, so the conversion cannot be undone: 2, 3, 9 and 10 all give
// 2. With bit 7 set, 0x8B is read as 11 and gives 3. A type not listed, such as 15, gives 1.
uint8_t FieldTypeConv(uint8_t type) {
  switch (type & 0x7F) {
    case 0: case 1: case 5: case 6: return 0;
    case 2: case 3: case 9: case 10: return 2;
    case 4: case 8: case 12: case 20: return 4;
    case 7: case 13: return 7;
    case 11: return 3;
    case 14: return 9;
    case 17: return 11;
    default: return 1;
  }
}

std::string FormZarnexFieldName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Works on single bytes: 0x80-0xAF and 0xE0-0xEF are the Cyrillic letters of code page 866.
    // Each byte is replaced by one byte, so the length stays the same, but different names can
    // meet: "A-B" and "A B" both become "A_B".
    const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                    u == '_' || (u >= 0x80 && u <= 0xAF) || (u >= 0xE0 && u <= 0xEF);
    if (!ok) c = '_';
  }
  return out;
}

std::vector<engine::tElemDesc> PSubToElements(const TSubSchema& table) {
  std::vector<engine::tElemDesc> out;
  for (int i = 0; i < table.GetFieldsNumber(); ++i) {
    const tpSubSchemaField* sf = table.FindFieldIndexSub(i);
    const tpSchemaField* f = sf != nullptr ? sf->SchemaField() : nullptr;
    // A position without a schema field adds no element, so the result can be shorter than
    // GetFieldsNumber().
    if (f == nullptr) continue;
    engine::tElemDesc e;
    e.size = f->GetFieldLength();
    e.kind = engine::kElemField;
    e.type = FieldTypeConv(f->GetFieldType());
    if (sf->GetFieldFlag() & kSpecNotStored) {
      // No place in the record; the element keeps the numbering of the fields after it.
      e.size = 0;
      e.type = FieldTypeConv(ftBinary);
    }
    const int key = sf->GetFieldKeyType();
    // Key type 3 gives flag 1, types 4 and 5 give flag 2, and the rest give none.
    e.flags = key == 3 ? 1 : (key == 4 || key == 5) ? 2 : 0;
    // Names are cut to ten characters here but not yet passed through FormZarnexFieldName.
    // CreateTable does that before calling the engine, and EqualFields does it while comparing.
    engine::SetElemName(e, std::string(f->GetFieldName().substr(0, 10)));
    out.push_back(e);
  }
  return out;
}

std::vector<engine::tElemDesc> ReadTableDef(const TSubSchema& table) {
  const std::string name = SubSchFullName(table);
  std::vector<engine::tElemDesc> all;
  engine::tTableHandle handle = nullptr;
  int rc;
  // A handle found by name was opened elsewhere, so it is used without being closed. The head
  // opened in the other branch belongs to this method and is closed even when reading it fails.
  // Both branches leave their code in rc for the one check below.
  if (engine::znTableHandleByName(name, handle) == 0) {
    rc = engine::znTableElementList(handle, all);
  } else {
    const std::string db_key =
        table.Owner() != nullptr ? std::string(table.Owner()->GetDBCryptoKey()) : "";
    engine::tTableHeadRec head;
    rc = engine::znTableHeadOpen(name, table.GetSubSchCryptoKey(), db_key, &head, 0, "");
    if (rc >= 0) {
      rc = engine::znTableHeadRead(&head, all);
      engine::znTableHeadClose(&head);
    }
  }
  if (rc < 0) RaiseZnResult(rc, name);
  std::vector<engine::tElemDesc> fields;
  // Elements of other kinds are left out, so the list can be compared with one built by
  // PSubToElements.
  for (const engine::tElemDesc& e : all)
    if (e.kind == engine::kElemField) fields.push_back(e);
  return fields;
}

std::string SubSchFullName(bool own_directory, const TSubSchema& table) {
  // The full form is built even when the database's directory is wanted, so a bad name or
  // directory is refused in both cases. With `own_directory` false, "/db/SUB/ORDERS" then becomes
  // "/db/ORDERS".
  std::string full = SubSchFullName(table);
  if (own_directory || table.GetSubSchemaPath().empty()) return full;
  std::string path = table.Owner() != nullptr ? std::string(table.Owner()->GetDataBasePath()) : "";
  AddSlash(path);
  return path + std::string(table.GetSubSchemaName());
}

namespace {

std::string DataBaseKey(const TSubSchema& table) {
  return table.Owner() != nullptr ? std::string(table.Owner()->GetDBCryptoKey()) : "";
}

bool HasEngineFiles(const TSubSchema& table) {
  return table.GetSubSchemaKind() == 0 || table.GetSubSchemaKind() == 4;
}

}  // namespace

int CreateTable(bool own_directory, const TSubSchema& table) {
  if (!HasEngineFiles(table)) return 0;
  std::vector<engine::tElemDesc> elements = PSubToElements(table);
  // The engine gets the normalised names, so a field "A-B" is created as "A_B".
  for (engine::tElemDesc& e : elements) engine::SetElemName(e, FormZarnexFieldName(e.name));
  const std::string name = SubSchFullName(own_directory, table);
  const size_t slash = name.find_last_of('/');
  // The directory has to exist before the engine creates files in it. A slash at position 0 means
  // the root, which needs no creating.
  if (slash != std::string::npos && slash > 0) core::SCreateDir(name.substr(0, slash));
  engine::tTableHandle handle = nullptr;
  const int code = engine::znTableCreate(name, table.GetSubSchCryptoKey(), table.GetSubSchCryptoKey(), handle, elements,
                                         0, DataBaseKey(table));
  if (code >= 0 && handle != nullptr) engine::znTableClose(handle);
  // The binary-data lock file is made only after the engine has accepted the table, so a failed
  // creation leaves no lock file from here.
  if (code >= 0 && SubContainsBinData(table)) CreateBinDataLockFile(ChangeBinDataExt(name, ".ZVL"), nullptr);
  return code;
}

int DeleteTable(bool own_directory, const TSubSchema& table) {
  if (!HasEngineFiles(table)) return 0;
  const std::string name = SubSchFullName(own_directory, table);
  const int code = engine::znDropTable(name, table.GetSubSchCryptoKey(), DataBaseKey(table));
  // The binary data goes only after the engine has dropped the table. If the drop fails, the
  // records and the data they refer to both remain.
  if (code >= 0 && SubContainsBinData(table)) RemoveBinDataFiles(ChangeBinDataExt(name, ".ZVL"));
  return code;
}

// Normalising both names lets a description's "A-B" match the "A_B" kept by the engine. Keys are
// compared through KeyKind(), not by the raw flags.
bool EqualFields(const engine::tElemDesc& a, const engine::tElemDesc& b) {
  return FormZarnexFieldName(a.name) == FormZarnexFieldName(b.name) && a.KeyKind() == b.KeyKind() &&
         a.type == b.type && a.size == b.size;
}

bool EqualDefs(const std::vector<engine::tElemDesc>& a, const std::vector<engine::tElemDesc>& b) {
  // The size test must come first, because this form of std::equal reads as many elements of b as
  // a has. Order counts: the same fields in another order are not equal.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), EqualFields);
}

}  // namespace dblayer
