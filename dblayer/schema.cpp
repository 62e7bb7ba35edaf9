// The description model: names, lookups, aliases and construction in code. The stored forms
// live in schema_file.cpp.
#include "dblayer/schema.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/case_tables.h"
#include "core/date_pictures.h"
#include "core/exceptions.h"
#include "core/real48.h"
#include "core/stream_registry.h"
#include "dblayer/field_types.h"

namespace dblayer {

// Keeps a database description in memory as one name-sorted list of fields, a name-sorted list of
// tables, and table entries that point at the shared fields and add flags and aliases. The Create
// functions fill it: a field or table gets its name first and is then inserted into the sorted
// list, and a table entry is attached to an existing table. Lookups turn a name into a position
// and a position into an object, answering null for a miss. Aliases are found only through an
// index that ConstrAliases builds from the table entries, so it has to run again after they
// change. Since names are the sort keys, renaming a listed object takes it out of its list and
// puts it back.
VT_DEFINE_CLASS(tpSchemaField, core::tSObject, kIdSchemaField)
VT_DEFINE_CLASS(TpSchemaSpecField, tpSchemaField, kIdSchemaSpecField)
VT_DEFINE_CLASS(TpSchemaDiapField, tpSchemaField, kIdSchemaDiapField)
VT_DEFINE_CLASS(TpSchemaRealField, TpSchemaDiapField, kIdSchemaRealField)
VT_DEFINE_CLASS(tpSubSchemaField, core::tSObject, kIdSubSchemaField)
VT_DEFINE_CLASS(TSubSchema, core::tSObject, kIdSubSchema)
VT_DEFINE_CLASS(TSchemaDef, core::tSObject, kIdSchemaDef)
VT_DEFINE_CLASS(TFieldsCollection, core::tSortedCollection, 0)
VT_DEFINE_CLASS(TSubSchemasCollection, core::tSortedCollection, 0)
VT_DEFINE_CLASS(tAliasCollection, core::tSortedCollection, 0)
VT_DEFINE_CLASS(TProject, core::tSObject, 0)
VT_DEFINE_CLASS(TSubFieldsCollection, core::tCollection, 0)

namespace {

// Shared by all schemas in the process; zero means no override, so TSubSchema::GetModeOpen answers
// the table's own mode.
uint8_t g_const_open = 0;

// The view points into the key itself, so it holds only while the item lives and keeps its name.
std::string_view KeyView(const void* key) {
  auto* p = static_cast<const uint8_t*>(key);
  return std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
}

// A name as a search key of the sorted collections (a length byte and the characters).
struct NameKey {
  // The length has to fit one byte, so a longer name is cut: 300 characters are searched for by
  // their first 255.
  explicit NameKey(std::string_view name) {
    size_t n = name.size() < 255 ? name.size() : 255;
    bytes[0] = static_cast<uint8_t>(n);
    std::memcpy(bytes + 1, name.data(), n);
  }
  uint8_t bytes[256];
};

using core::RaiseLogged;

// A new name for an item of a sorted collection, which moves it to its new place. A name
// another item has is refused with the message and the old name kept.
template <int N>
void RenameSorted(core::tSortedCollection* list, void* item, FixedName<N>& name,
                  std::string_view new_name, const char* refusal) {
  // The position has to be found while the item still has its old name. An item not yet in the
  // list, as during creation, is simply renamed with no check for duplicates; comparing At(index)
  // with the item keeps a different object at that position from being taken out.
  const int index = list ? list->IndexOf(item) : -1;
  if (index < 0 || list->At(index) != item) {
    name.Assign(new_name);
    return;
  }
  const FixedName<N> old = name;
  // The item leaves the list before its key changes, because a changed key at the old place would
  // break the order that searches rely on. It is only unlinked here and goes back in below.
  list->AtDelete(index);
  name.Assign(new_name);
  // A negative answer means the new name is taken. The old name is restored and the item inserted
  // again before raising, so the caller's exception leaves the list complete.
  if (list->Insert(item) < 0) {
    name = old;
    list->Insert(item);
    RaiseLogged(refusal + std::string(new_name));
  }
}

// Reads the leading decimal number and ignores what follows: "12.7" gives 12, and text without
// digits gives 0. The copy supplies the ending zero that strtoll needs and a string_view may lack.
int64_t ParseInteger(std::string_view text) {
  std::string s(text);
  return std::strtoll(s.c_str(), nullptr, 10);
}

// Text that does not start with a number gives 0. The decimal separator accepted is that of the
// current C locale.
long double ParseReal(std::string_view text) {
  std::string s(text);
  return std::strtold(s.c_str(), nullptr);
}

// Writes the low byte first whatever the machine's byte order and drops the bits above `bytes`:
// 300 stored in one byte becomes 44. Negative values keep their two's complement form, so -128 in
// one byte is 0x80.
void StoreLE(void* out, uint64_t value, int bytes) {
  auto* p = static_cast<uint8_t*>(out);
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The sorted lists order and search by this comparison, and TSubSchema::FindField uses it too, so
// a change here affects both the order of the lists and which names count as equal.
int NameCompare(std::string_view a, std::string_view b) {
  return core::CompareText(a, b);
}

std::string FoldName(std::string_view name) {
  return core::UpperCase(name);
}

void SetConstOpenOverride(uint8_t mode) {
  g_const_open = mode;
}
uint8_t ConstOpenOverride() {
  return g_const_open;
}

// tpSchemaField --------------------------------------------------------------------------------

tpSchemaField::tpSchemaField(TSchemaDef* owner) : owner_(owner) {
  name_.Fill(10, 0);
}

// The new name also moves the field within its owner's list, so positions obtained earlier may no
// longer fit. A field without an owner takes any name.
void tpSchemaField::PutFieldName(std::string_view name) {
  RenameSorted(owner_ ? &owner_->Fields() : nullptr, this, name_, name,
               "Ошибка создания поля схемы ");
}

// Codes outside 1 to 22 have no width and answer 0.
uint16_t tpSchemaField::GetFieldLength() const {
  if (type_ == 0 || type_ > 22) return 0;
  return TypeWidth(type_, size_);
}

// Chooses the kind of description for a type, ignoring the top bit of the code. CreateSchemaField
// turns 1, 2 and 3 into the special, range and real classes; 0 and 4 both end as a plain
// tpSchemaField there. An unknown type answers the caller's default.
int FromTypeToSpec(uint8_t type, int default_spec) {
  switch (type & 0x7F) {
    case 1: case 2: case 3: case 6: case 19: case 22:
      return 0;
    case 5:
      return 4;
    case 8: case 21:
      return 1;
    case 14: case 15: case 17: case 18:
      return 3;
    case 4: case 7: case 9: case 10: case 11: case 12: case 13: case 16: case 20:
      return 2;
    default:
      return default_spec;
  }
}

// TpSchemaDiapField ----------------------------------------------------------------------------

void TpSchemaDiapField::ConvertValue(std::string_view text, void* out) const {
  // The type alone decides how many bytes are written, up to 10, so the buffer has to be large
  // enough for it. A type with no case below leaves the buffer untouched.
  const uint8_t code = GetFieldType() & 0x7F;
  switch (code) {
    case 3: case 9: case 10:
      StoreLE(out, static_cast<uint64_t>(ParseInteger(text)), 1);
      break;
    case 5: case 11: case 12:
      StoreLE(out, static_cast<uint64_t>(ParseInteger(text)), 2);
      break;
    case 13:
      StoreLE(out, static_cast<uint64_t>(ParseInteger(text)), 4);
      break;
    case 4:
      StoreLE(out, core::DateStringToDate("dd/mm/yy", text), 2);
      break;
    case 7:
      StoreLE(out, static_cast<uint32_t>(core::TimeStringToTime("hh:mm:ss", text)), 4);
      break;
    case 14: {
      float v = static_cast<float>(ParseReal(text));
      std::memcpy(out, &v, 4);
      break;
    }
    case 15:
      core::ExtendedToReal48(ParseReal(text), static_cast<uint8_t*>(out));
      break;
    case 16: {
      long double v = ParseReal(text);
      // The text is read as a real and rounded, unlike the integer types, which drop the fraction:
      // "12.7" gives 13 here and 12 there. In the default rounding mode halves go to the even
      // neighbour, so "2.5" gives 2.
      StoreLE(out, static_cast<uint64_t>(std::llrint(v)), 8);
      break;
    }
    case 17: {
      double v = static_cast<double>(ParseReal(text));
      std::memcpy(out, &v, 8);
      break;
    }
    case 18: {
      long double v = ParseReal(text);
      // Relies on long double being the 80-bit extended format, whose value fills the first 10
      // bytes.
      std::memcpy(out, &v, 10);
      break;
    }
    default:
      break;
  }
}

// A missing or empty bound of types 9 to 13 becomes the type's own limit. Except for type 9, one
// end value is left out: type 10 runs from 0 to 254 and type 11 from -32767 to 32767, in line with
// what PutFieldLow and PutFieldHigh replace.
void TpSchemaDiapField::ConvertBound(const std::optional<std::string>& text, bool low,
                                     void* out) const {
  const uint8_t code = GetFieldType() & 0x7F;
  if (!text || text->empty()) {
    switch (code) {
      case 9:
        StoreLE(out, static_cast<uint64_t>(low ? -128 : 127), 1);
        return;
      case 10:
        StoreLE(out, low ? 0 : 254, 1);
        return;
      case 11:
        StoreLE(out, static_cast<uint64_t>(low ? -32767 : 32767), 2);
        return;
      case 12:
        StoreLE(out, low ? 0 : 65534, 2);
        return;
      case 13:
        StoreLE(out, static_cast<uint64_t>(low ? -2147483647LL : 2147483647LL), 4);
        return;
      default:
        break;
    }
    // For the remaining types missing and empty differ: missing text fills the field's length with
    // zero bytes, while empty text goes on to ConvertValue and is parsed like any other.
    if (!text) {
      std::memset(out, 0, GetFieldLength());
      return;
    }
  }
  ConvertValue(*text, out);
}

// The bound is kept as text, and only the excluded minimum is replaced: for type 11 "-32768" is
// stored as "-32767". The field type has to be set first, since a later change of type does not
// check the text again.
void TpSchemaDiapField::PutFieldLow(std::string_view text) {
  const uint8_t code = GetFieldType() & 0x7F;
  std::string stored(text);
  if (!text.empty()) {
    int64_t v = ParseInteger(text);
    if (code == 11 && static_cast<int16_t>(v) == -32768) stored = "-32767";
    if (code == 13 && static_cast<int32_t>(v) == INT32_MIN) stored = "-2147483647";
  }
  low_ = stored;
}

// The counterpart for the unsigned types, whose excluded value is the greatest: "255" becomes
// "254" for type 10 and "65535" becomes "65534" for type 12. It too depends on the type already
// being set.
void TpSchemaDiapField::PutFieldHigh(std::string_view text) {
  const uint8_t code = GetFieldType() & 0x7F;
  std::string stored(text);
  if (!text.empty()) {
    int64_t v = ParseInteger(text);
    if (code == 10 && static_cast<uint8_t>(v) == 255) stored = "254";
    if (code == 12 && static_cast<uint16_t>(v) == 65535) stored = "65534";
  }
  high_ = stored;
}

// tpSubSchemaField -----------------------------------------------------------------------------

int tpSubSchemaField::GetFieldKeyType() const {
  // Several flags may be set together, so the order of the tests ranks them: main wins over
  // unique, unique over key. A field with none of these flags answers 2, not 0, which needs a flag
  // of its own.
  if (flag_ & kFieldMain) return 5;
  if (flag_ & kFieldUnique) return 4;
  if (flag_ & kFieldKey) return 3;
  if (flag_ & kFieldRef) return 1;
  if (flag_ & kFieldKeyType0) return 0;
  return 2;
}

// The view points into the alias record, so it must not be kept across a call that changes or
// drops the alias.
std::string_view tpSubSchemaField::GetAliasName() const {
  return alias_ ? alias_->name.view() : std::string_view();
}

std::string_view tpSubSchemaField::GetAliasTitle() const {
  return alias_ ? alias_->title.view() : std::string_view();
}

// The record exists only while the name or the title has text: the first non-empty one creates it,
// and clearing the last one frees it.
void tpSubSchemaField::PutAliasName(std::string_view name) {
  if (!name.empty()) {
    if (!alias_) alias_ = std::make_unique<AliasRecord>();
    alias_->name.Assign(name);
    return;
  }
  if (alias_) alias_->name.bytes[0] = 0;
  DropEmptyAlias();
}

void tpSubSchemaField::PutAliasTitle(std::string_view title) {
  if (!title.empty()) {
    if (!alias_) alias_ = std::make_unique<AliasRecord>();
    alias_->title.Assign(title);
    return;
  }
  if (alias_) alias_->title.Assign({});
  DropEmptyAlias();
}

// Both halves have to be empty, so clearing the name of a field that still has an alias title
// keeps the record.
void tpSubSchemaField::DropEmptyAlias() {
  if (alias_ && alias_->name.bytes[0] == 0 && alias_->title.view().empty()) alias_.reset();
}

// TSubSchema -----------------------------------------------------------------------------------

TSubSchema::TSubSchema(TSchemaDef* owner) : owner_(owner), fields_(new TSubFieldsCollection(4, 4)) {
  name_.Fill(8, 0);
}

void TSubSchema::Done() {
  core::DisposeObject(fields_);
}

// An exception leaving a destructor would end the program, so it is swallowed here; call Done to
// see errors.
TSubSchema::~TSubSchema() {
  try {
    core::DisposeObject(fields_);
  } catch (...) {
  }
}

void TSubSchema::PutSubSchemaName(std::string_view name) {
  RenameSorted(owner_ ? &owner_->Tables() : nullptr, this, name_, name, "Ошибка создания подсхемы ");
}

uint16_t TSubSchema::GetModeOpen() const {
  static constexpr std::string_view kServiceTables[] = {"SEANS", "DETAILS", "EXP_PRN", "RPT_MAIN",
                                                        "RPT_OBJ"};
  if (g_const_open == 0) return open_mode_;
  // The listed tables keep their own mode even under an override. The comparison is exact, so
  // letter case matters here.
  for (std::string_view t : kServiceTables)
    if (name_.view() == t) return open_mode_;
  return g_const_open;
}

// A table without protection of its own falls back on the database key, and without an owner on an
// empty string.
std::string TSubSchema::GetSubSchCryptoKey() const {
  if (protection_ != 0) return std::string(key_.view());
  return owner_ ? std::string(owner_->GetDBCryptoKey()) : std::string();
}

void TSubSchema::PutSubSchCryptoKey(std::string_view key) {
  // The key is dropped silently while protection is off, so the protection has to be set before
  // the key.
  if (protection_ != 0) key_.Assign(key);
}

tpSubSchemaField* TSubSchema::FindFieldIndexSub(int index) const {
  if (index < 0 || index >= fields_->Count()) return nullptr;
  return static_cast<tpSubSchemaField*>(fields_->At(index));
}

tpSchemaField* TSubSchema::GetSchFieldFN(int index) const {
  tpSubSchemaField* f = FindFieldIndexSub(index);
  return f ? f->SchemaField() : nullptr;
}

// The answer counts from 1, while FindFieldIndexSub and GetSchFieldFN count from 0: subtract 1
// before passing it to them. A miss is -1.
int TSubSchema::FindField(std::string_view name) const {
  for (int i = 0; i < fields_->Count(); ++i) {
    tpSchemaField* f = GetSchFieldFN(i);
    if (f != nullptr && NameCompare(name, f->GetFieldName()) == 0) return i + 1;
  }
  return -1;
}

// Also counts from 1. The alias has to match exactly, and an empty name finds the first entry
// without an alias.
int TSubSchema::FindAliasField(std::string_view name) const {
  for (int i = 0; i < fields_->Count(); ++i) {
    tpSubSchemaField* f = FindFieldIndexSub(i);
    if (f != nullptr && f->GetAliasName() == name) return i + 1;
  }
  return -1;
}

// Given several bits, it counts an entry that has at least one of them.
int TSubSchema::CountFlag(uint32_t bit) const {
  int n = 0;
  for (int i = 0; i < fields_->Count(); ++i) {
    tpSubSchemaField* f = FindFieldIndexSub(i);
    if (f != nullptr && (f->GetFieldFlag() & bit) != 0) ++n;
  }
  return n;
}

// Collections ----------------------------------------------------------------------------------

int TFieldsCollection::Compare(const void* key1, const void* key2) {
  return NameCompare(KeyView(key1), KeyView(key2));
}
// The key is the field's own name and not a copy, so a listed field may change its name only
// through PutFieldName.
const void* TFieldsCollection::KeyOf(void* item) {
  return static_cast<tpSchemaField*>(item)->NameKey();
}

int TSubSchemasCollection::Compare(const void* key1, const void* key2) {
  return NameCompare(KeyView(key1), KeyView(key2));
}
const void* TSubSchemasCollection::KeyOf(void* item) {
  return static_cast<TSubSchema*>(item)->NameKey();
}

int tAliasCollection::Compare(const void* key1, const void* key2) {
  return NameCompare(KeyView(key1), KeyView(key2));
}
const void* tAliasCollection::KeyOf(void* item) {
  return static_cast<AliasEntry*>(item)->name.bytes;
}
void tAliasCollection::FreeItem(void* item) {
  // The cast gives delete the real type, which a void pointer does not carry.
  delete static_cast<AliasEntry*>(item);
}

// TSchemaDef -----------------------------------------------------------------------------------

TSchemaDef::TSchemaDef()
    : aliases_(new tAliasCollection(16, 16)),
      fields_(new TFieldsCollection(64, 32)),
      tables_(new TSubSchemasCollection(16, 16)) {
  name_.Fill(8, ' ');
}

// Aliases and tables refer to the fields, so the fields are released last.
void TSchemaDef::Done() {
  core::DisposeObject(projects_);
  core::DisposeObject(aliases_);
  core::DisposeObject(tables_);
  core::DisposeObject(fields_);
}

TSchemaDef::~TSchemaDef() {
  try {
    Done();
  } catch (...) {
  }
}

void TSchemaDef::PutDataBaseName(std::string_view name) {
  // The name is cut to 8 characters and then upper-cased.
  name_.Assign(FoldName(name.substr(0, 8)));
}

int TSchemaDef::FindFieldName(std::string_view name) const {
  NameKey key(name);
  int index = 0;
  // The index means something only when Search answers true. The position holds until a field is
  // added, removed or renamed.
  return fields_->Search(key.bytes, index) ? index : -1;
}

tpSchemaField* TSchemaDef::FindFieldIndex(int index) const {
  if (index < 0 || index >= fields_->Count()) return nullptr;
  return fields_->Field(index);
}

// A miss passes -1 on to FindFieldIndex, whose range check turns it into null.
tpSchemaField* TSchemaDef::FindFieldAddr(std::string_view name) const {
  return FindFieldIndex(FindFieldName(name));
}

int TSchemaDef::FindSubSchemaName(std::string_view name) const {
  NameKey key(name);
  int index = 0;
  return tables_->Search(key.bytes, index) ? index : -1;
}

TSubSchema* TSchemaDef::FindSubSchemaIndex(int index) const {
  if (index < 0 || index >= tables_->Count()) return nullptr;
  return tables_->Table(index);
}

TSubSchema* TSchemaDef::FindSubSchemaAddr(std::string_view name) const {
  return FindSubSchemaIndex(FindSubSchemaName(name));
}

// Rebuilds the index from nothing. The entries copy the alias names and field pointers, so later
// changes to tables or aliases do not show until it runs again.
bool TSchemaDef::ConstrAliases() {
  core::DisposeObject(aliases_);
  aliases_ = new tAliasCollection(16, 16);
  for (int t = 0; t < tables_->Count(); ++t) {
    TSubSchema* table = tables_->Table(t);
    for (int f = 0; f < table->GetFieldsNumber(); ++f) {
      tpSubSchemaField* field = table->FindFieldIndexSub(f);
      if (field == nullptr || field->GetAliasName().empty()) continue;
      auto* entry = new AliasEntry();
      entry->name.Assign(field->GetAliasName());
      entry->field = field->SchemaField();
      // When an alias occurs twice, the first in table order and then in field order stays. The
      // list does not take a refused entry, so it is freed here.
      if (aliases_->Insert(entry) < 0) delete entry;
    }
  }
  return aliases_ != nullptr;
}

// A real field name wins over an equal alias.
tpSchemaField* TSchemaDef::FieldOrAlias(std::string_view name) const {
  if (tpSchemaField* f = FindFieldAddr(name)) return f;
  NameKey key(name);
  int index = 0;
  if (aliases_->Search(key.bytes, index)) return aliases_->Entry(index)->field;
  return nullptr;
}

TSubSchema* TSchemaDef::GetFieldMain(std::string_view name) {
  tpSchemaField* field = FieldOrAlias(name);
  if (field == nullptr) return nullptr;
  for (int t = 0; t < tables_->Count(); ++t) {
    TSubSchema* table = tables_->Table(t);
    for (int f = 0; f < table->GetFieldsNumber(); ++f) {
      tpSubSchemaField* sub = table->FindFieldIndexSub(f);
      if (sub == nullptr || (sub->GetFieldFlag() & kFieldMain) == 0) continue;
      if (sub->SchemaField() == field) return table;
      // Only the first main-flagged entry of a table is compared; a second one in the same table
      // is not looked at.
      break;
    }
  }
  return nullptr;
}

// No value means the name is unknown; an empty vector means the field exists but no use of it
// passed the test.
std::optional<std::vector<uint32_t>> TSchemaDef::GetAlFieldsWithFlag(std::string_view name,
                                                                     uint32_t mask, int mode) {
  tpSchemaField* field = FieldOrAlias(name);
  if (field == nullptr) return std::nullopt;
  std::vector<uint32_t> uses;
  for (int t = 0; t < tables_->Count(); ++t) {
    TSubSchema* table = tables_->Table(t);
    for (int f = 0; f < table->GetFieldsNumber(); ++f) {
      tpSubSchemaField* sub = table->FindFieldIndexSub(f);
      if (sub == nullptr || sub->SchemaField() != field) continue;
      const uint32_t bits = sub->GetFieldFlag() & mask;
      bool keep = false;
      // With mask 6 and flags 2 the masked bits are 2: mode 0 (all bits) refuses, mode 2 (not all)
      // keeps, mode 3 (none) refuses and other modes (at least one) keep.
      switch (mode) {
        case 0: keep = bits == mask; break;
        case 2: keep = bits != mask; break;
        case 3: keep = bits == 0; break;
        default: keep = bits != 0; break;
      }
      // The table's position goes in the low 16 bits and the entry's in the high 16: table 3,
      // entry 5 gives 0x00050003. SubFieldFromAliasData takes it apart again, so the value is good
      // only while both positions stay the same.
      if (keep) uses.push_back(static_cast<uint32_t>(t) | (static_cast<uint32_t>(f) << 16));
    }
  }
  return uses;
}

TSubSchema* TSchemaDef::SubSchemaFromAliasData(uint32_t entry) const {
  return FindSubSchemaIndex(static_cast<int>(entry & 0xFFFF));
}

tpSubSchemaField* TSchemaDef::SubFieldFromAliasData(uint32_t entry) const {
  TSubSchema* table = SubSchemaFromAliasData(entry);
  return table ? table->FindFieldIndexSub(static_cast<int>(entry >> 16)) : nullptr;
}

tpSchemaField* TSchemaDef::SchFieldFromAliasData(uint32_t entry) const {
  tpSubSchemaField* sub = SubFieldFromAliasData(entry);
  return sub ? sub->SchemaField() : nullptr;
}

bool TSchemaDef::GetCodeInfoSc(std::string_view name, uint8_t& length,
                               uint8_t& characteristic) const {
  tpSchemaField* f = FindFieldAddr(name);
  // On this answer the output variables keep what they held.
  if (f == nullptr || (f->GetFieldType() & 0x7F) != ftCode) return false;
  length = static_cast<uint8_t>(f->GetFieldSize());
  auto* spec = dynamic_cast<TpSchemaSpecField*>(f);
  characteristic = spec ? spec->GetCharacteristic() : 0;
  return true;
}

void TSchemaDef::AddProject(TProject* project) {
  if (projects_ == nullptr) projects_ = new core::tCollection(1, 1);
  projects_->Insert(project);
}

void TSchemaDef::DropProjects() {
  // AddProject tests the pointer for null to start a new list, so this depends on DisposeObject
  // clearing it.
  core::DisposeObject(projects_);
}

// Construction ---------------------------------------------------------------------------------

tpSchemaField* CreateSchemaField(TSchemaDef* def, std::string_view name, std::string_view title,
                                 uint8_t type, uint16_t size, uint8_t visual,
                                 std::string_view picture) {
  if (def == nullptr) return nullptr;
  tpSchemaField* field = nullptr;
  // The class is fixed here by the type; a later PutFieldType changes the code but not the kind of
  // object.
  switch (FromTypeToSpec(type, 0)) {
    case 1: field = new TpSchemaSpecField(def); break;
    case 2: field = new TpSchemaDiapField(def); break;
    case 3: field = new TpSchemaRealField(def); break;
    default: field = new tpSchemaField(def); break;
  }
  // The name is the sort key, so it has to be in place before Insert. The field is not listed yet,
  // so a duplicate name is noticed only by Insert.
  field->PutFieldName(name);
  field->PutFieldTitle(title);
  field->PutFieldType(type);
  field->PutFieldSize(size);
  field->PutFieldVisual(visual);
  field->PutFieldPicture(picture);
  if (def->Fields().Insert(field) < 0) {
    // The list did not take the field, so it is released here before raising; after a successful
    // insert it belongs to the schema.
    core::DisposeObject(field);
    RaiseLogged("Ошибка создания поля схемы " + std::string(name));
  }
  return field;
}

tpSubSchemaField* CreateSubSchemaField(TSubSchema* table, tpSchemaField* field, uint32_t flags,
                                       std::string_view alias_name, std::string_view alias_title) {
  // A missing table raises here, whereas the other two Create functions answer null for a missing
  // schema.
  if (table == nullptr) RaiseLogged("Ошибка создания поля подсхемы: некорректная подсхема");
  auto* sub = new tpSubSchemaField();
  sub->SetSchemaField(field);
  sub->PutFieldFlag(flags);
  sub->PutAliasName(alias_name);
  sub->PutAliasTitle(alias_title);
  table->AddField(sub);
  return sub;
}

TSubSchema* CreateSubSchema(TSchemaDef* def, std::string_view name, std::string_view title,
                            std::string_view directory) {
  if (def == nullptr) return nullptr;
  auto* table = new TSubSchema(def);
  table->PutSubSchemaName(name);
  table->PutSubSchemaTitle(title);
  table->PutSubSchemaPath(directory);
  table->PutSubSchemaKind(0);
  table->PutSubSchemaAccessLevel(0);
  // As with fields, the name is set beforehand as the sort key, and a refused table is released
  // before raising.
  if (def->Tables().Insert(table) < 0) {
    core::DisposeObject(table);
    RaiseLogged("Ошибка создания подсхемы " + std::string(name));
  }
  return table;
}

// Enters the field, table and table entry classes in the stream registry; TSchemaDef, TProject and
// the collections are not among them.
void InitSchemaTypes() {
  core::RegisterTypes({tpSchemaField::StaticClass(), TpSchemaDiapField::StaticClass(),
                       TpSchemaRealField::StaticClass(), TSubSchema::StaticClass(),
                       tpSubSchemaField::StaticClass(), TpSchemaSpecField::StaticClass()});
}

}  // namespace dblayer
