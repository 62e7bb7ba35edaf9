// Records bound to a table of an open database.
#include "dblayer/bound_record.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/stream_registry.h"
#include "dblayer/db_services.h"
#include "dblayer/field_types.h"

namespace dblayer {

// Lays out a record after a table's description and moves field values between callers and memory.
// Build turns the description into one entry per field; the value accessors take a 1-based field
// number, look up its entry and reach the value through Place, either in the area set for the
// table or in the record's own loose_. Without a table area, stored fields read as zeros and
// writes to them are dropped. Store writes the entries with their names; Load reads them, runs
// Build on the current description and puts back just the display settings and the format.
VT_DEFINE_CLASS(tSRecord, tIARecord, kIdSRecord)

namespace {

using core::RaiseLogged;

// A length byte and `capacity` characters, zero-filled.
void WriteFixed(core::tStream& s, std::string_view text, size_t capacity) {
  std::vector<uint8_t> bytes(capacity + 1, 0);
  // Longer text is cut: 12 characters with a capacity of 10 give a length byte of 10 and the first
  // 10 characters, 11 bytes in all. The capacity must stay within 255 for the length to fit its
  // byte.
  const size_t n = std::min(text.size(), capacity);
  bytes[0] = static_cast<uint8_t>(n);
  std::memcpy(bytes.data() + 1, text.data(), n);
  s.WriteRaw(bytes.data(), bytes.size());
}

std::string ReadFixed(core::tStream& s, size_t capacity) {
  std::vector<uint8_t> bytes(capacity + 1, 0);
  s.ReadRaw(bytes.data(), bytes.size());
  // A stored length above the capacity is brought down to it, so the string cannot reach past the
  // bytes just read.
  const size_t n = std::min<size_t>(bytes[0], capacity);
  return std::string(reinterpret_cast<const char*>(bytes.data() + 1), n);
}

bool Sized(uint8_t type) {
  // The top bit is masked off, so a type code counts the same with or without it.
  const uint8_t code = type & 0x7F;
  return code == ftAsciz || code == ftMemo || code == ftString || code == ftCode ||
         code == ftBinary;
}

}  // namespace

tSRecord::tSRecord(TSubSchema* table) {
  Build(table);
}

void tSRecord::Build(TSubSchema* table) {
  if (table == nullptr) RaiseLogged("Ошибка инициализации инт. записи: некорректная подсхема");
  const int count = table->GetFieldsNumber();
  // Both checks come before any member changes, so a refused table leaves a record that is being
  // loaded with its former layout.
  if (count > 255)
    RaiseLogged(core::Format(
        "Ошибка инициализации инт. записи: в подсхеме \"%s\" %d полей, допустимо не более 255",
        std::string(table->GetSubSchemaName()).c_str(), count));
  table_ = table;
  entries_.clear();
  // Stored fields lie packed in the table's area in field order, as the engine's record holds
  // them; a field that is not stored has its place in the record's own area instead.
  uint32_t offset = 0, loose = 0;
  for (int i = 0; i < count; ++i) {
    tpSubSchemaField* sub = table->FindFieldIndexSub(i);
    // A field the description cannot supply still gets an entry, of type 0 and width 0, so that
    // field n keeps matching description index n - 1.
    tpSchemaField* f = sub ? sub->SchemaField() : nullptr;
    FieldEntry e;
    if (f != nullptr) {
      e.type = f->GetFieldType();
      e.width = f->GetFieldLength();
      e.viz = f->GetFieldVisual();
      const auto* spec = dynamic_cast<const TpSchemaSpecField*>(f);
      const uint8_t characteristic = spec ? spec->GetCharacteristic() : 0;
      const uint8_t code = e.type & 0x7F;
      const uint8_t length = code == ftCode ? static_cast<uint8_t>(f->GetFieldSize()) : 0;
      // The length goes into the low byte and the characteristic into the high one: 4 and 3 give
      // 0x0304.
      e.info = static_cast<uint16_t>(length | (characteristic << 8));
      // A code takes length groups of characteristic places with one place between neighbours: 4
      // groups of 3 need 4 * 3 + 4 - 1 = 15.
      e.display_width = code == ftCode
                            ? static_cast<uint8_t>(length * characteristic + length - 1)
                            : static_cast<uint8_t>(f->GetFieldSize());
    }
    e.specific = sub ? sub->GetFieldFlag() : 0;
    // The reference picks the running total that gives the field its offset and then grows by its
    // width. Widths 4, 2 (not stored) and 8 get offsets 0, 0 and 4, and loose ends at 2.
    uint32_t& at = (e.specific & kSpecNotStored) ? loose : offset;
    e.offset = static_cast<uint16_t>(at);
    at += e.width;
    entries_.push_back(e);
  }
  // Rebuilding zeroes these values and may move their memory, so an address from Place must not be
  // kept across a Build.
  loose_.assign(loose, 0);
}

uint8_t* tSRecord::Place(int n) {
  // Entry uses at(), so a field number of 0 or past the last throws std::out_of_range before an
  // address is formed.
  const FieldEntry& e = Entry(n);
  if (e.specific & kSpecNotStored) return loose_.data() + e.offset;
  return data_ ? data_ + e.offset : nullptr;
}

void tSRecord::IntSetSpecific(int n, uint32_t specific) {
  // Whether a field is stored is the description's: the table's area is laid out by it.
  FieldEntry& e = Entry(n);
  // The offset was counted in one of the two areas; if a caller could flip this bit, Place would
  // apply it to the other area.
  e.specific = (specific & ~kSpecNotStored) | (e.specific & kSpecNotStored);
}

tpSubSchemaField* tSRecord::GetPSubF(int n) const {
  // Unlike Entry, a number out of range gives null here, so the name and picture getters answer an
  // empty string instead of throwing.
  if (table_ == nullptr || n < 1 || n > static_cast<int>(entries_.size())) return nullptr;
  return table_->FindFieldIndexSub(n - 1);
}

tpSchemaField* tSRecord::GetPSF(int n) const {
  tpSubSchemaField* sub = GetPSubF(n);
  return sub ? sub->SchemaField() : nullptr;
}

std::string tSRecord::DataName() {
  return table_ ? std::string(table_->GetSubSchemaTitle()) : std::string();
}
std::string tSRecord::DataFName() {
  return table_ ? std::string(table_->GetSubSchemaName()) : std::string();
}

tIARecord* tSRecord::CopyIRec() {
  // The copy is built from the description alone: changed display settings and the values in
  // loose_ do not go with it. Without a table, Build raises.
  return new tSRecord(table_);
}

int tSRecord::GetMainNumber() {
  return table_ ? table_->GetMainNumber() : 0;
}
int tSRecord::GetUniqueNumber() {
  return table_ ? table_->GetUniqueNumber() : 0;
}
int tSRecord::GetKeyNumber() {
  return table_ ? table_->GetKeyNumber() : 0;
}
int tSRecord::GetDataNumber() {
  return table_ ? table_->GetDataNumber() : 0;
}
int tSRecord::GetRefNumber() {
  return table_ ? table_->GetRefNumber() : 0;
}

void tSRecord::GetData(void* buffer) {
  const uint32_t length = RecordLen();
  if (data_ != nullptr)
    std::memcpy(buffer, data_, length);
  else
    std::memset(buffer, 0, length);
}

void tSRecord::SetToData(const void* buffer) {
  if (data_ != nullptr) std::memcpy(data_, buffer, RecordLen());
}

uint32_t tSRecord::IntFieldLen(int n) {
  const FieldEntry& e = Entry(n);
  return Sized(e.type) ? e.width : FixedTypeWidth(e.type);
}

uint8_t* tSRecord::IntGetFieldAddr(int n) {
  return Place(n);
}

void tSRecord::IntGetField(int n, void* value) {
  const FieldEntry& e = Entry(n);
  auto* out = static_cast<uint8_t*>(value);
  const uint8_t* at = Place(n);
  // With no area to read from, the caller still gets a defined value of the field's full width.
  if (at == nullptr) {
    std::memset(out, 0, e.width);
    return;
  }
  std::memcpy(out, at, e.width);
  const uint8_t code = e.type & 0x7F;
  // The terminator is forced in the caller's copy, so text that fills the whole width loses its
  // last character there while the area keeps it.
  if ((code == ftAsciz || code == ftMemo || code == ftBinary) && e.width > 0) out[e.width - 1] = 0;
}

void tSRecord::IntSetField(int n, const void* value) {
  const FieldEntry& e = Entry(n);
  uint8_t* area = Place(n);
  if (area == nullptr || e.width == 0) return;
  const auto* in = static_cast<const uint8_t*>(value);
  const uint8_t code = e.type & 0x7F;
  uint32_t written = e.width;
  if (code == ftAsciz || code == ftMemo) {
    written = 0;
    while (written < e.width) {
      area[written] = in[written];
      // Copying ends after the zero, so the source may be shorter than the field; bytes of the
      // area behind the zero keep their old content.
      if (in[written++] == 0) break;
    }
  } else {
    std::memcpy(area, in, e.width);
  }
  // Ends the value inside the field: "abcd" into a width of 3 copies three bytes and then stores
  // "ab". For "abc" in a width of 10, written is 4 and the zero is already there.
  if ((code == ftAsciz || code == ftMemo || code == ftBinary) && written > 0) area[written - 1] = 0;
}

uint16_t tSRecord::IntFieldSize(int n) {
  const FieldEntry& e = Entry(n);
  const uint8_t code = e.type & 0x7F;
  const uint8_t* at = Place(n);
  if (code == ftAsciz || code == ftMemo) {
    if (at == nullptr) return 0;
    // The width bounds the scan, since an area filled from outside may hold text without a zero.
    uint32_t i = 0;
    while (i < e.width && at[i] != 0) ++i;
    return static_cast<uint16_t>(i);
  }
  // The first byte of this type is its own length, so no scan is needed.
  if (code == ftString) return at && e.width > 0 ? at[0] : 0;
  return tIARecord::IntFieldSize(n);
}

void tSRecord::GetBound(int n, bool high, void* value) {
  const uint8_t type = Entry(n).type;
  const uint8_t value_class = ValueClass(type);
  // For other types, and for fields without a range description, the caller's value stays as it
  // was.
  if (value_class != 2 && value_class != 3 && (type & 0x7F) != ftMemo) return;
  const auto* range = dynamic_cast<const TpSchemaDiapField*>(GetPSF(n));
  if (range == nullptr) return;
  if (high)
    range->ConvertHigh(value);
  else
    range->ConvertLow(value);
}

uint8_t tSRecord::IntGetFieldDecimals(int n) {
  if (ValueClass(Entry(n).type) != 3) return 0;
  const auto* real = dynamic_cast<const TpSchemaRealField*>(GetPSF(n));
  return real ? real->GetFieldDecimals() : 0;
}

std::string tSRecord::IntGetFieldPicture(int n) {
  tpSchemaField* f = GetPSF(n);
  return f ? std::string(f->GetFieldPicture()) : std::string();
}

std::string tSRecord::IntFieldSelfName(int n) {
  tpSchemaField* f = GetPSF(n);
  return f ? std::string(f->GetFieldName()) : std::string();
}

std::string tSRecord::IntFullFieldSelfName(int n) {
  tpSchemaField* f = GetPSF(n);
  if (f == nullptr) return {};
  // The title is optional; the short name stands in for an empty one.
  return std::string(f->GetFieldTitle().empty() ? f->GetFieldName() : f->GetFieldTitle());
}

std::string tSRecord::IntFieldAliasName(int n) {
  tpSubSchemaField* sub = GetPSubF(n);
  return sub ? std::string(sub->GetAliasName()) : std::string();
}

std::string tSRecord::IntFullFieldAliasName(int n) {
  tpSubSchemaField* sub = GetPSubF(n);
  if (sub == nullptr) return {};
  return std::string(sub->GetAliasTitle().empty() ? sub->GetAliasName() : sub->GetAliasTitle());
}

void tSRecord::Store(core::tStream& s) {
  tSubject::Store(s);
  // The name is cut to 8 characters, and Load looks the table up by what was written here.
  WriteFixed(s, DataFName(), 8);
  s.WriteU16(static_cast<uint16_t>(entries_.size()));
  // The stored offsets count every field in order; reading takes the layout from the
  // description again.
  uint32_t offset = 0;
  for (int n = 1; n <= FieldNum(); ++n) {
    const FieldEntry& e = Entry(n);
    s.WriteU8(e.type);
    s.WriteU32(e.specific);
    s.WriteU16(static_cast<uint16_t>(offset));
    // Widths 4, 2 (not stored) and 8 are written with offsets 0, 4 and 6, although the entries
    // hold 0, 0 and 4.
    offset += e.width;
    s.WriteU16(e.width);
    s.WriteU8(e.viz);
    s.WriteU16(e.info);
    s.WriteU8(e.display_width);
    WriteFixed(s, FieldName(n), 10);
  }
  s.WriteU8(GetFormat());
}

void tSRecord::Load(core::tStream& s) {
  tSubject::Load(s);
  const std::string table_name = ReadFixed(s, 8);
  const uint16_t count = s.ReadU16();
  // The whole stored form is read before the description is asked, so that a reader that
  // goes on without a vanished table finds the stream at the next object.
  struct Stored {
    uint8_t entry[13];
    std::string name;
  };
  std::vector<Stored> stored(count);
  for (Stored& f : stored) {
    s.ReadRaw(f.entry, sizeof f.entry);
    f.name = ReadFixed(s, 10);
  }
  const uint8_t format = s.ReadU8();
  const std::string& base = StreamDataBaseName();
  TSchemaDef* def = GetSubdDefFromName(base);
  if (def == nullptr) RaiseLogged(core::Format("Не найдена БД \"%s\".", base.c_str()));
  TSubSchema* table = def->FindSubSchemaAddr(table_name);
  if (table == nullptr)
    core::Raise(EMissingTable(core::Format("Не найдена подсхема \"%s\".", table_name.c_str())));
  // Build replaces the entries, so it must run before the stored display settings are put back.
  Build(table);
  for (const Stored& f : stored) {
    // Matching by name lets fields change place in the description; a stored field that is no
    // longer found is skipped, and a new one keeps the description's settings.
    const int n = FieldFromName(f.name);
    if (n <= 0) continue;
    // Byte 9 follows type (1), specific (4), offset (2) and width (2); display width comes after
    // this byte and the two of info, at 12.
    Entry(n).viz = f.entry[9];
    Entry(n).display_width = f.entry[12];
  }
  SetFormat(format);
}

void InitBoundRecordTypes() {
  core::RegisterTypes({tSRecord::StaticClass()});
}

}  // namespace dblayer
