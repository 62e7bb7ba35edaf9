// Text-bodied tables: tables that keep a long text per record in their binary data. Requests
// treat that text as one more field, numbered field count + 1 and named "Текст", so that it
// can be searched with the pattern operations and stored by name like any other field.
#ifndef REQUESTS_TBD_NAMES_H_
#define REQUESTS_TBD_NAMES_H_

#include <string>
#include <string_view>

namespace dblayer {
class TSubSchema;
class tASubd;
}  // namespace dblayer

namespace requests {

// The name and the title of the text field.
inline constexpr const char* kTextFieldName = "Текст";

// A table is text-bodied when its field of the class "Нач.Данных" is named "TextId".
bool IsTBDTable(dblayer::TSubSchema* table);
bool IsTBDTableName(std::string_view name, dblayer::tASubd* database);
// The number is the text field of a text-bodied table.
bool IsTBDField(dblayer::TSubSchema* table, int field);
// "Текст" for the text field, else the field's name (title).
std::string FieldNameEx(dblayer::TSubSchema* table, int field);
std::string FieldTitleEx(dblayer::TSubSchema* table, int field);
std::string FieldTitleEx(dblayer::TSubSchema* table, std::string_view name);
// The field's number by name, "Текст" giving the text field of a text-bodied table; -1 when
// the table has no such field.
int FieldNumEx(dblayer::TSubSchema* table, std::string_view name);

}  // namespace requests

#endif  // REQUESTS_TBD_NAMES_H_
