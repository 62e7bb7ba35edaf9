// Result-set field lists and their stored forms.
#include "requests/rs_list.h"

#include "requests/tbd_names.h"

namespace requests {

// Translates between join field numbers and the item and field behind them, and stores the lists
// that use such numbers. JoinField walks from a number to its item and JoinNumber goes back; both
// count an item without a table as having no fields. Streams hold an item index and a field name
// instead of the number, so reading works the number out again from the present tables. The item
// list must therefore be loaded before the field lists that refer to it.
VT_DEFINE_CLASS(tRSItem, core::tSObject, 0)
VT_DEFINE_CLASS(tRSCollection, core::tCollection, 0)

namespace {

// Part of the stored form, as is kFieldNameChars below: another value would shift what follows and
// make existing streams unreadable.
constexpr size_t kDbNameChars = 8;
constexpr size_t kNamesTextLimit = 30;

// A short string of at most `chars` characters in chars + 1 bytes, padded with zeros.
void WriteFixedName(core::tStream& s, std::string_view name, size_t chars) {
  // With 8 characters allowed, a name of 4 gives the length byte 4, the 4 characters and 4 zeros.
  // A longer name is cut.
  std::string bytes(chars + 1, '\0');
  const size_t n = std::min(name.size(), chars);
  bytes[0] = static_cast<char>(n);
  name.copy(bytes.data() + 1, n);
  s.WriteRaw(bytes.data(), bytes.size());
}

std::string ReadFixedName(core::tStream& s, size_t chars) {
  std::string bytes(chars + 1, '\0');
  s.ReadRaw(bytes.data(), bytes.size());
  // The length byte is taken as unsigned and held to `chars`, so a damaged one yields no more than
  // the bytes read.
  const size_t n = std::min<size_t>(static_cast<uint8_t>(bytes[0]), chars);
  return bytes.substr(1, n);
}

// The item holding join field n and the field's number in its table.
bool JoinField(const tRSCollection* list, int n, int& item, int& field) {
  if (list == nullptr || n <= 0) return false;
  int before = 0;
  for (int i = 0; i < list->Count(); ++i) {
    dblayer::TSubSchema* table = list->Item(i)->GetTableDescr();
    const int count = table != nullptr ? table->GetFieldsNumber() : 0;
    // With tables of 5 and 3 fields, n = 7 is past the first, `before` becomes 5, and 7 <= 8 gives
    // item 2, field 2. Since n stays above `before`, an item without a table is passed over, and a
    // match implies a table.
    if (n <= before + count) {
      item = i + 1;
      field = n - before;
      return true;
    }
    before += count;
  }
  return false;
}

std::string ItemName(const tRSItem* item) {
  if (!item->Name().empty()) return item->Name();
  dblayer::TSubSchema* table = item->GetTableDescr();
  return table != nullptr ? std::string(table->GetSubSchemaTitle()) : std::string();
}

}  // namespace

// tRSItem ------------------------------------------------------------------------------------

void tRSItem::Done() {
  core::DisposeObject(request_);
  tSObject::Done();
}

void tRSItem::SetReq(core::tSObject* request) {
  // Setting the same request again must not free it, or the item would keep a dangling pointer.
  if (request == request_) return;
  core::DisposeObject(request_);
  request_ = request;
}

dblayer::TSubSchema* tRSItem::GetTableDescr() const {
  return path_ != nullptr && !path_->steps.empty() ? path_->steps.back().table : nullptr;
}

void tRSItem::Store(core::tStream& s) {
  s.WriteStr(std::string_view(name_));
  dblayer::TSubSchema* table = GetTableDescr();
  dblayer::tASubd* database = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  // An item without a table still writes the full nine bytes, which Load reads as no database.
  WriteFixedName(s, database != nullptr ? database->Schema()->GetDataBaseName() : "", kDbNameChars);
  dblayer::WriteTransInfo(s, path_.get());
  s.Put(request_);
}

void tRSItem::Load(core::tStream& s) {
  s.ReadShortStr(name_);
  const std::string database_name = ReadFixedName(s, kDbNameChars);
  // The database is looked up before the path is read, because ReadTransInfo is given it.
  dblayer::tASubd* database =
      database_name.empty() ? nullptr : dblayer::GetDataBase(database_name);
  dblayer::ReadTransInfo(s, path_, database);
  SetReq(s.Get());
}

// tRSCollection ------------------------------------------------------------------------------

void tRSCollection::Store(core::tStream& s) {
  tCollection::Store(s);
  // The count is written a second time so that Load can tell whether the items it got are those
  // the owner indexes were written for.
  s.WriteU16(static_cast<uint16_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    tRSItem* owner = Item(i)->OwnerItem();
    s.WriteI16(static_cast<int16_t>(owner != nullptr ? IndexOf(owner) : -1));
  }
}

void tRSCollection::Load(core::tStream& s) {
  tCollection::Load(s);
  const uint16_t count = s.ReadU16();
  if (count != Count()) {
    // The count comes from the stream, so the bytes must be there before the position moves over
    // them: a count of 3 skips 6. The items then keep no owners.
    s.CheckRemaining(int64_t{count} * 2);
    s.Seek(s.GetPos() + int32_t{count} * 2);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const int16_t owner = s.ReadI16();
    // An owner must come before its item; anything else is taken as none.
    Item(i)->SetOwnerItem(owner >= 0 && owner < i ? Item(owner) : nullptr);
  }
}

void* tRSCollection::GetItem(core::tStream& s) {
  return core::GetAs<tRSItem>(s);
}

// Join field numbers -------------------------------------------------------------------------

int JTableNo(const tRSCollection* list, int n) {
  int item = 0, field = 0;
  return JoinField(list, n, item, field) ? item : 0;
}

int JFieldNo(const tRSCollection* list, int n) {
  int item = 0, field = 0;
  return JoinField(list, n, item, field) ? field : 0;
}

std::string rsFieldName(const tRSCollection* list, int n) {
  int item = 0, field = 0;
  if (!JoinField(list, n, item, field)) return {};
  // JoinField counts items from 1, the list from 0.
  const tRSItem* it = list->Item(item - 1);
  return FieldNameEx(it->GetTableDescr(), field) + "[" + ItemName(it) + "]";
}

uint32_t rsFieldLength(const tRSCollection* list, int n) {
  int item = 0, field = 0;
  if (!JoinField(list, n, item, field)) return 0;
  return dblayer::FieldLength(list->Item(item - 1)->GetTableDescr(), field);
}

std::string rsListTBNames(const tRSCollection* list) {
  std::string text;
  if (list == nullptr) return text;
  for (int i = 0; i < list->Count(); ++i) {
    const std::string name = ItemName(list->Item(i));
    // The text so far includes its commas. After 20 characters a name of 9 still fits and one of
    // 10 does not; with the closing dots the result can reach 33.
    if (text.size() + name.size() >= kNamesTextLimit) {
      text += "...";
      break;
    }
    text += name;
    text += ",";
  }
  return text;
}

// Field lists over a join ------------------------------------------------------------------

namespace {

constexpr size_t kFieldNameChars = 10;

// The join field number of a field of the item (1-based item).
int JoinNumber(const tRSCollection* list, int item, int field) {
  // Sums the fields of the items before this one: after a table of 5 fields, field 2 of item 2 is
  // number 7.
  int before = 0;
  for (int i = 0; i + 1 < item; ++i) {
    dblayer::TSubSchema* table = list->Item(i)->GetTableDescr();
    before += table != nullptr ? table->GetFieldsNumber() : 0;
  }
  return before + field;
}

void WriteJoinField(core::tStream& s, const tRSCollection* list, int n) {
  int item = 0, field = 0;
  if (!JoinField(list, n, item, field)) {
    // The -1 stands alone, with no name after it, and ReadJoinField relies on that.
    s.WriteI16(-1);
    return;
  }
  s.WriteI16(static_cast<int16_t>(item - 1));
  WriteFixedName(s, FieldNameEx(list->Item(item - 1)->GetTableDescr(), field), kFieldNameChars);
}

// An entry read back: its join field number, or -1.
int16_t ReadJoinField(core::tStream& s, const tRSCollection* list, bool table_known) {
  const int16_t index = s.ReadI16();
  if (index < 0) return -1;
  // The name is read before the checks below, so a dropped entry still leaves the stream at the
  // next one.
  const std::string name = ReadFixedName(s, kFieldNameChars);
  if (!table_known || list == nullptr || index >= list->Count()) return -1;
  dblayer::TSubSchema* table = list->Item(index)->GetTableDescr();
  if (table == nullptr) return -1;
  const int field = FieldNumEx(table, name);
  if (field < 1) {
    dblayer::NotifyInvalid(&s, core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".", name.c_str(),
                                            std::string(table->GetSubSchemaName()).c_str()));
    return -1;
  }
  return static_cast<int16_t>(JoinNumber(list, index + 1, field));
}

}  // namespace

void WriteRSFieldList(core::tStream& s, const tRSCollection* list, const dblayer::tFieldList* fields,
                      dblayer::TSubSchema* table) {
  const size_t count = fields != nullptr ? fields->fields.size() : 0;
  s.WriteU16(static_cast<uint16_t>(count));
  dblayer::tASubd* database = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  WriteFixedName(s, database != nullptr ? database->Schema()->GetDataBaseName() : "", kDbNameChars);
  WriteFixedName(s, table != nullptr ? table->GetSubSchemaName() : "", kDbNameChars);
  // An entry that is already -1 from an earlier read is written as -1 again, so the entries agree
  // with the count.
  for (size_t i = 0; i < count; ++i) WriteJoinField(s, list, fields->fields[i]);
}

dblayer::PFieldList ReadRSFieldList(core::tStream& s, const tRSCollection* list) {
  const uint16_t count = s.ReadU16();
  const std::string database_name = ReadFixedName(s, kDbNameChars);
  const std::string table_name = ReadFixedName(s, kDbNameChars);
  dblayer::tASubd* database = database_name.empty() ? nullptr : dblayer::GetDataBase(database_name);
  // An empty or unknown database name falls back to the main database.
  if (database == nullptr) database = dblayer::GetMainSUBD();
  dblayer::TSubSchema* table =
      database != nullptr && !table_name.empty() ? database->Schema()->FindSubSchemaAddr(dblayer::FoldName(table_name))
                                                 : nullptr;
  // An empty table name means the list had no table and is not reported, though its entries become
  // -1 all the same.
  if (table == nullptr && !table_name.empty())
    dblayer::NotifyInvalid(&s, core::Format("Не найден описатель таблицы \"%s\".", table_name.c_str()));
  // Two bytes is the least an entry takes, so a count the stream cannot hold is caught before the
  // list is allocated.
  s.CheckRemaining(int64_t{count} * 2);
  dblayer::PFieldList fields = dblayer::NewFieldList(table, count);
  // Runs without a table too, because the entries must be consumed to reach what follows.
  for (uint16_t i = 0; i < count; ++i) fields->fields[i] = ReadJoinField(s, list, table != nullptr);
  return fields;
}

void WriteFieldFunc(core::tStream& s, const tRSCollection* list, int group_field, uint8_t function) {
  int item = 0, field = 0;
  // The field and the function are stored together or not at all. Checking the number here also
  // ensures that WriteJoinField writes a real index, after which the reader expects the function.
  if (group_field <= 0 || function == 0 || !JoinField(list, group_field, item, field)) {
    s.WriteI16(-1);
    return;
  }
  WriteJoinField(s, list, group_field);
  s.WriteU16(function);
}

void ReadFieldFunc(core::tStream& s, const tRSCollection* list, int16_t& group_field, uint8_t& function) {
  // The index is looked at twice, because a stored -1 has no function after it, while
  // ReadJoinField also gives -1 for a field it cannot find, whose function must still be read.
  const int32_t at = s.GetPos();
  if (s.ReadI16() < 0) {
    group_field = -1;
    function = 0;
    return;
  }
  s.Seek(at);
  group_field = ReadJoinField(s, list, true);
  function = static_cast<uint8_t>(s.ReadU16());
  // A function without its field has no use, so both are dropped.
  if (group_field < 0) function = 0;
}

void InitRSListTypes() {
  core::RegisterTypes({tRSItem::StaticClass(), tRSCollection::StaticClass()});
}

}  // namespace requests
