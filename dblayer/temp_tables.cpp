/*
 * Generates unused field and table names, builds temporary fields and tables on them in the schema
 * in memory, and takes them out again. Adding a field picks a name, creates the schema field class
 * that fits the type, inserts it and then puts the table's field over it. Adding a table first
 * reserves its name on disk with a marker file, which stays until the table is dropped. Removal
 * unlinks an object from its collection before freeing it, so the schema holds no pointer to freed
 * memory.
 */
#include "dblayer/temp_tables.h"

#include <algorithm>

#include "core/file_open.h"
#include "core/files.h"
#include "core/owned.h"
#include "dblayer/table_files.h"

namespace dblayer {

namespace {

// Shared by reservation and removal; both must build the same path or markers would stay behind.
constexpr const char* kNameMarkerExt = ".ZTR";

std::string WithSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

// Falls back to the current directory when the system names no temporary one.
std::string TempDirectory() {
  std::string directory = core::GetTempDir();
  if (directory.empty()) directory = core::CurrentDirectory();
  return WithSlash(directory);
}

// Creates the marker only when no file of its name exists.
bool ReserveName(const std::string& marker) {
  // Create-new makes the test and the creation one step, so two processes cannot both succeed on
  // the same name.
  const core::FileHandle handle = core::SFileOpen(marker, core::kOpenCreateNew | core::kOpenAccessReadWrite |
                                                              core::kOpenShareAll);
  if (handle == core::kInvalidHandle) return false;
  // The file's existence is the reservation; no handle has to stay open.
  core::FileClose(handle);
  return true;
}

}  // namespace

std::string FirstName(int length) {
  // A negative length gives the empty name instead of a huge unsigned count.
  return std::string(static_cast<size_t>(std::max(length, 0)), 'A');
}

// Works from the last letter: a Z turns to A and carries left, the first letter below Z is raised
// and ends the loop. "ABZ" becomes "ACA"; "ZZ" carries out of the front and gives the empty name.
std::string NextName(std::string_view name) {
  std::string next(name);
  for (size_t i = next.size(); i-- > 0;) {
    if (next[i] < 'Z') {
      ++next[i];
      return next;
    }
    next[i] = 'A';
  }
  return {};
}

// Reserves nothing: until a field of this name is inserted, a second call returns the same name.
std::string NewFieldName(tASubd* database) {
  if (database == nullptr || database->Schema() == nullptr) return {};
  for (std::string name = FirstName(8); !name.empty(); name = NextName(name))
    if (database->Schema()->FindFieldAddr(name) == nullptr) return name;
  return {};
}

std::string NewSubNameEx(tASubd* database, std::string_view directory) {
  if (database == nullptr || database->Schema() == nullptr) return {};
  std::string dir = directory.empty() ? core::GetTempDir() : std::string(directory);
  // A relative directory is put under the current one: "tmp" in "/work" becomes "/work/tmp/".
  if (dir.empty() || dir[0] != '/') dir = WithSlash(core::CurrentDirectory()) + dir;
  dir = WithSlash(dir);
  for (std::string letters = FirstName(7); !letters.empty(); letters = NextName(letters)) {
    const std::string name = "$" + letters;
    if (database->Schema()->FindSubSchemaAddr(FoldName(name)) != nullptr) continue;
    if (core::SFileExistsE(dir + name + ".ZNB")) continue;
    // Comes last because it leaves a file behind; a name refused by an earlier test must not leave
    // a marker.
    if (ReserveName(dir + name + kNameMarkerExt)) return name;
  }
  return {};
}

std::string AddTempField(TSubSchema* table, std::string_view alias_name, std::string_view alias_title,
                         uint8_t type, uint16_t size, uint8_t visual, uint32_t flags) {
  if (table == nullptr) return {};
  tASubd* database = GetOwnDataBase(table);
  if (database == nullptr) return {};
  const std::string name = NewFieldName(database);
  if (name.empty()) return {};
  const int spec = FromTypeToSpec(type, 0) & 0x7F;
  tpSchemaField* field = nullptr;
  switch (spec) {
    case 0: field = new tpSchemaField(database->Schema()); break;
    case 1: field = new TpSchemaSpecField(database->Schema()); break;
    case 2:
    case 4: field = new TpSchemaDiapField(database->Schema()); break;
    case 3: field = new TpSchemaRealField(database->Schema()); break;
    default: return {};
  }
  field->PutFieldName(name);
  field->PutFieldType(type);
  field->PutFieldSize(size);
  field->PutFieldVisual(visual);
  TFieldsCollection& fields = database->Schema()->Fields();
  // A negative index means the collection did not take the field, so it is freed here.
  if (fields.Insert(field) < 0) {
    core::DisposeObject(field);
    return {};
  }
  // Freed after it has left the collection again.
  core::Owned<tpSchemaField> held(field);
  try {
    CreateSubSchemaField(table, field, flags, alias_name, alias_title);
  } catch (...) {
    DelFromColl(&fields, field);
    throw;
  }
  // From here the schema's collection keeps the field, so the guard must not free it.
  held.release();
  return name;
}

// When no name is found, the table is still returned, but unnamed and outside the schema's
// collection.
TSubSchema* CreateTempSubSchemaEx(tASubd* database) {
  if (database == nullptr || database->Schema() == nullptr) return nullptr;
  TSchemaDef* def = database->Schema();
  core::Owned<TSubSchema> table(new TSubSchema(def));
  const std::string directory = TempDirectory();
  const std::string name = NewSubNameEx(database, directory);
  if (!name.empty()) {
    table->PutSubSchemaName(name);
    table->PutProgramDirectory(directory);
    table->PutSubSchemaTitle(name);
    table->PutSubSchemaKind(0);
    table->PutModeOpen(3);
    def->Tables().Insert(table.get());
  }
  return table.release();
}

TSubSchema* CreateTempSubSchema() {
  return CreateTempSubSchemaEx(GetMainDataBase());
}

// The caller's pointer is cleared first and the work goes on through a copy. The marker's path is
// built while the table can still give its name, and the local guard deletes marker and table at
// the end, after the unlinking.
void DropSubSchema(TSubSchema*& table, bool delete_files) {
  if (table == nullptr) return;
  TSubSchema* dropped = table;
  table = nullptr;
  struct Free {
    TSubSchema* table;
    std::string marker;
    ~Free() {
      try {
        if (!marker.empty() && core::SFileExistsE(marker)) core::DeleteFileE(marker);
      } catch (...) {
      }
      try {
        core::DisposeObject(table);
      } catch (...) {
      }
    }
  } free{dropped, WithSlash(std::string(dropped->GetSubSchemaPath())) + std::string(dropped->GetSubSchemaName()) +
                      kNameMarkerExt};
  tASubd* database = GetOwnDataBase(dropped);
  if (delete_files) {
    // The handler is closed before the files it works on are deleted.
    if (database != nullptr) database->SubSchemaClose(dropped->GetSubSchemaName());
    DeleteTable(true, *dropped);
  }
  if (database != nullptr) DelFromColl(&database->Schema()->Tables(), dropped);
}

// Only the schema field goes; table fields built over it are not looked for. An unknown name does
// nothing.
void DropSchemaFieldEx(tASubd* database, std::string_view field_name) {
  if (database == nullptr || database->Schema() == nullptr) return;
  tpSchemaField* field = database->Schema()->FindFieldAddr(field_name);
  if (field == nullptr) return;
  DelFromColl(&database->Schema()->Fields(), field);
  core::DisposeObject(field);
}

void DropSchemaField(std::string_view field_name) {
  DropSchemaFieldEx(GetMainDataBase(), field_name);
}

void DelFromColl(core::tCollection* collection, void* object) {
  if (collection == nullptr || object == nullptr) return;
  // An object that is not in the collection is passed over.
  if (collection->IndexOf(object) >= 0) collection->Delete(object);
}

}  // namespace dblayer
