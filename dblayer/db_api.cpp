// The procedural database routines over any object of the layer.
#include "dblayer/db_api.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "core/format.h"
#include "core/soundex.h"
#include "dblayer/bound_record.h"
#include "dblayer/db_errors.h"
#include "dblayer/field_text.h"
#include "dblayer/field_types.h"
#include "dblayer/osk.h"
#include "dblayer/tab_select.h"
#include "dblayer/table_access.h"

namespace dblayer {

namespace {

using core::RaiseLogged;

// What an object offers the field routines: a record, a database's dictionary, or a table
// description; at most one is set.
struct Target {
  tIARecord* rec = nullptr;
  TSchemaDef* dictionary = nullptr;
  TSubSchema* table = nullptr;
};

// The kind word and the class must both fit. A null object gives null.
tASubd* AsDatabase(core::TObject* object) {
  auto* s = dynamic_cast<core::tSubject*>(object);
  return s != nullptr && s->Kind() == kKindSubd ? dynamic_cast<tASubd*>(object) : nullptr;
}

// Finds out once what the object can answer from, so that routines asking several questions don't
// repeat the casts. The field numbering follows from the result: a dictionary counts from 0,
// records and table descriptions from 1.
Target Resolve(core::TObject* object) {
  Target t;
  if (object == nullptr) return t;
  // A table description, the commonest object here, is none of the others: no walk through
  // the class tree for it.
  if (typeid(*object) == typeid(TSubSchema)) {
    t.table = static_cast<TSubSchema*>(object);
    return t;
  }
  if (typeid(*object) == typeid(tSAB)) {
    // A search result is no database and no record: its handler's table description.
    auto* h = dynamic_cast<tAHandler*>(static_cast<tSAB*>(object)->GetMaskOwner(64));
    t.table = h != nullptr ? h->Schema() : nullptr;
    return t;
  }
  if (tASubd* db = AsDatabase(object)) {
    t.dictionary = db->Schema();
    return t;
  }
  // The record goes first: a table that has one answers from its record, and the description is
  // asked for when there is none.
  t.rec = ApiRecord(object);
  if (t.rec == nullptr) t.table = ApiTableDescr(object);
  return t;
}

bool InRecord(tIARecord* r, int n) {
  return n >= 1 && n <= r->FieldNum();
}

// The domain of a field: of the dictionary (from 0) or of a table field (from 1).
tpSchemaField* Domain(const Target& t, int n) {
  // Dictionary numbers pass unchanged, while a table's field 1 is index 0 of its description.
  // Number 0 on a table therefore has no domain.
  if (t.dictionary != nullptr) return t.dictionary->FindFieldIndex(n);
  if (t.table != nullptr) return n >= 1 ? t.table->GetSchFieldFN(n - 1) : nullptr;
  return nullptr;
}

tpSubSchemaField* TableField(const Target& t, int n) {
  return t.table != nullptr && n >= 1 ? t.table->FindFieldIndexSub(n - 1) : nullptr;
}

// The top bit of a type byte is not part of the type code, so it is masked off before comparing,
// here and in the other type tests.
bool CountedText(uint8_t code) {
  code &= 0x7F;
  return code == ftAsciz || code == ftMemo || code == ftString || code == ftBinary;
}

// For a code field the width grows with the characteristic: size 3 and characteristic 2 give 3 *
// (2 + 1) - 1 = 8. Other types use the field size as it is.
uint32_t DomainVLength(tpSchemaField* f) {
  if ((f->GetFieldType() & 0x7F) == ftCode) {
    const auto* spec = dynamic_cast<const TpSchemaSpecField*>(f);
    const uint32_t c = spec != nullptr ? spec->GetCharacteristic() : 0;
    return f->GetFieldSize() * (c + 1) - 1;
  }
  return f->GetFieldSize();
}

// What FieldCount, FieldType and FieldName answer, for an object resolved once.
int CountOf(const Target& t) {
  if (t.rec != nullptr) return t.rec->FieldNum();
  if (t.dictionary != nullptr) return t.dictionary->GetFieldsNumber();
  if (t.table != nullptr) return t.table->GetFieldsNumber();
  return 0;
}

uint8_t TypeOf(const Target& t, int n) {
  if (t.rec != nullptr) return InRecord(t.rec, n) ? t.rec->FieldType(n) : 0;
  tpSchemaField* f = Domain(t, n);
  return f != nullptr ? f->GetFieldType() : 0;
}

// The field's name; `hold` keeps it when a record makes it.
std::string_view NameView(const Target& t, int n, std::string& hold) {
  // For a record the returned view points into `hold`, so it is good just until `hold` is changed
  // or destroyed. For a table or dictionary it points at the description's own text, and a table's
  // alias goes before the domain name.
  if (t.rec != nullptr) {
    hold = InRecord(t.rec, n) ? t.rec->FieldName(n) : std::string();
    return hold;
  }
  if (tpSubSchemaField* sub = TableField(t, n); sub != nullptr && !sub->GetAliasName().empty())
    return sub->GetAliasName();
  tpSchemaField* f = Domain(t, n);
  return f != nullptr ? f->GetFieldName() : std::string_view();
}

std::string NameOf(const Target& t, int n) {
  std::string hold;
  return std::string(NameView(t, n, hold));
}

// A text field stored in 21 bytes has length 20. The test for a width above 0 keeps the unsigned
// subtraction from wrapping round.
uint32_t LengthOf(const Target& t, int n) {
  uint32_t width = 0;
  uint8_t type = 0;
  if (t.rec != nullptr) {
    if (!InRecord(t.rec, n)) return 0;
    width = t.rec->FieldLen(n);
    type = t.rec->FieldType(n);
  } else if (tpSchemaField* f = Domain(t, n)) {
    width = f->GetFieldLength();
    type = f->GetFieldType();
  }
  // The sized texts count their characters; the closing byte is the stored size's.
  return CountedText(type) && width > 0 ? width - 1 : width;
}

// Looks for the helper field that follows a text field. Fields of other types in between are
// passed over, and so is the other helper, so the two may stand in either order. With a name in
// field 3, "Звучание" in 4 and "ОСК" in 5, a search for "ОСК" from 3 skips 4 and gives 5. The
// first text field with some other name ends the search with -1.
int Companion(const Target& t, int field, std::string_view wanted, std::string_view other) {
  const int first = t.dictionary != nullptr ? 0 : 1;
  const int count = CountOf(t);
  if (field < first || field >= count + first) return -1;
  if ((TypeOf(t, field) & 0x7F) != ftAsciz) return -1;
  std::string hold;
  const std::string_view own = NameView(t, field, hold);
  // A helper field has no helper of its own. This test must come before the loop, which reuses
  // `hold` and so invalidates `own`.
  if (own == "Звучание" || own == "ОСК") return -1;
  const int last = count + first - 1;
  for (int n = field + 1; n <= last; ++n) {
    if ((TypeOf(t, n) & 0x7F) != ftAsciz) continue;
    const std::string_view name = NameView(t, n, hold);
    if (name == other) continue;
    return name == wanted ? n : -1;
  }
  return -1;
}

int Companion(core::TObject* object, int field, std::string_view wanted, std::string_view other) {
  if (object == nullptr) return -1;
  return Companion(Resolve(object), field, wanted, other);
}

// Raises for a null object and, with the object's name, for one of another class, so callers can
// use the answer without a test.
tSAB* AsSAB(core::TObject* object) {
  if (object == nullptr) core::Raise(EDBException(1));
  auto* sab = dynamic_cast<tSAB*>(object);
  if (sab == nullptr) core::Raise(EDBException(1, GetName(object)));
  return sab;
}

// A text as a value of the field's width, zero-ended.
std::vector<uint8_t> TextValue(std::string_view text, size_t width) {
  // A text longer than the width is not cut, and there is at least one closing zero: 4 characters
  // with width 10 give 11 bytes, the last 7 of them zero.
  std::vector<uint8_t> v(text.begin(), text.end());
  v.resize(std::max(text.size(), width) + 1, 0);
  return v;
}

}  // namespace

// --- Objects and descriptions ------------------------------------------------------------------

tIARecord* ApiRecord(core::TObject* object) {
  // The kind word selects the cast and the cast confirms it. For a table the answer is the table's
  // current record, not a copy made here.
  auto* s = dynamic_cast<core::tSubject*>(object);
  if (s == nullptr) return nullptr;
  switch (s->Kind()) {
    case 0: return dynamic_cast<tIARecord*>(object);
    case kKindTable: {
      auto* t = dynamic_cast<tTable*>(object);
      return t != nullptr ? t->Rec() : nullptr;
    }
    case kKindSimTable: {
      // Other objects share this kind word (the record change controller): only a
      // single-record table is one.
      auto* t = dynamic_cast<tSimTable*>(object);
      return t != nullptr ? t->Rec() : nullptr;
    }
    default: return nullptr;
  }
}

TSubSchema* ApiTableDescr(core::TObject* object) {
  if (auto* r = dynamic_cast<tSRecord*>(object)) return r->Table();
  return GetOwnTableDescr(object);
}

TSubSchema* GetRefTableDescr(tASubd* database, std::string_view domain) {
  if (database == nullptr) RaiseLogged("Поиск подсхемы по главному ключу: не указанв СУБД");
  return database->Schema()->GetFieldMain(domain);
}

tASubd* GetDataBase(std::string_view name) {
  return DBMaster()->GetSubdFromName(name);
}

// Falls back from the given database to the main one, then to the first that DBMaster holds, and
// gives an empty path when there is none.
std::string GetDBPath(tASubd* database) {
  if (database == nullptr) database = GetMainSUBD();
  if (database == nullptr && DBMaster()->Count() > 0) database = dynamic_cast<tASubd*>(DBMaster()->At(0));
  return database != nullptr ? std::string(database->Schema()->GetDataBasePath()) : std::string();
}

// Packs three values: the kind as one bit of the low byte, the sub flag from bit 8 and the open
// mode from bit 16. Kind 4 also sets bit 0, so kind 4 with sub flag 2 and mode 1 gives 0x10211. A
// kind of 8 or more sets no bit, which keeps it out of the sub flag's byte.
uint32_t GetFlags(TSubSchema* table) {
  if (table == nullptr) return 0;
  const uint8_t kind = table->GetSubSchemaKind();
  uint32_t bits = kind < 8 ? 1u << kind : 0;
  if (kind == 4) bits |= 1;
  return bits | (uint32_t{table->GetSubFlag()} << 8) | (uint32_t{table->GetModeOpen()} << 16);
}

uint8_t GetIOPL(TSubSchema* table) {
  return table != nullptr ? table->GetSubSchemaAccessLevel() : 0;
}

std::string GetName(core::TObject* object) {
  std::string name;
  if (tASubd* db = AsDatabase(object))
    name = db->Schema()->GetDataBaseName();
  else if (TSubSchema* t = ApiTableDescr(object))
    name = t->GetSubSchemaName();
  else if (tIARecord* r = ApiRecord(object))
    name = r->DataFName();
  // The name is cut to 8 bytes, so the comparisons and lookups by name that start from here work
  // on the cut form. An object that is none of the three gives an empty name.
  return name.substr(0, 8);
}

std::string GetLongName(core::TObject* object) {
  if (tASubd* db = AsDatabase(object)) return std::string(db->Schema()->GetDataBaseTitle());
  if (TSubSchema* t = ApiTableDescr(object)) return std::string(t->GetSubSchemaTitle());
  if (tIARecord* r = ApiRecord(object)) return r->DataName();
  return {};
}

// Search results and tables of kind kKindTable are counted; anything else raises, a single-record
// table included.
int32_t ItemNum(core::TObject* object) {
  if (auto* s = dynamic_cast<taSAB*>(object)) return s->ItemNum();
  auto* subject = dynamic_cast<core::tSubject*>(object);
  auto* t = subject != nullptr && subject->Kind() == kKindTable ? dynamic_cast<tTable*>(object) : nullptr;
  if (t == nullptr) RaiseLogged("Получение количества записей в выборке: неверный параметр");
  return t->tItemNum();
}

// Emptiness has to be selected: a tSAB that simply holds no result counts as unrestricted, as
// FilterTable shows. Both branches therefore run a selection against a zero value.
void MakeEmpty(core::TObject* object) {
  const uint32_t none = 0;
  if (auto* t = dynamic_cast<TTabSelect1*>(object)) {
    t->KeySelect(1, 0, &none, "");
  } else if (auto* s = dynamic_cast<tSAB*>(object)) {
    s->Select(1, 2, 0, &none, nullptr);
  } else {
    RaiseLogged(core::Format("Получение пустой выборки. Недопустимый тип объекта - \"%s\".",
                             object != nullptr ? object->ClassName() : "nil"));
  }
}

tRecord* CreatePartDBRec(core::TObject* object, const std::vector<int>& fields) {
  if (fields.empty()) RaiseLogged("Ошибка создания инт. записи: не указан список полей");
  // `bound` is declared outside the branch because `source` may point at it until the last field
  // definition has been copied.
  core::Owned<tSRecord> bound;
  tIARecord* source = ApiRecord(object);
  if (source == nullptr) {
    TSubSchema* table = ApiTableDescr(object);
    if (table == nullptr) core::Raise(EDBException(1));
    bound.reset(new tSRecord(table));
    source = bound.get();
  }
  core::Owned<tRecord> r(new tRecord(static_cast<int>(fields.size()), GetName(object), GetLongName(object)));
  // Definitions are taken in the order of the list, so {5, 2} copies source field 5 first and
  // field 2 second. The finished record passes to the caller, who must free it.
  for (int n : fields) r->CopyFieldDef(*source, n);
  return r.release();
}

void SetRecordData(tIARecord* record, uint8_t* data) {
  if (record == nullptr) RaiseLogged("Ошибка установки буфера инт. записи: некорректная инт. запись");
  record->SetData(data);
}

// The caller's variable is cleared before the object is disposed of, so code that runs during the
// disposal doesn't find a dangling pointer there. A second call on the same variable does nothing.
void FreeDBHandle(core::TObject*& object) {
  core::TObject* o = object;
  object = nullptr;
  if (o != nullptr) core::DisposeObject(o);
}

void ForEachTableDescr(tASubd* database, void (*routine)(TSubSchema* table, void* argument), void* argument) {
  if (database == nullptr || routine == nullptr) return;
  TSchemaDef* def = database->Schema();
  for (int i = 0; i < def->GetSubSchemasNumber(); ++i) routine(def->FindSubSchemaIndex(i), argument);
}

// The description is closed by name through its database, not by pointer. An object without a
// database or a name is passed over silently.
void CloseTableDescrHandler(core::TObject* object) {
  tASubd* db = GetOwnDataBase(object);
  const std::string name = GetName(object);
  if (db != nullptr && !name.empty()) db->SubSchemaClose(name);
}

// --- Fields -------------------------------------------------------------------------------------

int FieldCount(core::TObject* object) {
  return CountOf(Resolve(object));
}

// Together with FieldCount this gives the range of field numbers: the last one is count + first -
// 1.
int FirstFieldNum(core::TObject* object) {
  return AsDatabase(object) != nullptr ? 0 : 1;
}

int FieldNum(core::TObject* object, std::string_view name) {
  if (object == nullptr || name.empty()) return -1;
  const Target t = Resolve(object);
  if (t.dictionary != nullptr) return t.dictionary->FindFieldName(name);
  if (t.rec != nullptr) return t.rec->FieldFromName(name);
  if (t.table == nullptr) return -1;
  const int count = t.table->GetFieldsNumber();
  // The tables' own names are tried over all fields before the domain names. If field 2 has domain
  // X under the alias Y and field 5 has the alias X, a search for X gives 5, although field 2
  // comes earlier.
  for (int n = 1; n <= count; ++n)
    if (NameCompare(FieldName(object, n), name) == 0) return n;
  for (int n = 1; n <= count; ++n)
    if (NameCompare(FieldClass(object, n), name) == 0) return n;
  return kNoField;
}

std::string FieldName(core::TObject* object, int n) {
  return NameOf(Resolve(object), n);
}

// The name of the field's domain, passing over a table's alias, where FieldName would prefer the
// alias.
std::string FieldClass(core::TObject* object, int n) {
  const Target t = Resolve(object);
  if (t.rec != nullptr) return InRecord(t.rec, n) ? t.rec->FieldSelfName(n) : std::string();
  tpSchemaField* f = Domain(t, n);
  return f != nullptr ? std::string(f->GetFieldName()) : std::string();
}

std::string FieldTitle(core::TObject* object, int n) {
  const Target t = Resolve(object);
  if (t.rec != nullptr) return InRecord(t.rec, n) ? t.rec->FullFieldName(n) : std::string();
  if (tpSubSchemaField* sub = TableField(t, n); sub != nullptr && !sub->GetAliasTitle().empty())
    return std::string(sub->GetAliasTitle());
  tpSchemaField* f = Domain(t, n);
  return f != nullptr ? std::string(f->GetFieldTitle()) : std::string();
}

uint8_t FieldType(core::TObject* object, int n) {
  return TypeOf(Resolve(object), n);
}

uint32_t FieldLength(core::TObject* object, int n) {
  return LengthOf(Resolve(object), n);
}

uint32_t FieldVLength(core::TObject* object, int n) {
  const Target t = Resolve(object);
  if (t.rec != nullptr) {
    if (!InRecord(t.rec, n)) return 0;
    // The record's own full size decides when it is set. Otherwise the domain is looked up by name
    // in the dictionary of the object's database, or of the main database when the object has
    // none, and the answer is 0 if that fails too.
    if (const uint16_t width = t.rec->FullSize(n); width != 0) return width;
    tASubd* db = GetOwnDataBase(object);
    TSchemaDef* def = db != nullptr ? db->Schema() : GetMainSUBD() != nullptr ? GetMainSUBD()->Schema() : nullptr;
    tpSchemaField* f = def != nullptr ? def->FindFieldAddr(t.rec->FieldSelfName(n)) : nullptr;
    return f != nullptr ? DomainVLength(f) : 0;
  }
  tpSchemaField* f = Domain(t, n);
  return f != nullptr ? DomainVLength(f) : 0;
}

// Adds to the stored flags two bits that are worked out on the spot: whether an "ОСК" and a
// "Звучание" field follow this text field. A dictionary has no such flags and gives 0.
uint32_t FieldFlag(core::TObject* object, int n) {
  const Target t = Resolve(object);
  uint32_t flags = 0;
  if (t.rec != nullptr) {
    if (!InRecord(t.rec, n)) return 0;
    flags = t.rec->FieldSpecific(n);
  } else if (tpSubSchemaField* sub = TableField(t, n)) {
    flags = sub->GetFieldFlag();
  } else {
    return 0;
  }
  if ((TypeOf(t, n) & 0x7F) == ftAsciz) {
    if (Companion(t, n, "ОСК", "Звучание") >= 0) flags |= kFlagOSKField;
    if (Companion(t, n, "Звучание", "ОСК") >= 0) flags |= kFlagSoundField;
  }
  return flags;
}

// Works on records; for a table description or a dictionary the call changes nothing and reports
// nothing.
void SetFieldFlag(core::TObject* object, int n, uint32_t flags) {
  const Target t = Resolve(object);
  if (t.rec != nullptr && InRecord(t.rec, n)) t.rec->SetSpecific(n, flags);
}

uint8_t FieldVFlag(core::TObject* object, int n) {
  const Target t = Resolve(object);
  if (t.rec != nullptr) return InRecord(t.rec, n) ? t.rec->FieldViz(n) : 0;
  tpSchemaField* f = Domain(t, n);
  return f != nullptr ? f->GetFieldVisual() : 0;
}

// The low 16 bits hold the length, the high 16 the details of the type. A real field of length 8
// with 2 decimals gives 0x00020008.
uint32_t FieldSpec(core::TObject* object, int n) {
  const Target t = Resolve(object);
  const uint8_t code = TypeOf(t, n) & 0x7F;
  uint32_t high = 0;
  if (code == ftSingle || code == ftReal || code == ftDouble || code == ftExtended) {
    if (t.rec != nullptr)
      high = InRecord(t.rec, n) ? t.rec->GetFieldDecimals(n) : 0;
    else if (auto* f = dynamic_cast<TpSchemaRealField*>(Domain(t, n)))
      high = f->GetFieldDecimals();
  } else if (code == ftCode) {
    if (t.rec != nullptr) {
      high = InRecord(t.rec, n) ? t.rec->FieldInfo(n) : 0;
    } else if (tpSchemaField* f = Domain(t, n)) {
      const auto* spec = dynamic_cast<const TpSchemaSpecField*>(f);
      // The size goes into the low byte and the characteristic into the next one: size 3 and
      // characteristic 2 give 0x0203, which ends up in the high half of the answer.
      high = (f->GetFieldSize() & 0xFF) | (uint32_t{spec != nullptr ? spec->GetCharacteristic() : uint8_t{0}} << 8);
    }
  }
  return (LengthOf(t, n) & 0xFFFF) | (high << 16);
}

// Gives a place inside the record's data, through which SetField writes. It is null for an object
// without a record, a number out of range or a record with no data set.
uint8_t* FieldAddr(core::TObject* object, int n) {
  tIARecord* r = ApiRecord(object);
  if (r == nullptr || !InRecord(r, n) || !r->DataIsSet()) return nullptr;
  return r->GetFieldAddr(n);
}

// `out` must have room for FieldLength bytes and is zeroed first, so after a false answer it holds
// zeros. For the sized texts the closing byte lies beyond that length and is not written;
// nGetField sees to it.
bool GetField(core::TObject* object, int n, void* out) {
  const uint32_t length = FieldLength(object, n);
  std::memset(out, 0, length);
  const uint8_t* value = FieldAddr(object, n);
  if (value == nullptr) return false;
  std::memcpy(out, value, length);
  return true;
}

// Copies the full FieldLength whatever the text's own end is, so `data` must be at least that
// long. The closing byte of a sized text stays as it was in the record.
bool SetField(core::TObject* object, int n, const void* data) {
  uint8_t* value = FieldAddr(object, n);
  if (value == nullptr) return false;
  std::memcpy(value, data, FieldLength(object, n));
  return true;
}

bool FieldIsNull(core::TObject* object, int n) {
  const uint8_t* value = FieldAddr(object, n);
  const uint32_t length = FieldLength(object, n);
  if (value == nullptr) return true;
  // Blank is judged by type: a text of spaces up to its first zero is null, whatever follows that
  // zero. In the default case all bytes must be zero, so a stored number 0 counts as null.
  switch (FieldType(object, n) & 0x7F) {
    case ftAsciz:
    case ftMemo:
      for (uint32_t i = 0; i < length && value[i] != 0; ++i)
        if (value[i] != ' ') return false;
      return true;
    case ftString:
    case ftCode: return value[0] == 0;
    // For binary the mark is the last stored byte, which FieldLength leaves out, hence the index
    // `length` and not `length - 1`.
    case ftBinary: return length > 0 && value[length] == 0xFF;
    default: return std::all_of(value, value + length, [](uint8_t b) { return b == 0; });
  }
}

std::string FieldToStr(core::TObject* object, int n) {
  tIARecord* r = ApiRecord(object);
  return r != nullptr && InRecord(r, n) && r->DataIsSet() ? r->FieldToStr(n) : std::string();
}

std::string FieldToStrEx(core::TObject* object, int n) {
  tIARecord* r = ApiRecord(object);
  if (r == nullptr || !InRecord(r, n) || !r->DataIsSet()) return {};
  const uint8_t code = r->FieldType(n) & 0x7F;
  // Relies on the numeric codes lying together between ftShortInt and ftExtended. Numbers are
  // written with the field's full width and decimals; the width passes as one byte, so it is taken
  // modulo 256.
  if (code >= ftShortInt && code <= ftExtended)
    return r->NumFieldToStr(n, static_cast<uint8_t>(r->FullSize(n)), r->GetFieldDecimals(n));
  return r->FieldToStr(n);
}

int FieldByFlag(core::TObject* object, uint32_t flags, int first) {
  const int last = FieldCount(object) + FirstFieldNum(object) - 1;
  // A field must carry every bit of `flags`, so a mask of 0 accepts the first field looked at. To
  // find the next match, pass the last answer plus 1. The search starts at 1 at the lowest, also
  // for a dictionary.
  for (int n = std::max(first, 1); n <= last; ++n)
    if ((FieldFlag(object, n) & flags) == flags) return n;
  return kNoField;
}

std::string FieldNameByFlag(core::TObject* object, uint32_t flags, int first) {
  return FieldName(object, FieldByFlag(object, flags, first));
}

std::string FieldClassByFlag(core::TObject* object, uint32_t flags, int first) {
  return FieldClass(object, FieldByFlag(object, flags, first));
}

// Goes from the length back to the stored size: a text of length 20 takes 21 bytes. For the other
// types the width follows from the code and `length` is ignored.
uint32_t fSizeOf(uint8_t type, uint32_t length) {
  const uint8_t code = type & 0x7F;
  if (code == ftAsciz || code == ftMemo || code == ftString || code == ftCode || code == ftBinary)
    return length + 1;
  return FixedTypeWidth(code);
}

// The routines by name search for the number on each call, so a loop over records does better to
// ask FieldNum once and use the numbered forms.
uint8_t nFieldType(core::TObject* object, std::string_view name) {
  return FieldType(object, FieldNum(object, name));
}

uint32_t nFieldLength(core::TObject* object, std::string_view name) {
  return FieldLength(object, FieldNum(object, name));
}

uint32_t nFieldFlag(core::TObject* object, std::string_view name) {
  return FieldFlag(object, FieldNum(object, name));
}

// Closes the text at out[length] before GetField fills the bytes in front of it, so for these
// types the buffer needs length + 1 bytes: 21 for a length of 20. The zero is written even when
// the field has no value.
bool nGetField(core::TObject* object, std::string_view name, void* out) {
  const int n = FieldNum(object, name);
  const uint8_t code = FieldType(object, n) & 0x7F;
  if (code == ftAsciz || code == ftMemo || code == ftCode || code == ftBinary)
    static_cast<uint8_t*>(out)[FieldLength(object, n)] = 0;
  return GetField(object, n, out);
}

bool nSetField(core::TObject* object, std::string_view name, const void* data) {
  return SetField(object, FieldNum(object, name), data);
}

std::string nFieldToStr(core::TObject* object, std::string_view name) {
  return FieldToStr(object, FieldNum(object, name));
}

uint32_t nFieldVLength(core::TObject* object, std::string_view name) {
  return FieldVLength(object, FieldNum(object, name));
}

uint8_t nFieldVFlag(core::TObject* object, std::string_view name) {
  return FieldVFlag(object, FieldNum(object, name));
}

uint32_t nFieldSpec(core::TObject* object, std::string_view name) {
  return FieldSpec(object, FieldNum(object, name));
}

uint8_t* nFieldAddr(core::TObject* object, std::string_view name) {
  return FieldAddr(object, FieldNum(object, name));
}

std::string nFieldToStringNoFlag(core::TObject* object, std::string_view name) {
  const int n = FieldNum(object, name);
  const uint8_t* value = FieldAddr(object, n);
  if (value == nullptr) return {};
  std::vector<uint8_t> buffer(256, 0);
  // At most 255 of the 256 zeroed bytes are filled, so a longer field is cut and the text still
  // ends in a zero.
  std::memcpy(buffer.data(), value, std::min<size_t>(fSizeOf(FieldType(object, n), FieldLength(object, n)), 255));
  const uint8_t code = FieldType(object, n) & 0x7F;
  // A code field can't be turned into text from its bytes alone; its details come from the high
  // half of FieldSpec.
  const uint32_t extra = code == ftCode ? FieldSpec(object, n) >> 16 : 0;
  return StoredValueToText(code, buffer.data(), buffer.size(), 128, 0, {}, extra);
}

int FindSoundField(core::TObject* object, int field) {
  return Companion(object, field, "Звучание", "ОСК");
}

int FindOSKField(core::TObject* object, int field) {
  return Companion(object, field, "ОСК", "Звучание");
}

// --- Relational entries ---------------------------------------------------------------------------

tSAB* DBTableToRel(TAZnTable* table) {
  if (table == nullptr) core::Raise(EDBException(1));
  // The table's access is closed before its result is copied. A table without a result gives a
  // tSAB without one, and the caller owns the new object.
  table->AccessClose();
  ResultPtr copy;
  if (table->GetRelBCB() != nullptr) {
    const int code = engine::znCopyResults(copy, table->GetRelBCB());
    if (code < 0) RaiseZnResult(code, table->ZnErrorName());
  }
  return new tSAB(std::move(copy), table->TableHandle(), table->Handler());
}

tSAB* CopyRelTable(tSAB* source) {
  if (source == nullptr) core::Raise(EDBException(1));
  ResultPtr copy;
  if (source->Result() != nullptr) source->SetError(engine::znCopyResults(copy, source->Result()));
  return new tSAB(std::move(copy), source->TableHandle(), source->Master());
}

// The tSAB starts without a result, so it stands for the whole table until something is selected.
// Problems give null and not an exception, so callers have to test the answer, which they then
// own.
tSAB* GetRelTableFromName(tASubd* database, std::string_view name) {
  if (database == nullptr || name.empty()) return nullptr;
  auto* h = dynamic_cast<TZnHandler*>(database->SubSchemaOpen(name));
  if (h == nullptr) return nullptr;
  return new tSAB(nullptr, h->GetHandle(), h);
}

tSAB* GetRecRelTable(core::TObject* object) {
  return GetRelTableFromName(GetOwnDataBase(object), GetName(object));
}

namespace {
tSABHook g_sab_hook = nullptr;
// Not owned here: whoever sets the restriction must keep it alive while it is set. The setters
// return the previous value so that it can be put back.
tSAB* g_restriction = nullptr;
}  // namespace

tSABHook SetSABHook(tSABHook hook) {
  std::swap(hook, g_sab_hook);
  return hook;
}

tSAB* SetRestrictingSAB(tSAB* restriction) {
  std::swap(restriction, g_restriction);
  return restriction;
}

tSAB* fGetRecRelTable(core::TObject* object) {
  tSAB* answer = nullptr;
  // A hook that is set takes precedence, and the restriction is not consulted even if the hook
  // gives null. Without a hook the restriction applies to an object of the same table name and is
  // joined to a fresh result, so the caller gets a separate object.
  if (g_sab_hook != nullptr) {
    answer = g_sab_hook(object);
  } else if (g_restriction != nullptr && NameCompare(GetName(g_restriction), GetName(object)) == 0) {
    answer = GetRecRelTable(object);
    if (answer != nullptr) answer->LogicOper(engine::kLogicAnd, g_restriction);
  }
  return answer != nullptr ? answer : GetRecRelTable(object);
}

void FilterTable(tSAB* source, TAZnTable* table) {
  if (source == nullptr || table == nullptr) core::Raise(EDBException(1));
  // No result means no restriction, so the table is left untouched, its access still open.
  if (source->Result() == nullptr) return;
  table->AccessClose();
  table->ChangeResetClearBCB(table->AddResult(source->Result(), 1));
}

tSAB* Select(core::TObject* object, int operation, int condition, int field, const void* first,
             const void* second) {
  tSAB* sab = AsSAB(object);
  if (condition == kSabSound) {
    // The flag is worked out from the neighbouring fields, so passing this test also means that
    // FindSoundField below finds its field.
    if ((FieldFlag(sab, field) & kFlagSoundField) == 0) RaiseLogged("Выборка по созвучию: неверный номер поля");
    const int s = FindSoundField(sab, field);
    const std::string code = core::Soundex(first != nullptr ? static_cast<const char*>(first) : "");
    const int n = std::atoi(code.substr(1, 3).c_str());
    // For this condition `second` is not an upper bound but points to a one-byte tolerance; null
    // asks for the exact code.
    const int tolerance = second != nullptr ? *static_cast<const uint8_t*>(second) : 0;
    const size_t width = FieldLength(sab, s);
    // The number is padded to three digits so that text order follows numeric order. Code S530
    // with tolerance 2 searches from S528 to S532; the lower end stops at 000.
    const std::vector<uint8_t> low =
        TextValue(code.substr(0, 1) + core::Format("%03d", std::max(n - tolerance, 0)), width);
    const std::vector<uint8_t> high = TextValue(code.substr(0, 1) + core::Format("%03d", n + tolerance), width);
    return sab->Select(operation, 5, s, low.data(), high.data());
  }
  if (condition == kSabOSK) {
    const int s = FindOSKField(sab, field);
    if (s < 0) RaiseLogged("Выборка по ОСК: неверный номер поля");
    const std::string typed = first != nullptr ? static_cast<const char*>(first) : "";
    const std::string code = Str2OSK(typed);
    const size_t width = FieldLength(sab, s);
    if (code.size() > 2) {
      // A search by beginning: the range from the key itself to the key followed by the byte 0xA0
      // takes in the longer values that start with it.
      const std::vector<uint8_t> low = TextValue(code, width), high = TextValue(code + "\xA0", width);
      return sab->Select(operation, 5, s, low.data(), high.data());
    }
    // A short key: the values that begin with the typed text itself, or equal the key.
    core::Owned<tSAB> r(GetRelTableFromName(GetMainSUBD(), GetName(sab)));
    if (r == nullptr) core::Raise(EDBException(1, GetName(sab)));
    // `r` is a second result on the same table, narrowed to what `sab` holds now. It must be
    // filled before `sab` is searched below, since that selection may change `sab`.
    r->LogicOper(engine::kLogicAnd, sab);
    const std::vector<uint8_t> low = TextValue(typed, width), high = TextValue(typed + "\xA0", width);
    tSAB* a = r->Select(operation, 5, s, low.data(), high.data());
    // Select may answer with `r` itself or with another object. Just the latter gets its own
    // owner, otherwise `r` would be freed twice.
    core::Owned<tSAB> free_a(a != r.get() ? a : nullptr);
    const std::vector<uint8_t> key = TextValue(code, width);
    // The search for the exact key runs on the caller's object, and the values found by beginning
    // are then added with "or". The answer is thus what `sab` itself returned, as in the other
    // branches.
    tSAB* b = sab->Select(operation, 2, s, key.data(), nullptr);
    b->LogicOper(engine::kLogicOr, a);
    return b;
  }
  return sab->Select(operation, condition, field, first, second);
}

tSAB* gSelect(core::TObject* object, int operation, int condition, const std::vector<int>& fields,
              const void* first, const void* second) {
  return AsSAB(object)->gSelect(operation, condition, fields, first, second);
}

tSAB* Transfer(tSAB* object, int operation, int field, tSAB* other, int other_field) {
  if (object == nullptr || other == nullptr) core::Raise(EDBException(1));
  return object->Transfer(operation, field, other, other_field);
}

trSAB* LogicOper(int operation, trSAB* object, trSAB* other) {
  // The second operand may be left out just when the two low bits of the operation are clear.
  if (object == nullptr || (other == nullptr && (operation & 3) != 0)) core::Raise(EDBException(1));
  return object->LogicOper(operation, other);
}

void FieldFun(trSAB* object, int field, int function, std::vector<uint8_t>& out) {
  if (object == nullptr) core::Raise(EDBException(1));
  // A result type of 0 marks a function that doesn't fit the field, so the call is refused before
  // the engine sees it.
  if (FieldFunType(FieldType(object, field), function) == 0)
    core::Raise(core::Exception(core::Format("Неверные параметры: \"FieldFun\", таблица \"%s\", поле %d, функция %d.",
                                             GetName(object).c_str(), field, function)));
  object->FieldFun(field, function, out);
}

uint8_t FieldFunType(uint8_t type, int function) {
  const uint8_t code = type & 0x7F;
  // The remainder drops a part of 128, so function 130 is treated as 2. Functions 4 and 5 give
  // back the field's type byte unchanged, top bit included.
  switch (function % 128) {
    case 1:
    case 6: return ftLongInt;
    case 2:
      // A sum of whole numbers passes 32 bits: it is the 64-bit whole number.
      if ((code >= ftBoolean && code <= ftDate) || code == ftTime || (code >= ftShortInt && code <= ftLongInt) ||
          code == ftPeriod)
        return ftComp;
      if (code == ftSingle || code == ftDouble) return ftDouble;
      if (code == ftReal || code == ftComp || code == ftExtended) return ftExtended;
      return 0;
    case 3: return ftDouble;
    case 4:
    case 5: return type;
    default: return 0;
  }
}

std::string FieldFunToText(uint8_t type, int function, const void* value, uint16_t width, uint32_t flags,
                           uint32_t decimals) {
  const uint8_t result = FieldFunType(type, function);
  // The function is tested too, because 4 and 5 on a ftComp field also give ftComp without being
  // sums.
  if (result != ftComp || function % 128 != 2) return ValueToText(result, value, width, flags, {}, decimals);
  int64_t sum = 0;
  std::memcpy(&sum, value, 8);
  // A sum that fits 32 bits is written as an ordinary whole number: 1500 goes out as ftLongInt,
  // while 3000000000 exceeds INT32_MAX and stays ftComp.
  if (sum >= INT32_MIN && sum <= INT32_MAX) {
    const auto narrow = static_cast<int32_t>(sum);
    return ValueToText(ftLongInt, &narrow, width, flags, {}, 0);
  }
  return ValueToText(ftComp, &sum, width, flags, {}, 0);
}

void GetDataChngFields(core::TObject* object, std::string& date_field, std::string& time_field) {
  if (NameCompare(GetName(object), "SEANS") == 0) {
    date_field = "ДатаВхода";
    time_field = "ВремяВхода";
  } else {
    date_field = "ДатаИзмен.";
    time_field = "ВремяИзмен";
  }
}

}  // namespace dblayer
