// Text-bodied tables.
#include "requests/tbd_names.h"

#include "dblayer/dblayer.h"

namespace requests {

namespace {
// Recognises tables whose field of one class bears a fixed name and gives them a virtual field
// just past the last real one. The name, title and number lookups check for that field first and
// otherwise fall back to dblayer.
constexpr const char* kTextIdClass = "Нач.Данных";
constexpr std::string_view kTextIdName = "TextId";
}  // namespace

bool IsTBDTable(dblayer::TSubSchema* table) {
  if (table == nullptr) return false;
  const int n = dblayer::FieldNum(table, kTextIdClass);
  // The number is range-checked before it is used to ask for a name.
  return n >= 1 && n <= table->GetFieldsNumber() && dblayer::FieldName(table, n) == kTextIdName;
}

bool IsTBDTableName(std::string_view name, dblayer::tASubd* database) {
  if (database == nullptr) return false;
  dblayer::TSchemaDef* def = database->Schema();
  return def != nullptr && IsTBDTable(def->FindSubSchemaAddr(name));
}

bool IsTBDField(dblayer::TSubSchema* table, int field) {
  // With 5 real fields only number 6 passes, and the comparison spares other numbers the class
  // lookup.
  return table != nullptr && field == table->GetFieldsNumber() + 1 && IsTBDTable(table);
}

std::string FieldNameEx(dblayer::TSubSchema* table, int field) {
  if (IsTBDField(table, field)) return kTextFieldName;
  return dblayer::FieldName(table, field);
}

std::string FieldTitleEx(dblayer::TSubSchema* table, int field) {
  if (IsTBDField(table, field)) return kTextFieldName;
  return dblayer::FieldTitle(table, field);
}

std::string FieldTitleEx(dblayer::TSubSchema* table, std::string_view name) {
  if (dblayer::NameCompare(name, kTextFieldName) == 0 && IsTBDTable(table)) return kTextFieldName;
  return dblayer::FieldTitle(table, dblayer::FieldNum(table, name));
}

int FieldNumEx(dblayer::TSubSchema* table, std::string_view name) {
  if (table == nullptr || name.empty()) return -1;
  // This name never reaches the ordinary lookup: a table that is not text-bodied gives -1 here.
  if (dblayer::NameCompare(name, kTextFieldName) == 0)
    return IsTBDTable(table) ? table->GetFieldsNumber() + 1 : -1;
  const int n = dblayer::FieldNum(table, name);
  return n >= 1 && n <= table->GetFieldsNumber() ? n : -1;
}

}  // namespace requests
