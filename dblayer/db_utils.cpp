// Records and tables reached by name with the checked messages of the layer.
#include "dblayer/db_utils.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/format.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/real48.h"
#include "core/strings.h"
#include "dblayer/compound_record.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "dblayer/field_types.h"
#include "dblayer/schema.h"
#include "dblayer/tab_select.h"
#include "dblayer/table_access.h"
#include "dblayer/zn_table.h"

namespace dblayer {

namespace {

using core::RaiseLogged;

std::string Str(std::string_view s) { return std::string(s); }

// Answers "6WGZVB8R7" for one object and ends with it.
class thAlias : public core::tSObject {
  VT_CLASS(thAlias)
 public:
  // The handlers are bound to this instance, so it must live until the object closes. Answering
  // kEvClose with CloseSelf on the same object gives the two one lifetime.
  thAlias(core::tSObject* object, std::string_view alias) : alias_(alias) {
    core::InstallEventHandler(object, kEvGetAlias, core::tEventHandler::Of<&thAlias::Answer>(this));
    core::InstallEventHandler(object, core::kEvClose,
                              core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  }

 private:
  void Answer(core::tEventCall& call) {
    // The cast holds only because kEvGetAlias is sent with a tEvent_GetAlias as its data, as
    // GetAlias does; any other sender must pass the same type.
    static_cast<tEvent_GetAlias*>(call.Data)->Alias = alias_;
    call.Handled = true;
  }
  std::string alias_;
};

VT_DEFINE_CLASS(thAlias, core::tSObject, 0)

}  // namespace

// The object's own table description is asked first and its record only after that. Many routines
// here call this while building their error messages, so for an object with neither, this
// routine's own message is raised in place of theirs.
std::string GetSubName(core::TObject* object) {
  if (object == nullptr) return {};
  if (TSubSchema* s = GetOwnTableDescr(object)) return Str(s->GetSubSchemaName());
  try {
    return ExtractRec(object)->DataFName();
  } catch (const core::Exception&) {
    RaiseLogged(core::Format("GetSubName: Не удалось извлечь имя подсхемы.\r[тип параметра: %s]",
                             object->ClassName()));
  }
}

// Both extractions are the Try forms, so an object without a description simply moves on to its
// record, and the message is raised only when both fail.
std::string GetSubTitle(core::TObject* object) {
  if (object == nullptr) return {};
  TSubSchema* s = nullptr;
  if (TryExtractSubSchema(object, s)) return Str(s->GetSubSchemaTitle());
  tIARecord* r = nullptr;
  if (TryExtractRec(object, r)) return r->DataFName();
  RaiseLogged(core::Format("GetSubTitle: Не удалось извлечь полное имя подсхемы.\r[тип параметра: %s]",
                           object->ClassName()));
}

// --- Aliases -------------------------------------------------------------------------------------

void SetAlias(core::tSObject* object, std::string_view alias) {
  // The pointer is deliberately not kept: the new handler object attaches itself to the object in
  // its constructor and closes itself on the object's close event.
  if (object != nullptr) new thAlias(object, alias);
}

// The event lives on the stack and SendEvent fills it before returning. With no handler, Alias
// keeps its initial empty text, which is the result for an object without an alias.
std::string GetAlias(core::TObject* object) {
  if (object == nullptr) return {};
  tEvent_GetAlias event;
  core::SendEvent(object, kEvGetAlias, &event);
  return event.Alias;
}

tIARecord* GetTabByAlias(tIARecord* compound, std::string_view alias) {
  auto* g = dynamic_cast<tGRecord*>(compound);
  if (g == nullptr) return nullptr;
  // Sub-records are numbered from 1 and the first match wins. A sub-record without an alias
  // answers with an empty text, so an empty alias finds the first such sub-record.
  for (int k = 1; k <= g->GetNumObj(); ++k)
    if (GetAlias(g->GetSubRec(k)) == alias) return g->GetSubRec(k);
  return nullptr;
}

// Works in two steps: the field is found within the aliased sub-record, then its number there is
// turned into its number in the whole compound. Only the second number is usable with the compound
// record itself.
int FieldFromAliasRec(tIARecord* compound, std::string_view alias, std::string_view field) {
  auto* g = dynamic_cast<tGRecord*>(compound);
  tIARecord* sub = GetTabByAlias(compound, alias);
  if (g == nullptr || sub == nullptr) return -1;
  const int n = sub->FieldFromName(field);
  if (n <= 0) return -1;
  const uint16_t number = g->FieldFromSubRecField(g->GetSubRecIndex(sub), n);
  // The compound reports a missing field as kNoField, an unsigned 16-bit value that a caller's
  // test for n <= 0 would miss, so it is turned into -1 here.
  return number == kNoField ? -1 : number;
}

// --- Fields by name ------------------------------------------------------------------------------

int FieldNumber(core::TObject* object, std::string_view name) {
  int n = -1;
  if (auto* s = dynamic_cast<TSubSchema*>(object)) {
    n = s->FindField(name);
  } else {
    tIARecord* r = ExtractRec(object);
    // For "a^Sum" the alias is "a" and the field is "Sum", split at the first caret. If that finds
    // nothing, the whole text "a^Sum" is tried as an ordinary field name before the message is
    // raised.
    if (const size_t caret = name.find('^'); caret != std::string_view::npos)
      n = FieldFromAliasRec(r, name.substr(0, caret), name.substr(caret + 1));
    if (n <= 0) n = r->FieldFromName(name);
  }
  if (n <= 0)
    RaiseLogged(core::Format("FieldNumber: Поле \"%s\" - не найдено. Подсхема \"%s\".",
                             Str(name).c_str(), GetSubName(object).c_str()));
  return n;
}

// The name is looked up whole, without the alias split of FieldNumber, and a missing field gives
// false instead of a message.
bool FieldExist(core::TObject* object, std::string_view name) {
  if (auto* s = dynamic_cast<TSubSchema*>(object)) return s->FindField(name) > 0;
  return ExtractRec(object)->FieldFromName(name) > 0;
}

void FieldCopy(core::TObject* source, core::TObject* destination, int source_field,
               int destination_field) {
  tIARecord* s = ExtractRec(source);
  tIARecord* d = ExtractRec(destination);
  // The types are compared as whole bytes, including the 0x80 bit that other routines here mask
  // off, so two fields differing only in that bit are refused.
  if (s->FieldType(source_field) != d->FieldType(destination_field))
    RaiseLogged(core::Format(
        "FieldCopy: Типы полей несовместимы.\rSource: \"%s\", %d\rDestination: \"%s\", %d.",
        GetSubName(source).c_str(), source_field, GetSubName(destination).c_str(),
        destination_field));
  const uint32_t from = s->FieldLen(source_field);
  const uint32_t to = d->FieldLen(destination_field);
  // The buffer takes the longer of the two lengths because GetField writes the source's length
  // into it and SetField reads the destination's length from it. With 4 bytes copied to 10, the
  // value is 10 bytes long and the last 6 are zero.
  std::vector<uint8_t> value(std::max(from, to), 0);
  s->GetField(source_field, value.data());
  // Clears whatever lies past the shorter length. With a source of 10 bytes and a destination of
  // 4, bytes 4 to 9 are cleared and SetField takes the first 4.
  std::fill(value.begin() + std::min(from, to), value.end(), 0);
  d->SetField(destination_field, value.data());
}

void FieldCopy(core::TObject* source, core::TObject* destination, std::string_view source_field,
               std::string_view destination_field) {
  if (destination_field.empty()) destination_field = source_field;
  // Both names are resolved before anything is read or written, so a missing field on either side
  // raises with the destination unchanged.
  FieldCopy(source, destination, FieldNumber(source, source_field),
            FieldNumber(destination, destination_field));
}

// --- Fields of the record by name ---------------------------------------------------------------

namespace {

// The record's field of the name; not found raises the routine's message.
int RecordField(core::TObject* object, std::string_view name, const char* routine,
                tIARecord*& record) {
  // The record is handed back along with the number so that the caller works on the very record
  // the number belongs to. The name is looked up whole here, without the "alias^field" form that
  // FieldNumber knows.
  record = ExtractRec(object);
  const int n = record->FieldFromName(name);
  if (n <= 0)
    RaiseLogged(core::Format("%s: Поле \"%s\" - не найдено. Подсхема \"%s\".", routine,
                             Str(name).c_str(), GetSubName(object).c_str()));
  return n;
}

// The names of a list separated by the zero character.
std::vector<std::string_view> SplitNames(std::string_view names) {
  // The views point into the caller's text, so the list must not outlive it.
  std::vector<std::string_view> out;
  while (!names.empty()) {
    const size_t end = names.find('\0');
    // A zero at the very start means an empty name, which is skipped; doubled or trailing
    // separators therefore add nothing. "A\0\0B\0" gives "A" and "B". When no zero is left, end is
    // npos and substr takes the whole rest as the last name.
    if (end != 0) out.push_back(names.substr(0, end));
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

void FieldSet(core::TObject* object, std::string_view name, const void* buffer) {
  // The buffer is checked before the field is looked up, so a nil buffer is reported even when the
  // field is missing too.
  if (buffer == nullptr)
    RaiseLogged(core::Format(
        "FieldSet: Адрес аргумента не может быть NIL.\rИмя поля: \"%s\", подсхема \"%s\".",
        Str(name).c_str(), GetSubName(object).c_str()));
  tIARecord* record = nullptr;
  const int n = RecordField(object, name, "FieldSet", record);
  record->SetField(n, buffer);
}

uint8_t* FieldGet(core::TObject* object, std::string_view name) {
  tIARecord* record = nullptr;
  const int n = RecordField(object, name, "FieldGet", record);
  // The caller gets the address of the field itself and not a copy, so writing through it changes
  // the field without passing through SetField.
  return record->GetFieldAddr(n);
}

void FieldValue(core::TObject* object, std::string_view name, void* buffer) {
  tIARecord* record = nullptr;
  const int n = RecordField(object, name, "FieldValue", record);
  // A nil buffer is allowed and turns the call into a check that the field exists, since
  // RecordField has already raised if it does not.
  if (buffer != nullptr) record->GetField(n, buffer);
}

void FieldAddress(core::TObject* object, std::string_view names, std::vector<uint8_t*>& addresses) {
  addresses.clear();
  tIARecord* record = ExtractRec(object);
  std::string missing;
  bool found_all = true;
  for (std::string_view name : SplitNames(names)) {
    const int n = record->FieldFromName(name);
    // A nil entry is added for a missing name so that the addresses stay in step with the names:
    // the third name's address is always the third entry. Empty names are dropped by SplitNames
    // and take no entry.
    addresses.push_back(n > 0 ? record->GetFieldAddr(n) : nullptr);
    if (n <= 0 && found_all) {
      missing = Str(name);
      found_all = false;
    }
  }
  // Raised only after the loop, so a caller that catches the message still has the complete list
  // in its own vector.
  if (!found_all)
    RaiseLogged(core::Format("FieldAddress: Поле \"%s\" - не найдено. Подсхема \"%s\".",
                             missing.c_str(), GetSubName(object).c_str()));
}

int32_t GetAsInteger(core::TObject* object, std::string_view name) {
  return ExtractRec(object)->GetAsInteger(name);
}

std::string FieldStr(core::TObject* object, int number) {
  tIARecord* r = ExtractRec(object);
  // The 0x80 bit is masked off so that a field carrying it is still classed by its base type. The
  // range test relies on the numeric codes from ftShortInt to ftExtended being consecutive.
  const uint8_t code = r->FieldType(number) & 0x7F;
  const std::string text = code >= ftShortInt && code <= ftExtended
                               ? r->NumFieldToStr(number, 0, r->GetFieldDecimals(number))
                               : r->FieldToStr(number);
  return core::TrimSp(text);
}

std::string FieldStrName(core::TObject* object, std::string_view name) {
  return FieldStr(object, FieldNumber(object, name));
}

// The first missing name raises, so a caller gets either a number for every name or none.
// FieldClear and FieldSpec rely on this: they change no field until the whole list has been
// resolved.
std::vector<int> FieldNumbers(core::TObject* object, std::string_view names) {
  std::vector<int> numbers;
  for (std::string_view name : SplitNames(names)) numbers.push_back(FieldNumber(object, name));
  return numbers;
}

bool FieldDataExist(core::TObject* object, std::string_view name) {
  const int n = FieldNumber(object, name);
  return ExtractRec(object)->DataExist(n);
}

void FieldClear(core::TObject* object, std::string_view names) {
  for (const int n : FieldNumbers(object, names)) {
    tIARecord* record = ExtractRec(object);
    // The zero buffer is made anew for each field because SetField reads as many bytes as that
    // field is long.
    const std::vector<uint8_t> zero(record->FieldLen(n), 0);
    record->SetField(n, zero.data());
  }
}

namespace {

void ChangeSpec(tIARecord* record, int n, uint32_t bits, bool set) {
  // The word is read, changed and written back whole, so bits outside the mask keep their values.
  // The same word also holds lengths and decimals, as GetRFDescr shows, so a mask must not reach
  // into those by accident.
  const uint32_t now = record->FieldSpecific(n);
  record->SetSpecific(n, set ? now | bits : now & ~bits);
}

}  // namespace

void FieldSpec(core::TObject* object, std::string_view names, uint32_t bits, bool set) {
  for (const int n : FieldNumbers(object, names)) ChangeSpec(ExtractRec(object), n, bits, set);
}

void LastSpec(tIARecord* record, int count, uint32_t bits, bool set) {
  if (record == nullptr) return;
  // With 5 fields and a count of 2 the loop covers 4 and 5. A count larger than the record is
  // clamped to start at field 1, and a count of zero starts past the end and changes nothing.
  for (int n = std::max(record->FieldNum() - count + 1, 1); n <= record->FieldNum(); ++n)
    ChangeSpec(record, n, bits, set);
}

void DomainsToRec(TSchemaDef* schema, tRecord* record, std::string_view names) {
  if (schema == nullptr) RaiseLogged("DomainsToRec: Не задана схема БД");
  for (std::string_view name : SplitNames(names)) {
    tpSchemaField* f = schema->FindFieldAddr(name);
    // A name that is missing stops the list here; the fields added for the names before it stay in
    // the record.
    if (f == nullptr)
      RaiseLogged(core::Format("Поле схемы БД \"%s\" не найдено.", Str(name).c_str()));
    const uint8_t type = f->GetFieldType();
    // A sized field's record size is its character count, without the end byte.
    const uint16_t size = SizedType(type) ? f->GetFieldSize() : f->GetFieldLength();
    record->AddField(type, size, f->GetFieldName(), f->GetFieldTitle(), f->GetFieldPicture());
    // AddField appends, so the new field's number is the current field count. The calls below use
    // it and must come before the next AddField.
    const int n = record->FieldNum();
    uint16_t full = f->GetFieldSize();
    if (auto* real = dynamic_cast<TpSchemaRealField*>(f)) record->SetDecimal(n, real->GetFieldDecimals());
    uint8_t length = 0, characteristic = 0;
    if ((type & 0x7F) == ftCode && schema->GetCodeInfoSc(name, length, characteristic)) {
      // The characteristic goes into the high byte and the length into the low byte: a length of 3
      // with a characteristic of 2 is stored as 0x0203. The same pair gives a full width of 3 * (2
      // + 1) - 1 = 8, as the last level has no dot after it.
      record->SetInfo(n, static_cast<uint16_t>(characteristic << 8 | length));
      // Every level of the code with the dots between them.
      full = static_cast<uint16_t>(length * (characteristic + 1) - 1);
    }
    // The full size is passed on as one byte, so wider fields are capped at 255 instead of
    // wrapping round; 300 becomes 255 and not 44.
    record->IntSetFullSize(n, static_cast<uint8_t>(std::min<uint16_t>(full, 255)));
  }
}

void DomainsToRec(tRecord* record, std::string_view names) {
  tASubd* main = GetMainSUBD();
  if (main == nullptr) RaiseLogged("DomainsToRec: Не найдена основная СУБД");
  DomainsToRec(main->Schema(), record, names);
}

void GetRFDescr(core::TObject* object, int number, tRFDescr& d) {
  // The description is reset first, so nothing from an earlier use stays behind in the value bytes
  // or the texts.
  d = tRFDescr();
  d.Title = FieldTitle(object, number).substr(0, 30);
  d.Name = FieldName(object, number).substr(0, 10);
  d.Class = FieldClass(object, number);
  tASubd* main = GetMainSUBD();
  // The class is looked up by its full name and cut to 10 characters only afterwards. Cutting
  // first would make the lookup fail for longer names.
  if (main == nullptr || main->Schema()->FindFieldAddr(d.Class) == nullptr) d.Class.clear();
  d.Class = d.Class.substr(0, 10);
  d.Type = FieldType(object, number);
  d.Spec = FieldSpec(object, number);
  // Where the length comes from depends on the type. Texts and codes keep it in the low byte of
  // Spec, while ftSingle and ftDouble use the low byte of the high word: a Spec of 0x00020008
  // gives 8 for a text and 2 for a double.
  switch (d.Type & 0x7F) {
    // The length here counts a text's characters, without its end byte.
    case ftAsciz: d.Length = static_cast<uint8_t>(d.Spec); break;
    case ftDate: d.Length = 10; break;
    case ftSingle:
    case ftDouble: d.Length = static_cast<uint8_t>(d.Spec >> 16); break;
    case ftCode: d.Length = static_cast<uint8_t>(d.Spec); break;
    default: d.Length = static_cast<uint8_t>(DefaultDisplayWidth(d.Type)); break;
  }
  d.Flags = FieldFlag(object, number);
  std::vector<uint8_t> value(FieldLength(object, number), 0);
  // The value is read into a buffer of the field's full length and then cut, because GetField does
  // not know about the 256-byte limit of Value. A field of no length, or one that cannot be read,
  // leaves Value all zero.
  if (!value.empty() && GetField(object, number, value.data()))
    std::memcpy(d.Value.data(), value.data(), std::min(value.size(), d.Value.size()));
}

tpSubSchemaField* sscAddField(TSubSchema* table, std::string_view field, std::string_view alias,
                              uint32_t flags) {
  // The schema is reached through the table's owner, so a table description not yet attached to
  // one is refused as well as nil.
  if (table == nullptr || table->Owner() == nullptr) RaiseLogged("sscAddField: не найдена СУБД");
  tpSchemaField* f = table->Owner()->FindFieldAddr(field);
  if (f == nullptr) RaiseLogged("sscAddField: не найдено поле схемы " + Str(field));
  return CreateSubSchemaField(table, f, flags, alias, "");
}

// --- Tables --------------------------------------------------------------------------------------

void PrepareForChange(tTable* table) {
  auto* t = dynamic_cast<TZnTable*>(table);
  if (t == nullptr) return;
  t->SetChSel(1);
  t->SetNotConvertEdit(0);
  t->SetUpdateMode(2);
}

// Packs the settings into one byte that SetChngStatus can put back. A table left by
// PrepareForChange, with its signals on, gives 0x20: it refreshes, takes positions and has write
// mode 2.
uint8_t GetChngStatus(tTable* table) {
  auto* t = dynamic_cast<TZnTable*>(table);
  if (t == nullptr) return 0;
  uint8_t status = 0;
  // This bit is inverted against the setting: ChSel of 0 sets it, and SetChngStatus turns it back
  // the same way.
  if (t->ChSel() == 0) status |= kChngNoRefresh;
  if (t->GetNotConvertEdit() != 0) status |= kChngRecordNumbers;
  if (t->NoSignal() != 0) status |= kChngNoSignal;
  switch (t->GetUpdateMode()) {
    case 0: status |= kChngWriteMode0; break;
    case 1: status |= kChngWriteMode1; break;
    default: status |= kChngWriteMode2; break;
  }
  return status;
}

// To change a table for a while, take GetChngStatus first, then call PrepareForChange, and pass
// the saved status here at the end.
void SetChngStatus(tTable* table, uint8_t status) {
  auto* t = dynamic_cast<TZnTable*>(table);
  if (t == nullptr) return;
  const uint8_t refresh = (status & kChngNoRefresh) == 0 ? 1 : 0;
  // The setter is called only when the value really differs, unlike the settings below, which are
  // written each time.
  if (t->ChSel() != refresh) t->SetChSel(refresh);
  t->SetNotConvertEdit((status & kChngRecordNumbers) != 0 ? 1 : 0);
  t->SetNoSignal((status & kChngNoSignal) != 0 ? 1 : 0);
  // If several mode bits are set the lowest mode wins. Zero, which GetChngStatus gives for tables
  // of other kinds, has no mode bit and leaves the mode alone, though the other settings are still
  // written.
  if ((status & kChngWriteMode0) != 0) t->SetUpdateMode(0);
  else if ((status & kChngWriteMode1) != 0) t->SetUpdateMode(1);
  else if ((status & kChngWriteMode2) != 0) t->SetUpdateMode(2);
}

namespace {

// The table prepared; disposed of when the preparation fails.
tTable* Prepared(tTable* table) {
  // Holding the table here means an exception from PrepareForChange disposes of it; release then
  // passes ownership to the caller once nothing more can fail.
  core::Owned<tTable> held(table);
  PrepareForChange(table);
  return held.release();
}

}  // namespace

tTable* OpenTable(tASubd* database, std::string_view name) {
  if (database == nullptr) RaiseLogged("OpenTable: Неверный параметр \"СУБД\" (nil).");
  // The description is looked up first, so GetSubTable is asked only for a name the database
  // knows. An unknown name and a table that fails to open both end in the message below.
  tTable* table = GetTableDescr(database, name) != nullptr ? database->GetSubTable(name) : nullptr;
  if (table == nullptr)
    RaiseLogged(core::Format("OpenTable: Не могу открыть таблицу Подсхема \"%s\".", Str(name).c_str()));
  return Prepared(table);
}

// A missing main database arrives as nil in the longer form, which raises its own message for it.
tTable* OpenTable(std::string_view name) { return OpenTable(GetMainSUBD(), name); }

// Either all the tables are returned, in the order of the names, or none: each failure disposes of
// those already opened before the exception leaves. The caller owns all the returned tables.
std::vector<tTable*> OpenTables(std::string_view names) {
  std::vector<tTable*> tables;
  tASubd* main = GetMainSUBD();
  for (std::string_view name : SplitNames(names)) {
    tTable* table = main != nullptr && GetTableDescr(main, name) != nullptr
                        ? main->GetSubNotVirtTable(name)
                        : nullptr;
    if (table == nullptr) {
      for (tTable* t : tables) core::DisposeObject(t);
      RaiseLogged(core::Format("OpenTables: Не могу открыть таблицу Подсхема \"%s\".",
                               Str(name).c_str()));
    }
    tables.push_back(table);
  }
  try {
    // Preparation waits until every table is open, and the tables are still held by plain pointers
    // here, hence the catch that disposes of them and passes the exception on.
    for (tTable* t : tables) PrepareForChange(t);
  } catch (...) {
    for (tTable* t : tables) core::DisposeObject(t);
    throw;
  }
  return tables;
}

tTable* OpenEmptyTable(tASubd* database, std::string_view name) {
  if (database == nullptr) RaiseLogged("OpenEmptyTable: Неверный параметр \"СУБД\" (nil).");
  tTable* table =
      GetTableDescr(database, name) != nullptr ? database->GetSubEmptyTable(name) : nullptr;
  if (table == nullptr)
    RaiseLogged(core::Format("OpenEmptyTable: Не могу открыть таблицу Подсхема \"%s\".",
                             Str(name).c_str()));
  return Prepared(table);
}

tTable* OpenEmptyTable(std::string_view name) { return OpenEmptyTable(GetMainSUBD(), name); }

tTable* TableCopy(tTable* table) {
  if (table == nullptr) core::Raise(EDBException(1));
  auto* selection = dynamic_cast<TTabSelect1*>(table);
  // Only a TTabSelect1 can copy itself, so for another kind of table the result is nil and not an
  // exception; callers must test for it.
  tTable* copy = selection != nullptr ? selection->CopyTable() : nullptr;
  return copy != nullptr ? Prepared(copy) : nullptr;
}

tSimTable* sfCreate(tTable* table) {
  if (table == nullptr) core::Raise(EDBException(1));
  tSimTable* change = nullptr;
  try {
    change = table->CreateChangeTab(-1);
  } catch (const core::Exception&) {
    // An exception from CreateChangeTab is treated like a nil result, so the caller sees one
    // message naming the table whichever way it failed.
    change = nullptr;
  }
  if (change == nullptr)
    RaiseLogged(core::Format("Ошибка подготовки к изменению данных. Подсхема \"%s\".",
                             table->DataFName().c_str()));
  return change;
}

void sfEditItem(tSimTable* change, int32_t number) {
  // The owner is found through the change table's Master, so the caller need not pass the table. A
  // nil change table and a master that is not a tTable are refused alike.
  auto* owner = change != nullptr ? dynamic_cast<tTable*>(change->Master()) : nullptr;
  if (owner == nullptr) core::Raise(EDBException(1));
  owner->EditSimDomain(change, number);
}

int32_t TableSearch(tTable* table, int field, const void* value) {
  if (table == nullptr) core::Raise(EDBException(1));
  return table->GetFromKey(field, value);
}

// --- Positions -----------------------------------------------------------------------------------

int32_t posLogToPhys(tTable* table, int32_t position) {
  auto* t = dynamic_cast<TAZnTable*>(table);
  if (t == nullptr || position < 1 || position > t->tItemNum()) return -1;
  // ConvPosToFiz works on the current row, so the table is moved to the asked position and then
  // back. The caller's row is the same afterwards.
  const int32_t keep = t->tGetPos();
  t->tGotoNum(position);
  const int32_t number = t->ConvPosToFiz();
  t->tGotoNum(keep);
  return number;
}

int32_t posPhysToLog(tTable* table, int32_t physical) {
  auto* t = dynamic_cast<TAZnTable*>(table);
  if (t == nullptr || physical <= 0) return -1;
  const int32_t position = t->ConvFizToPoz(physical);
  // The converted position is checked against the row count, so a record that exists in the engine
  // but has no row in this table gives -1.
  return position >= 1 && position <= t->tItemNum() ? position : -1;
}

// --- Searching by key ----------------------------------------------------------------------------

namespace {

// The record the table's buffer holds, copied field by field into the result record.
void CopyRecord(tIARecord& from, tIARecord& to) {
  std::vector<uint8_t> value;
  for (int n = 1; n <= from.FieldNum() && n <= to.FieldNum(); ++n) {
    // Sized for the longer of the two fields and zeroed for each one, so a shorter source field is
    // followed by zeros and not by bytes of the field before it.
    value.assign(std::max(from.FieldLen(n), to.FieldLen(n)), 0);
    from.GetField(n, value.data());
    to.SetField(n, value.data());
  }
}

int32_t SearchInTable(tASubd* database, std::string_view name, int field, const void* value,
                      tSimTable* record) {
  // The search runs on a table opened just for it, so no table the caller has open loses its
  // current row.
  core::Owned<tTable> table(database->GetSubNotVirtTable(name));
  if (table == nullptr)
    RaiseLogged(core::Format("OpenTable: Не могу открыть таблицу Подсхема \"%s\".", Str(name).c_str()));
  int32_t number = 0;
  if (field > 0) {
    number = table->GetFromKey(field, value);
  } else {
    uint32_t physical = 0;
    // Three bytes fill the low part of a zeroed 32-bit number, lowest byte first: 05 01 00 gives
    // 261. The caller's value need only be 3 bytes long, so reading 4 would run past it.
    std::memcpy(&physical, value, 3);
    auto* z = dynamic_cast<TAZnTable*>(table.get());
    const int32_t position = z != nullptr ? z->ConvFizToPoz(static_cast<int32_t>(physical)) : -1;
    if (position > 0) {
      // ItemGet brings the row into the table's buffer, from which CopyRecord takes it below. The
      // number returned stays the physical one that was asked for, not the position.
      table->ItemGet(position);
      number = static_cast<int32_t>(physical);
    }
  }
  // The copy must be made before the table is disposed of, as the record found exists only in that
  // table's buffer.
  if (number > 0) CopyRecord(*table->Rec(), *record->Rec());
  core::DisposeObject(table);
  return number;
}

}  // namespace

int32_t SearchByKey(tASubd* database, std::string_view name, std::string_view field,
                    tSimTable*& record, const void* value) {
  // Cleared before the checks, so after any exception from here the caller holds nil and has
  // nothing to dispose of.
  record = nullptr;
  if (database == nullptr) RaiseLogged("SearchByKey: Неверный параметр \"СУБД\" (nil).");
  TSubSchema* descr = GetTableDescr(database, name);
  if (descr == nullptr) RaiseLogged("Не найдена подсхема " + Str(name));
  core::Owned<tSimTable> made(GetDBRecord(descr));
  if (made == nullptr) RaiseLogged("Ошибка создания инт. записи таблицы " + Str(name));
  if (value == nullptr) RaiseLogged("SearchByKey: не указано значение ключа");
  // Zero stands for no field name and makes SearchInTable read the value as a physical record
  // number. A name that is given but missing raises in FieldNumber, so it can never turn into that
  // kind of search.
  const int n = field.empty() ? 0 : FieldNumber(made.get(), field);
  const int32_t number = SearchInTable(database, descr->GetSubSchemaName(), n, value, made.get());
  // The record is handed over even when nothing was found. GetRecByKey and GetRecByKeyE dispose of
  // it in that case, and the latter first uses it to word its message.
  record = made.release();
  return number;
}

int32_t GetRecByKey(tASubd* database, std::string_view table, std::string_view field,
                    const void* value, tSimTable*& record) {
  const int32_t number = SearchByKey(database, table, field, record, value);
  if (number <= 0) {
    core::DisposeObject(record);
    record = nullptr;
  }
  return number;
}

int32_t GetRecByKey(std::string_view table, std::string_view field, const void* value,
                    tSimTable*& record) {
  return GetRecByKey(GetMainSUBD(), table, field, value, record);
}

int32_t GetRecByKeyE(tASubd* database, std::string_view table, std::string_view field,
                     const void* value, tSimTable*& record) {
  const int32_t number = SearchByKey(database, table, field, record, value);
  if (number > 0) return number;
  std::string message;
  if (!field.empty()) {
    tIARecord* r = record->Rec();
    const int n = r->FieldFromName(field);
    // The value looked for is put into the unused record so that FieldToStr can show it in the
    // field's own format. The message must therefore be finished before the record is disposed of
    // below.
    r->SetField(n, value);
    message = core::Format(
        "Не удалось найти запись в таблице \"%s\". Поиск производился по полю \"%s\" для значения "
        "%s. Возможно, в БД нарушена ссылочная целостность, поэтому рекомендуется выполнить "
        "соответствующий пункт контроля целостности. Если ошибка будет повторяться - обратитесь к "
        "разработчикам.",
        Str(table).c_str(), Str(field).c_str(), r->FieldToStr(n).c_str());
  } else {
    uint32_t physical = 0;
    std::memcpy(&physical, value, 3);
    message = core::Format(
        "Не удалось найти запись по физическому номеру.\rТаблица: \"%s\", значение: %d.",
        Str(table).c_str(), static_cast<int>(physical));
  }
  core::DisposeObject(record);
  record = nullptr;
  RaiseLogged(std::move(message));
}

int32_t GetRecByKeyE(std::string_view table, std::string_view field, const void* value,
                     tSimTable*& record) {
  return GetRecByKeyE(GetMainSUBD(), table, field, value, record);
}

// Only the number is wanted, so the record made by the search is disposed of at once and the
// caller has nothing to free.
int32_t FindRecByKey(tASubd* database, std::string_view table, std::string_view field,
                     const void* value) {
  tSimTable* record = nullptr;
  const int32_t number = GetRecByKey(database, table, field, value, record);
  core::DisposeObject(record);
  return number;
}

int32_t FindRecByKeyE(tASubd* database, std::string_view table, std::string_view field,
                      const void* value) {
  tSimTable* record = nullptr;
  const int32_t number = GetRecByKeyE(database, table, field, value, record);
  core::DisposeObject(record);
  return number;
}

bool SearchRecByKey(std::string_view table, std::string_view field, const void* value,
                    tSimTable*& record) {
  // Goes to SearchByKey directly, so the caller receives a record, and has to dispose of it, on
  // false as well as on true.
  return SearchByKey(GetMainSUBD(), table, field, record, value) > 0;
}

// --- Variants ------------------------------------------------------------------------------------

namespace {

template <class T>
void Put(void* destination, T value) {
  // Copying bytes puts no alignment demand on the destination, which matters as fields may start
  // at any address in a record. Get reads in the same way.
  std::memcpy(destination, &value, sizeof value);
}
template <class T>
T Get(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// Long double is the common form because it holds any 64-bit integer exactly on the usual x87
// format and serves the real types too. An empty variant counts as 0.
long double NumberOf(const core::Variant& v) {
  if (const auto* b = v.AsBool()) return *b ? 1 : 0;
  if (const auto* i = v.AsInteger()) return *i;
  if (const auto* i = v.AsInt64()) return static_cast<long double>(*i);
  if (const auto* d = v.AsDouble()) return *d;
  if (const auto* s = v.AsString()) {
    try {
      // stold skips leading blanks and reads as far as the number goes, so "12 kg" gives 12. Text
      // with no number at the start, or one out of range, raises the message.
      return std::stold(*s);
    } catch (const std::exception&) {
      RaiseLogged("VariantAsValue: неверное числовое значение \"" + *s + "\".");
    }
  }
  return 0;
}

std::string TextOf(const core::Variant& v) {
  if (const auto* s = v.AsString()) return *s;
  if (const auto* b = v.AsBool()) return *b ? "1" : "0";
  if (const auto* i = v.AsInteger()) return std::to_string(*i);
  if (const auto* i = v.AsInt64()) return std::to_string(*i);
  if (const auto* d = v.AsDouble()) return core::Format("%g", *d);
  return {};
}

}  // namespace

// The type is compared as it stands, without the 0x7F mask that FieldStr applies. Length counts
// characters or bytes and matters only for texts, codes and binary values; the others write the
// fixed size of their type.
void VariantAsValue(const core::Variant& value, uint8_t type, uint16_t length, void* destination) {
  auto* d = static_cast<uint8_t*>(destination);
  switch (type) {
    case ftAsciz:
    case ftMemo: {
      const std::string s = TextOf(value);
      // Length leaves out the end byte, so the destination needs length + 1 bytes. "ABCDE" with a
      // length of 3 is stored as "ABC" and a zero.
      const size_t n = std::min<size_t>(s.size(), length);
      std::memcpy(d, s.data(), n);
      d[n] = 0;
      return;
    }
    case ftBoolean: d[0] = NumberOf(value) != 0 ? 1 : 0; return;
    case ftChar: {
      const std::string s = TextOf(value);
      if (s.empty()) RaiseLogged("VariantAsValue: пустая строка не может быть преобразована в символ.");
      d[0] = static_cast<uint8_t>(s[0]);
      return;
    }
    case ftDate:
    case ftWord:
    // Rounded to the nearest whole number, with halves going to the even one in the default
    // rounding mode: 2.5 is stored as 2 and 3.5 as 4.
    case ftPeriod: Put(d, static_cast<uint16_t>(std::lrint(static_cast<double>(NumberOf(value))))); return;
    case ftString: {
      const std::string s = TextOf(value);
      // The first byte holds the count, which limits the text to 255 characters whatever the
      // length says. "abc" with a length of 2 is stored as the byte 2 followed by "ab".
      const size_t n = std::min<size_t>(s.size(), std::min<uint16_t>(length, 255));
      d[0] = static_cast<uint8_t>(n);
      std::memcpy(d + 1, s.data(), n);
      return;
    }
    case ftTime:
    case ftLongInt: Put(d, static_cast<int32_t>(std::llrint(static_cast<double>(NumberOf(value))))); return;
    case ftShortInt: Put(d, static_cast<int8_t>(std::lrint(static_cast<double>(NumberOf(value))))); return;
    case ftByte: Put(d, static_cast<uint8_t>(std::lrint(static_cast<double>(NumberOf(value))))); return;
    case ftInteger: Put(d, static_cast<int16_t>(std::lrint(static_cast<double>(NumberOf(value))))); return;
    case ftSingle: Put(d, static_cast<float>(NumberOf(value))); return;
    case ftReal: core::ExtendedToReal48(NumberOf(value), d); return;
    case ftComp: Put(d, static_cast<int64_t>(std::llrint(static_cast<double>(NumberOf(value))))); return;
    case ftDouble: Put(d, static_cast<double>(NumberOf(value))); return;
    case ftCode:
    case ftBinary: {
      const std::string s = TextOf(value);
      // The field is zeroed first, so a shorter text is followed by zeros up to the length. No end
      // byte is added, and a text of the full length fills the field completely.
      std::memset(d, 0, length);
      std::memcpy(d, s.data(), std::min<size_t>(s.size(), length));
      return;
    }
    default:
      RaiseLogged(core::Format("VariantAsValue: конвертация типа не поддерживается. Код типа: %d.", type));
  }
}

// The reverse of VariantAsValue, except that ftNone gives an empty variant here and has no case
// there. Integers up to 32 bits come back as int32_t and real types as double.
core::Variant ValueAsVariant(const void* value, uint8_t type, uint16_t length) {
  const auto* v = static_cast<const uint8_t*>(value);
  switch (type) {
    case ftNone: return core::Variant();
    case ftAsciz:
    case ftMemo: {
      size_t n = 0;
      while (n < length && v[n] != 0) ++n;
      while (n > 0 && v[n - 1] == ' ') --n;
      // The text ends at the first zero or at the length, whichever comes first, and trailing
      // blanks are then dropped: "AB  " gives "AB", and a field of blanks gives an empty text.
      return core::Variant(std::string(reinterpret_cast<const char*>(v), n));
    }
    case ftBoolean: return core::Variant(v[0] != 0);
    case ftChar: return core::Variant(std::string(1, static_cast<char>(v[0])));
    case ftDate:
    case ftWord:
    case ftPeriod: return core::Variant(static_cast<int32_t>(Get<uint16_t>(v)));
    case ftString: return core::Variant(std::string(reinterpret_cast<const char*>(v + 1), v[0]));
    case ftTime:
    case ftLongInt: return core::Variant(Get<int32_t>(v));
    case ftShortInt: return core::Variant(static_cast<int32_t>(Get<int8_t>(v)));
    case ftByte: return core::Variant(static_cast<int32_t>(v[0]));
    case ftInteger: return core::Variant(static_cast<int32_t>(Get<int16_t>(v)));
    case ftSingle: return core::Variant(static_cast<double>(Get<float>(v)));
    case ftReal: return core::Variant(static_cast<double>(core::Real48ToExtended(v)));
    case ftComp: return core::Variant(static_cast<double>(Get<int64_t>(v)));
    case ftDouble: return core::Variant(Get<double>(v));
    case ftCode:
    // All the bytes are kept, zeros and blanks included, because binary data may hold them
    // anywhere. The resulting text is always exactly length bytes long.
    case ftBinary: return core::Variant(std::string(reinterpret_cast<const char*>(v), length));
    default:
      RaiseLogged(core::Format("ValueAsVariant: конвертация типа не поддерживается. Код типа: %d.", type));
  }
}

}  // namespace dblayer
