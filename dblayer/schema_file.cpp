// The description file: the stored forms of the description's objects, the version tag, the
// reader and the writer. The layout is drawn in schema_file_format.h.
#include "dblayer/schema_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/owned.h"
#include "core/stream_cache.h"
#include "dblayer/schema_file_format.h"
#include "dblayer/settings.h"
#include "platform/env.h"

namespace dblayer {

namespace fmt = zst_format;

namespace {

// Message for a file that cannot be taken as a description: no known version tag fits, an item has
// the wrong class, or a schema field or table is absent from its collection.
constexpr const char* kBadFormat =
    "Файл схемы данных имеет ошибочный или устаревший формат.\rЗагрузка описания схемы базы "
    "данных невозможна";

using core::RaiseLogged;

// Writes the whole array whatever the length byte says, so a FixedName<8> takes 9 bytes on disk
// even when empty and the characters past the length survive a round trip.
template <int N>
void WriteFixed(core::tStream& s, const FixedName<N>& name) {
  s.WriteRaw(name.bytes, N + 1);
}

template <int N>
void ReadFixed(core::tStream& s, FixedName<N>& name) {
  s.ReadRaw(name.bytes, N + 1);
  name.Clamp();
}

// An absent or empty text reads back absent.
std::optional<std::string> ReadOptionalStr(core::tStream& s) {
  std::string text;
  s.ReadShortStr(text);
  // The writer stores a bound never set as an empty string, so the two cannot be told apart here;
  // both become nullopt.
  if (text.empty()) return std::nullopt;
  return text;
}

void ReadShort(core::tStream& s, core::ShortStr& target) {
  std::string text;
  s.ReadShortStr(text);
  target.Assign(text);
}

// An item of the wrong class where a description object was expected: the file is damaged.
template <class T>
T* GetTyped(core::tStream& stream) {
  core::tSObject* object = stream.Get();
  if (object == nullptr) return nullptr;
  // The cast accepts derived classes, so asking for tpSchemaField also takes a special, range or
  // real range field. A null item passes through, and the caller decides whether it may be absent.
  if (T* typed = dynamic_cast<T*>(object)) return typed;
  // The stream has handed the object over and RaiseLogged does not return, so it must be freed
  // first.
  core::DisposeObject(object);
  RaiseLogged(kBadFormat);
}

// The number comes from the virtual StoreID and the record from the virtual Store, so they agree
// for derived fields too. An absent item is the number 0 with no record after it.
void PutObjectItem(core::tStream& stream, core::tSObject* object) {
  if (object == nullptr) {
    stream.WriteI16(0);
    return;
  }
  stream.WriteI16(object->StoreID());
  object->Store(stream);
}

// Finds the field by address, not by name, and gives its position in the collection as it stands
// now. The fields must therefore be written in this same order. A field not found is stored as -1,
// which loading turns into a null pointer.
int IndexOfField(const TSchemaDef* def, const tpSchemaField* field) {
  if (def == nullptr || field == nullptr) return -1;
  for (int i = 0; i < def->Fields().Count(); ++i)
    if (def->Fields().At(i) == field) return i;
  return -1;
}

// A collection read from a file is not trusted to be in our order.
void ResortIfNeeded(core::tSortedCollection& list) {
  const int n = list.Count();
  bool sorted = true;
  // The test is strict, so two equal neighbours also count as unsorted. The stable sort then
  // leaves such duplicates in their file order.
  for (int i = 1; i < n && sorted; ++i)
    sorted = list.Compare(list.KeyOf(list.At(i - 1)), list.KeyOf(list.At(i))) < 0;
  if (sorted) return;
  std::vector<void*> items;
  // All pointers are copied out before any slot is overwritten; writing straight into the list
  // would lose items not yet moved.
  for (int i = 0; i < n; ++i) items.push_back(list.At(i));
  std::stable_sort(items.begin(), items.end(), [&](void* a, void* b) {
    return list.Compare(list.KeyOf(a), list.KeyOf(b)) < 0;
  });
  for (int i = 0; i < n; ++i) list.AtPut(i, items[static_cast<size_t>(i)]);
}

// The bits pushed out on the right come back on the left, and the cast drops what lies above the
// low byte: 0x81 by 1 gives 0x40 | 0x4080, cut to 0xC0. Amounts are taken modulo 8.
uint8_t RotateRight(uint8_t b, int n) {
  n &= 7;
  return n == 0 ? b : static_cast<uint8_t>((b >> n) | (b << (8 - n)));
}
// The inverse of RotateRight for the same amount: 0xC0 by 1 gives 0x180 | 0x01, cut to 0x81.
uint8_t RotateLeft(uint8_t b, int n) {
  n &= 7;
  return n == 0 ? b : static_cast<uint8_t>((b << n) | (b >> (8 - n)));
}

// Works in place on a length byte and up to 8 characters; the length byte and the characters past
// it are not changed. The amounts are taken from the end: with length 3, characters 1, 2 and 3 use
// a[2], a[1] and a[0]. Decoding therefore needs the same length as encoding.
void ScrambleKey(uint8_t* key, bool encode) {
  const KeyRotations& a = GetKeyRotations();
  const int n = key[0] <= 8 ? key[0] : 8;
  for (int j = 1; j <= n; ++j) {
    const int amount = a[static_cast<size_t>(n - j)];  // a(n - j + 1), 1-based
    key[j] = encode ? RotateRight(key[j], amount) : RotateLeft(key[j], amount);
  }
}

bool TagAt(core::tStream& stream, int32_t position, const uint8_t* tag) {
  // Several tags are tried in turn from one position, so each try must seek back to it first.
  stream.Seek(position);
  // A stream too short for a tag counts as no match, so it ends in the bad-format message and not
  // in a failed read.
  if (int64_t{stream.GetSize()} - position < fmt::kTagSize) return false;
  return stream.CheckConfigID(tag, fmt::kTagSize);
}

bool Remains(core::tStream& stream, int32_t more_than) {
  const int64_t left = int64_t{stream.GetSize()} - stream.GetPos();
  // Strictly more: a mark with nothing after it does not count as a section. The measure runs to
  // the end of the stream, not to the end of the description.
  return left > more_than;
}

// The bytes are consumed even when they differ, so the caller must stop reading after a mismatch.
// Remains has to be asked first.
bool MarkFollows(core::tStream& stream, std::string_view mark) {
  std::string bytes(mark.size(), '\0');
  stream.ReadRaw(bytes.data(), bytes.size());
  return bytes == mark;
}

std::string DirectoryOf(std::string_view file_name) {
  std::string full;
  if (platform::GetEnv().FullPath(core::OsFileName(file_name), &full) != 0)
    full = std::string(file_name);
  else
    full = core::SystemFileName(full);
  // The separator is kept: "C:\DB\BANK.ZST" gives "C:\DB\". A name without a separator gives an
  // empty directory.
  size_t cut = full.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
}

}  // namespace

void CodeKey(uint8_t* key) {
  ScrambleKey(key, true);
}
void DeCodeKey(uint8_t* key) {
  ScrambleKey(key, false);
}

// Schema fields --------------------------------------------------------------------------------

void tpSchemaField::Store(core::tStream& s) {
  WriteFixed(s, name_);
  s.WriteStr(title_.view());
  s.WriteU8(type_);
  s.WriteU8(visual_);
  s.WriteU16(size_);
  s.WriteStr(picture_.view());
  // The usage list: one byte per use, holding the table's index. A field used once in table 0 and
  // twice in table 2 gives the bytes 0, 2, 2. From kUsageTableLimit tables on, the list is written
  // empty.
  std::string uses;
  if (owner_ != nullptr && owner_->GetSubSchemasNumber() < fmt::kUsageTableLimit) {
    for (int t = 0; t < owner_->GetSubSchemasNumber(); ++t) {
      TSubSchema* table = owner_->FindSubSchemaIndex(t);
      // The table's field count is taken as a byte, as the file's readers have always done.
      const int count = static_cast<uint8_t>(table->GetFieldsNumber());
      for (int f = 0; f < count; ++f)
        if (table->GetSchFieldFN(f) == this) uses += static_cast<char>(t);
    }
  }
  // A short string has a one-byte length, so uses past the 255th are dropped.
  s.WriteStr(std::string_view(uses).substr(0, 255));
}

void tpSchemaField::Load(core::tStream& s) {
  ReadFixed(s, name_);
  ReadShort(s, title_);
  type_ = s.ReadU8();
  visual_ = s.ReadU8();
  size_ = s.ReadU16();
  ReadShort(s, picture_);
  // Read only to move past it: the tables hold the same facts, and the next Store builds the list
  // anew.
  std::string uses;
  s.ReadShortStr(uses);
}

// Each derived class writes the base record first and its own bytes last, and Load must mirror
// that order. A real range field is thus the common part, the low text, the high text and the
// decimals.
void TpSchemaSpecField::Store(core::tStream& s) {
  tpSchemaField::Store(s);
  s.WriteU8(characteristic_);
}
void TpSchemaSpecField::Load(core::tStream& s) {
  tpSchemaField::Load(s);
  characteristic_ = s.ReadU8();
}

void TpSchemaDiapField::Store(core::tStream& s) {
  tpSchemaField::Store(s);
  s.WriteStr(low_ ? std::string_view(*low_) : std::string_view());
  s.WriteStr(high_ ? std::string_view(*high_) : std::string_view());
}
void TpSchemaDiapField::Load(core::tStream& s) {
  tpSchemaField::Load(s);
  // Set directly and not through PutFieldLow and PutFieldHigh, so the texts stay as the file has
  // them, without the replacement of empty-marker values.
  low_ = ReadOptionalStr(s);
  high_ = ReadOptionalStr(s);
}

void TpSchemaRealField::Store(core::tStream& s) {
  TpSchemaDiapField::Store(s);
  s.WriteU8(decimals_);
}
void TpSchemaRealField::Load(core::tStream& s) {
  TpSchemaDiapField::Load(s);
  decimals_ = s.ReadU8();
}

// Table fields ---------------------------------------------------------------------------------

void tpSubSchemaField::Store(core::tStream& s) {
  s.WriteU32(flag_);
  s.WriteU8(access_);
  // Tells the reader whether an alias record follows; Load takes every non-zero value as yes.
  s.WriteU32(alias_ ? fmt::kAliasMarker : 0);
  if (alias_) {
    WriteFixed(s, alias_->name);
    s.WriteStr(alias_->title.view());
  }
  // The index is counted in the collection of the field's own owner; without a field or an owner
  // it is -1.
  s.WriteI16(static_cast<int16_t>(IndexOfField(field_ ? field_->Owner() : nullptr, field_)));
  // The length byte of an empty string, which Load reads as the reserved text.
  s.WriteU8(0);
}

void tpSubSchemaField::Load(core::tStream& s) {
  flag_ = s.ReadU32();
  access_ = s.ReadU8();
  if (s.ReadU32() != 0) {
    alias_ = std::make_unique<AliasRecord>();
    ReadFixed(s, alias_->name);
    ReadShort(s, alias_->title);
  }
  // Only the number is known here. TSchemaDef::Load turns it into a pointer once it can reach the
  // fields.
  stored_index_ = s.ReadI16();
  std::string reserved;
  s.ReadShortStr(reserved);
}

// Tables ---------------------------------------------------------------------------------------

void TSubFieldsCollection::PutItem(core::tStream& stream, void* item) {
  PutObjectItem(stream, static_cast<tpSubSchemaField*>(item));
}
void* TSubFieldsCollection::GetItem(core::tStream& stream) {
  // A null item is let through, unlike in the field and table collections: these items are kept in
  // table order and need no name, and TSchemaDef::Load skips nulls.
  return GetTyped<tpSubSchemaField>(stream);
}

void TSubSchema::Store(core::tStream& s) {
  WriteFixed(s, name_);
  s.WriteStr(directory_.view());
  s.WriteStr(title_.view());
  s.WriteU8(kind_);
  s.WriteU32(max_data_);
  s.WriteU8(further_);
  s.WriteU8(flags_);
  s.WriteU16(open_mode_);
  fields_->Store(s);
  // Computed afresh from the levels, so a value given to PutStoredFlags does not reach the file.
  // Load relies on these bits to know which of the following bytes exist.
  stored_flags_ = static_cast<uint8_t>((access_ != 0 ? fmt::kTableHasAccess : 0) |
                                       (protection_ != 0 ? fmt::kTableHasProtection : 0));
  s.WriteU8(stored_flags_);
  if (access_ != 0) s.WriteU8(access_);
  if (protection_ != 0) {
    s.WriteU8(protection_);
    // A copy is encoded, so the key in memory stays plain and a second Store gives the same bytes.
    FixedName<8> key = key_;
    CodeKey(key.bytes);
    WriteFixed(s, key);
  }
}

void TSubSchema::Load(core::tStream& s) {
  ReadFixed(s, name_);
  ReadShort(s, directory_);
  ReadShort(s, title_);
  kind_ = s.ReadU8();
  max_data_ = s.ReadU32();
  further_ = s.ReadU8();
  flags_ = s.ReadU8();
  open_mode_ = s.ReadU16();
  fields_->Load(s);
  stored_flags_ = s.ReadU8();
  // Without its bit a level is not in the file, and the member keeps the value it had before
  // loading.
  if (stored_flags_ & fmt::kTableHasAccess) access_ = s.ReadU8();
  if (stored_flags_ & fmt::kTableHasProtection) {
    protection_ = s.ReadU8();
    ReadFixed(s, key_);
    DeCodeKey(key_.bytes);
  }
}

// Collections ----------------------------------------------------------------------------------

void TFieldsCollection::PutItem(core::tStream& stream, void* item) {
  PutObjectItem(stream, static_cast<tpSchemaField*>(item));
}
void* TFieldsCollection::GetItem(core::tStream& stream) {
  tpSchemaField* field = GetTyped<tpSchemaField>(stream);
  // An absent item has no name to sort by: the file is damaged.
  if (field == nullptr) RaiseLogged(kBadFormat);
  return field;
}

void TSubSchemasCollection::PutItem(core::tStream& stream, void* item) {
  PutObjectItem(stream, static_cast<TSubSchema*>(item));
}
void* TSubSchemasCollection::GetItem(core::tStream& stream) {
  TSubSchema* table = GetTyped<TSubSchema>(stream);
  if (table == nullptr) RaiseLogged(kBadFormat);
  return table;
}

void tAliasCollection::PutItem(core::tStream& stream, void* item) {
  auto* entry = static_cast<AliasEntry*>(item);
  WriteFixed(stream, entry->name);
  // Counted in the fields of `owner`, which TSchemaDef::Store sets just before; with a null owner
  // every index would be -1.
  stream.WriteI16(static_cast<int16_t>(IndexOfField(owner, entry->field)));
}
void* tAliasCollection::GetItem(core::tStream& stream) {
  // Held by a unique_ptr so that a failed read frees the entry; it is released only once complete.
  auto entry = std::make_unique<AliasEntry>();
  ReadFixed(stream, entry->name);
  entry->stored_index = stream.ReadI16();
  return entry.release();
}

// The description ------------------------------------------------------------------------------

void TSchemaDef::Store(core::tStream& s) {
  WriteFixed(s, name_);
  s.WriteStr(title_.view());
  s.WriteStr(path_.view());
  // The aliases come before the fields in the file, so they can refer to them only by index.
  aliases_->owner = this;
  aliases_->Store(s);
  fields_->Store(s);
  tables_->Store(s);
  s.WriteU16(further_);
  stored_flags_ = static_cast<uint8_t>((key_.bytes[0] != 0 ? fmt::kDefHasKey : 0) |
                                       (extension_ != 0 ? fmt::kDefHasExtension : 0));
  s.WriteU8(stored_flags_);
  if (stored_flags_ & fmt::kDefHasKey) {
    FixedName<8> key = key_;
    CodeKey(key.bytes);
    WriteFixed(s, key);
  }
  if (stored_flags_ & fmt::kDefHasExtension) s.WriteU32(extension_);
  if (projects_ != nullptr) StoreProjects(s);
}

void TSchemaDef::StoreProjects(core::tStream& s) {
  s.WriteRaw(fmt::kProjectsMark.data(), fmt::kProjectsMark.size());
  const int n = projects_->Count();
  // The names in project order, though the collection is a sorted one.
  s.WriteI16(static_cast<int16_t>(n));
  // LoadProjects reads this block with tStringCollection::Load, so it must keep that layout. It is
  // written by hand because the table lists and property records below are matched to the projects
  // by position, and a sorting collection would break the match.
  s.WriteI16(static_cast<int16_t>(n));
  s.WriteI16(1);
  for (int i = 0; i < n; ++i) s.WriteStr(static_cast<TProject*>(projects_->At(i))->Name());
  s.WriteU8(0);
  bool any_properties = false;
  for (int i = 0; i < n; ++i) {
    auto* project = static_cast<TProject*>(projects_->At(i));
    core::Owned<core::tStringCollection> names(new core::tStringCollection(5, 5));
    for (TSubSchema* table : project->Tables()) {
      core::PString name = core::NewShortStr(table->GetSubSchemaName());
      // A negative result means the name was not taken in, so it still belongs to this code and
      // must be freed.
      if (names->Insert(const_cast<uint8_t*>(name)) < 0) core::DisposeShortStr(name);
    }
    names->Store(s);
    any_properties = any_properties || !project->Properties().empty();
  }
  // With no properties at all the second section is left out. If even one project has some, every
  // project writes a block, empty or not, since the reader expects one per project.
  if (!any_properties) return;
  s.WriteRaw(fmt::kSubPropMark.data(), fmt::kSubPropMark.size());
  for (int i = 0; i < n; ++i) {
    auto* project = static_cast<TProject*>(projects_->At(i));
    core::Owned<core::tRCollection> records(new core::tRCollection(5, fmt::kPropRecordSize, 5));
    for (const ProjectProperty& p : project->Properties()) {
      // An 11-byte layout is filled: bytes 0 to 8 the raw table name with its length byte, 9 the
      // flags, 10 the access level. Zeroing leaves an empty name when the table is null.
      auto* record = static_cast<uint8_t*>(std::calloc(fmt::kPropRecordSize, 1));
      if (record == nullptr) throw std::bad_alloc();
      if (p.table != nullptr) std::memcpy(record, p.table->RawName().bytes, 9);
      record[9] = p.flags;
      record[10] = p.access;
      records->Insert(record);
    }
    records->Store(s);
  }
}

void TSchemaDef::Load(core::tStream& s) {
  ReadFixed(s, name_);
  // ReadFixed has already limited the length to 8, so the loop stays inside the array; the bytes
  // past the length are not folded.
  for (int i = 1; i <= name_.bytes[0]; ++i) name_.bytes[i] = core::UpCase(name_.bytes[i]);
  ReadShort(s, title_);
  ReadShort(s, path_);
  aliases_->Load(s);
  fields_->Load(s);
  tables_->Load(s);
  const int field_count = fields_->Count();
  for (int i = 0; i < field_count; ++i) fields_->Field(i)->SetOwner(this);
  for (int t = 0; t < tables_->Count(); ++t) {
    TSubSchema* table = tables_->Table(t);
    table->SetOwner(this);
    for (int f = 0; f < table->GetFieldsNumber(); ++f) {
      tpSubSchemaField* sub = table->FindFieldIndexSub(f);
      if (sub == nullptr) continue;
      const int index = sub->StoredIndex();
      // The index comes from the file, so it is checked before use; -1 or a number past the last
      // field leaves the table field without a schema field.
      sub->SetSchemaField(index >= 0 && index < field_count ? fields_->Field(index) : nullptr);
    }
  }
  for (int i = 0; i < aliases_->Count(); ++i) {
    AliasEntry* entry = aliases_->Entry(i);
    const int index = entry->stored_index;
    entry->field = index >= 0 && index < field_count ? fields_->Field(index) : nullptr;
  }
  // Resolved by file order above; the lookups need our order.
  ResortIfNeeded(*fields_);
  // Must come before LoadProjects, which looks tables up by name.
  ResortIfNeeded(*tables_);
  ResortIfNeeded(*aliases_);
  further_ = s.ReadU16();
  stored_flags_ = s.ReadU8();
  if (stored_flags_ & fmt::kDefHasKey) {
    ReadFixed(s, key_);
    DeCodeKey(key_.bytes);
  }
  if (stored_flags_ & fmt::kDefHasExtension) extension_ = s.ReadU32();
  LoadProjects(s);
}

void TSchemaDef::LoadProjects(core::tStream& s) {
  // The project section is optional: a description without projects simply ends before it.
  if (!Remains(s, static_cast<int32_t>(fmt::kProjectsMark.size()))) return;
  if (!MarkFollows(s, fmt::kProjectsMark)) return;
  core::Owned<core::tStringCollection> names(new core::tStringCollection());
  names->Load(s);
  DropProjects();
  // A plain collection, which keeps the file's order; the blocks read below belong to projects by
  // position.
  projects_ = new core::tCollection(names->Count(), 1);
  for (int i = 0; i < names->Count(); ++i) {
    auto name = core::ShortStrView(static_cast<core::PString>(names->At(i)));
    projects_->Insert(new TProject(name));
  }
  for (int i = 0; i < projects_->Count(); ++i) {
    auto* project = static_cast<TProject*>(projects_->At(i));
    core::Owned<core::tStringCollection> tables(new core::tStringCollection());
    tables->Load(s);
    for (int k = 0; k < tables->Count(); ++k) {
      TSubSchema* table =
          FindSubSchemaAddr(core::ShortStrView(static_cast<core::PString>(tables->At(k))));
      auto& list = project->Tables();
      // A table name the description does not know is passed over, and a repeated one is added
      // once.
      if (table != nullptr && std::find(list.begin(), list.end(), table) == list.end())
        list.push_back(table);
    }
  }
  if (!Remains(s, static_cast<int32_t>(fmt::kSubPropMark.size()))) return;
  if (!MarkFollows(s, fmt::kSubPropMark)) return;
  for (int i = 0; i < projects_->Count(); ++i) {
    auto* project = static_cast<TProject*>(projects_->At(i));
    core::Owned<core::tRCollection> records(new core::tRCollection());
    records->Load(s);
    // The block has been read in full by now, so skipping it leaves the stream at the next
    // project's block.
    if (records->RecordSize() != fmt::kPropRecordSize) continue;
    for (int k = 0; k < records->Count(); ++k) {
      auto* record = static_cast<const uint8_t*>(records->At(k));
      if (record == nullptr) break;
      FixedName<8> name;
      std::memcpy(name.bytes, record, 9);
      name.Clamp();
      TSubSchema* table = FindSubSchemaAddr(name.view());
      // The first record whose table is not found ends this project's properties; those before it
      // stay.
      if (table == nullptr) break;
      project->Properties().push_back({table, record[9], record[10]});
    }
  }
}

// Files ----------------------------------------------------------------------------------------

std::string_view SchemaVersionFor(const TSchemaDef& def) {
  if (def.GetExtension() != 0) return "2.0";
  for (int t = 0; t < def.GetSubSchemasNumber(); ++t)
    if (def.FindSubSchemaIndex(t)->GetProtectLevel() != 0) return "1.9";
  return def.GetSubSchemasNumber() <= 255 ? "1.7" : "1.8";
}

// The tag only decides whether the stream is accepted. One Load serves all four versions, because
// the optional parts are announced by flags and marks in the data itself.
core::Owned<TSchemaDef> SchemaDefFromStream(core::tStream& stream) {
  static const uint8_t* const kTags[] = {fmt::kTag17, fmt::kTag18, fmt::kTag19, fmt::kTag20};
  const int32_t start = stream.GetPos();
  for (const uint8_t* tag : kTags) {
    if (!TagAt(stream, start, tag)) continue;
    core::Owned<TSchemaDef> def(new TSchemaDef());
    def->Load(stream);
    return def;
  }
  RaiseLogged(kBadFormat);
}

core::Owned<TSchemaDef> SchemaDefLoad(std::string_view file_name, core::tStream& stream) {
  bool exists = false;
  if (!core::SFileExists(file_name, exists) || !exists)
    RaiseLogged("Не найден файл " + std::string(file_name));
  core::Owned<TSchemaDef> def = SchemaDefFromStream(stream);
  // The directory stored in the file is replaced by the one it was opened from, so a description
  // copied elsewhere points to its new place.
  def->PutDataBasePath(DirectoryOf(file_name));
  return def;
}

core::Owned<TSchemaDef> SchemaDefRead(std::string_view file_name) {
  bool exists = false;
  if (!core::SFileExists(file_name, exists) || !exists)
    RaiseLogged("Не найден файл " + std::string(file_name));
  core::tStream* stream = nullptr;
  try {
    stream = new core::tDosStream(file_name, core::kShareDenyNone);
  } catch (const core::EStreamException& e) {
    // The sign of the code does not matter. These four give a message that the file may be busy;
    // every other error goes on to the caller unchanged.
    const int code = std::abs(e.Code());
    if (code == 5 || code == 32 || code == 33 || code == 59)
      RaiseLogged(core::Format(
          "Невозможно получить доступ к файлу \"%s\", возможно идут регламентные работы.",
          std::string(file_name).c_str()));
    throw;
  }
  core::Owned<core::tStream> holder(stream);
  core::tStream* paged = stream;
  core::BuildStream(paged, 1, 4096);
  // The paged stream owns the file stream now.
  (void)holder.release();
  // The order matters: resetting the holder before releasing it would free the file stream while
  // the paged one still uses it.
  holder.reset(paged);
  return SchemaDefLoad(file_name, *holder);
}

void SchemaDefToStream(TSchemaDef& def, core::tStream* stream) {
  if (stream == nullptr) RaiseLogged("Ошибка сохранения в поток схемы данных: некорректный поток");
  std::string_view version = SchemaVersionFor(def);
  // The tag goes in front of the body, and SchemaDefFromStream accepts only these four.
  const uint8_t* tag = version == "2.0"   ? fmt::kTag20
                       : version == "1.9" ? fmt::kTag19
                       : version == "1.8" ? fmt::kTag18
                                          : fmt::kTag17;
  stream->SetConfigID(tag, fmt::kTagSize);
  def.Store(*stream);
}

void SchemaDefStore(std::string_view file_name, TSchemaDef& def, core::tStream* stream) {
  std::string base(file_name);
  // The colon counts as a separator too, so both "D:\DB\BANK.ZST" and "D:BANK.ZST" give the name
  // BANK. Only the last extension is cut off.
  size_t cut = base.find_last_of("/\\:");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  def.PutDataBaseName(base);
  SchemaDefToStream(def, stream);
}

void SchemaDefWrite(std::string_view file_name, TSchemaDef& def, bool name_from_file) {
  // Created here first, so that a new file gets the description's permissions: it carries keys.
  platform::OpenMode mode;
  mode.read = true;
  mode.write = true;
  // Opens an existing file or creates a missing one; the stream below then opens it again in
  // create mode.
  mode.creation = platform::Creation::kOpenAlways;
  mode.permissions = 0640;
  platform::FileHandle handle = platform::kInvalidHandle;
  // A failure is not raised here; the stream's own open follows in either case.
  if (platform::GetEnv().OpenFile(core::OsFileName(file_name), mode, &handle) == 0)
    platform::GetEnv().CloseFile(handle);
  core::Owned<core::tStream> stream(new core::tDosStream(file_name, core::kStreamCreateMode));
  core::tStream* paged = stream.get();
  core::BuildStream(paged, 1, 4096);
  // The paged stream owns the file stream now.
  (void)stream.release();
  stream.reset(paged);
  // With the flag set, the description in memory is renamed after the file as well; without it,
  // its name is written as it stands.
  if (name_from_file)
    SchemaDefStore(file_name, def, stream.get());
  else
    SchemaDefToStream(def, stream.get());
  stream->Flush();
  core::DisposeObject(stream);
}

}  // namespace dblayer
