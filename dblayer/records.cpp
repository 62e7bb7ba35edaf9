// Record buffers: the base's checked operations and typed access, tRecord's definitions and
// area, tMemRecord's own area, and their stream forms.
#include "dblayer/records.h"

#include <algorithm>
#include <cstring>

#include "core/coding.h"
#include "core/exceptions.h"
#include "core/stream_registry.h"
#include "dblayer/field_types.h"
#include "dblayer/schema.h"

namespace dblayer {

// Presents a data record as a numbered list of typed fields over one byte area, reached by number,
// by name, or as integers and strings. The base class builds this access on per-field Int calls
// that derived classes supply or refine. tRecord keeps the definitions, places each field right
// after the one before, and works through an area pointer that may be null; tMemRecord owns a
// zeroed area or borrows the caller's. Fields marked kSpecNotStored have a place in the area but
// are skipped in the packed form. Streams carry definitions before values, since the area can be
// sized only from the definitions.
VT_DEFINE_CLASS(tIARecord, core::tMaster, 0)
VT_DEFINE_CLASS(tRecord, tIARecord, kIdRecord)
VT_DEFINE_CLASS(tMemRecord, tRecord, kIdMemRecord)

namespace {

// A record area larger than this is refused: no record of the system comes near it.
constexpr uint32_t kMaxAreaLen = 1u << 24;

using core::RaiseLogged;

// The pointer lives only as long as the string: with a temporary, use it inside the same full
// expression, as the Format calls here do.
const char* C(const std::string& s) {
  return s.c_str();
}

// A code field's characteristic of 0 counts as 1: the sizes divide by it.
uint16_t CodeBaseSize(uint16_t info) {
  // An info of 0x0309 means length 9 and characteristic 3, so the size is 9 / 3 + 9 = 12.
  const int length = info & 0xFF;
  const int characteristic = (info >> 8) == 0 ? 1 : (info >> 8);
  return static_cast<uint16_t>(length / characteristic + length);
}

}  // namespace

// tIARecord --------------------------------------------------------------------------------------

void tIARecord::Store(core::tStream& s) {
  // tRecord::Load reads back the names and fields written here, so the order and the conditions
  // must change in both places together. The field count is not written here; tRecord::Store puts
  // it in front.
  tSubject::Store(s);
  s.WriteU8(format_);
  s.WriteStr(DataName());
  s.WriteStr(DataFName());
  for (int n = 1; n <= FieldNum(); ++n) {
    s.WriteStr(IntFieldSelfName(n));
    s.WriteStr(IntFullFieldSelfName(n));
    s.WriteStr(IntFieldAliasName(n));
    s.WriteStr(IntFullFieldAliasName(n));
    const uint8_t type = IntFieldType(n);
    s.WriteU8(type);
    s.WriteU32(IntFieldSpecific(n));
    s.WriteU8(IntFieldViz(n));
    // The width goes out in bytes; tRecord::Load turns it back into a size, one less for all but
    // code fields.
    if (SizedType(type)) s.WriteU16(static_cast<uint16_t>(IntFieldLen(n)));
    s.WriteStr(IntGetFieldPicture(n));
    const uint8_t value_class = ValueClass(type);
    if (value_class == 1) s.WriteU16(IntFieldInfo(n));
    s.WriteU8(static_cast<uint8_t>(IntFullSize(n)));
    if (value_class == 2 || value_class == 3) {
      std::vector<uint8_t> bound(IntFieldLen(n));
      IntGetFieldLow(n, bound.data());
      s.WriteRaw(bound.data(), bound.size());
      IntGetFieldHigh(n, bound.data());
      s.WriteRaw(bound.data(), bound.size());
      // The decimals follow the bounds in the stream, although tRecord keeps them in front of the
      // bounds, at range[0].
      if (value_class == 3) s.WriteU8(IntGetFieldDecimals(n));
    }
  }
}

void tIARecord::Load(core::tStream& s) {
  tSubject::Load(s);
  format_ = s.ReadU8();
}

// The length of the packed form, which is the size a buffer for GetData or SetToData must have. It
// can be smaller than the area.
uint32_t tIARecord::RecordLen() {
  uint32_t length = 0;
  for (int n = 1; n <= FieldNum(); ++n)
    if ((IntFieldSpecific(n) & kSpecNotStored) == 0) length += IntFieldLen(n);
  return length;
}

// Packs the stored fields without gaps: with fields of 4, 2 and 8 bytes and the second not stored,
// the third lands at offset 4 and the buffer takes 12 bytes.
void tIARecord::GetData(void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  for (int n = 1; n <= FieldNum(); ++n) {
    if (IntFieldSpecific(n) & kSpecNotStored) continue;
    IntGetField(n, out);
    out += IntFieldLen(n);
  }
}

// Must skip the same fields as GetData, or all later ones would shift. Fields not stored keep
// their present values.
void tIARecord::SetToData(const void* buffer) {
  auto* in = static_cast<const uint8_t*>(buffer);
  for (int n = 1; n <= FieldNum(); ++n) {
    if (IntFieldSpecific(n) & kSpecNotStored) continue;
    IntSetField(n, in);
    in += IntFieldLen(n);
  }
}

// The base form ignores the number and searches the whole record by name.
int tIARecord::FieldFromOwnRec(int, std::string_view name) {
  return FieldFromName(name);
}

uint16_t tIARecord::IntFullSize(int n) {
  const uint8_t type = IntFieldType(n) & 0x7F;
  if (type == ftCode) return CodeBaseSize(IntFieldInfo(n));
  return DefaultDisplayWidth(type);
}

// Texts report the largest short form, 255 characters and one length or end byte; tRecord
// overrides this with the defined width.
uint32_t tIARecord::IntFieldLen(int n) {
  const uint8_t type = IntFieldType(n) & 0x7F;
  if (type == ftAsciz || type == ftString) return 256;
  return FixedTypeWidth(type);
}

uint16_t tIARecord::IntFieldSize(int n) {
  const uint8_t type = IntFieldType(n) & 0x7F;
  switch (type) {
    case ftMemo: return 0;
    case ftCode: return CodeBaseSize(IntFieldInfo(n));
    case ftBinary: {
      const int64_t width = IntFieldLen(n);
      // Two characters for each byte except the last, so width 9 gives 16. The signed type lets
      // width 0 give -2, which is raised to 0.
      return static_cast<uint16_t>(std::clamp<int64_t>(2 * width - 2, 0, 127));
    }
    default: return DefaultDisplayWidth(type);
  }
}

// Valid numbers run from 1 to FieldNum(), so both 0 and the -1 of a failed name search are
// refused.
void tIARecord::CheckFNum(int n) {
  if (n < 1 || n > FieldNum())
    RaiseLogged(core::Format("Ошибка доступа по неверному номеру поля инт. записи %s: %d",
                             C(DataFName()), n));
}

uint8_t tIARecord::FieldCType(int n) {
  CheckFNum(n);
  return ValueClass(IntFieldType(n));
}

std::string tIARecord::FieldName(int n) {
  CheckFNum(n);
  std::string alias = IntFieldAliasName(n);
  return alias.empty() ? IntFieldSelfName(n) : alias;
}

std::string tIARecord::FullFieldName(int n) {
  CheckFNum(n);
  std::string alias = IntFullFieldAliasName(n);
  return alias.empty() ? IntFullFieldSelfName(n) : alias;
}

// Two passes let a visible name win over an own name hidden by an alias. If field 1 is A with
// alias B and field 2 has alias A, then A finds field 2. Among equal names the lowest number wins;
// -1 means not found.
int tIARecord::FieldFromName(std::string_view name) {
  for (int n = 1; n <= FieldNum(); ++n)
    if (NameCompare(name, FieldName(n)) == 0) return n;
  for (int n = 1; n <= FieldNum(); ++n)
    if (NameCompare(name, IntFieldSelfName(n)) == 0) return n;
  return -1;
}

int tIARecord::FieldFromNameE(std::string_view name) {
  int n = FieldFromName(name);
  if (n < 0)
    RaiseLogged(core::Format("Поле \"%s\" в инт. записи \"%s\" не найдено.",
                             std::string(name).c_str(), C(DataFName())));
  return n;
}

// Searches in the same two passes as FieldFromName, but a match must also belong to the record
// whose DataFName equals data_name, which separates equal field names of different owners.
int tIARecord::CvalFieldFromName(std::string_view name, std::string_view data_name) {
  auto owned_by = [&](int n) {
    return NameCompare(IntGetOwnRecFromNum(n)->DataFName(), data_name) == 0;
  };
  for (int n = 1; n <= FieldNum(); ++n)
    if (NameCompare(name, FieldName(n)) == 0 && owned_by(n)) return n;
  for (int n = 1; n <= FieldNum(); ++n)
    if (NameCompare(name, IntFieldSelfName(n)) == 0 && owned_by(n)) return n;
  return -1;
}

// An unknown name raises nothing and leaves the value untouched, so the caller should preset it or
// use FieldFromNameE.
void tIARecord::GetNField(std::string_view name, void* value) {
  int n = FieldFromName(name);
  if (n > 0) IntGetField(n, value);
}

// An unknown name drops the write silently.
void tIARecord::SetNField(std::string_view name, const void* value) {
  int n = FieldFromName(name);
  if (n > 0) IntSetField(n, value);
}

// Bit t of codes admits type t. The type is tested with its top bit in place, so a field having
// that bit is refused; the limit of 31 also keeps the shift within 32 bits.
void tIARecord::CheckFieldType(int n, uint32_t codes) {
  CheckFNum(n);
  const uint8_t type = IntFieldType(n);
  if (type > 31 || (codes & (1u << type)) == 0)
    RaiseLogged(core::Format(
        "Ошибка доступа к полю инт. записи: неверный тип поля. Запись \"%s\", поле \"%s\".",
        C(DataFName()), C(FieldName(n))));
}

namespace {
// Builds the set CheckFieldType expects: 1, 3 and 6 give 2 + 8 + 64 = 74.
constexpr uint32_t Bits(std::initializer_list<int> codes) {
  uint32_t set = 0;
  for (int c : codes) set |= 1u << c;
  return set;
}
constexpr uint32_t kIntegerCodes = Bits({4, 7, 9, 10, 11, 12, 13});
constexpr uint32_t kStringCodes = Bits({1, 3, 6});
}  // namespace

int32_t tIARecord::GetAsIntegerByNumber(int n) {
  CheckFieldType(n, kIntegerCodes);
  uint8_t raw[4] = {};
  IntGetField(n, raw);
  switch (IntFieldType(n)) {
    case 4: case 12: return core::GetU16(raw);
    case 10: return raw[0];
    // The cast brings the sign: a stored byte 255 is -1 here but 255 for type 10.
    case 9: return static_cast<int8_t>(raw[0]);
    case 11: return static_cast<int16_t>(core::GetU16(raw));
    default: return static_cast<int32_t>(core::GetU32(raw));
  }
}

// The range is checked before storing because a narrow field keeps only the low bytes: 300 in a
// type 10 field would turn into 44.
void tIARecord::SetAsIntegerByNumber(int n, int32_t value) {
  CheckFieldType(n, kIntegerCodes);
  int64_t low = INT32_MIN, high = INT32_MAX;
  switch (IntFieldType(n)) {
    case 4: case 12: low = 0, high = 65535; break;
    case 9: low = -128, high = 127; break;
    case 10: low = 0, high = 255; break;
    case 11: low = -32768, high = 32767; break;
    default: break;
  }
  if (value < low || value > high)
    RaiseLogged(core::Format(
        "Ошибка установки поля инт. записи: некорректное значение. Запись \"%s\", поле \"%s\", "
        "значение %d, должно быть от %d до %d.",
        C(DataFName()), C(FieldName(n)), value, static_cast<int>(low), static_cast<int>(high)));
  uint8_t raw[4];
  // Low byte first, so a field narrower than four bytes finds its part at the front of raw.
  for (int i = 0; i < 4; ++i) raw[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  IntSetField(n, raw);
}

std::string tIARecord::GetAsStringByNumber(int n) {
  CheckFieldType(n, kStringCodes);
  // The extra zero byte ends a text that fills its field. Even at width 0 there are two bytes, so
  // the subtraction for type 6 below cannot wrap.
  std::vector<uint8_t> raw(std::max<uint32_t>(IntFieldLen(n), 1) + 1, 0);
  IntGetField(n, raw.data());
  switch (IntFieldType(n)) {
    case 3: return std::string(1, static_cast<char>(raw[0]));
    case 6: {
      // The characters after the length byte, at most what the width holds: the byte past
      // the field is the buffer's end mark, no character of the value.
      size_t length = std::min<size_t>(raw[0], raw.size() - 2);
      return std::string(reinterpret_cast<const char*>(raw.data() + 1), length);
    }
    default: return std::string(reinterpret_cast<const char*>(raw.data()));
  }
}

void tIARecord::SetAsStringByNumber(int n, std::string_view text) {
  CheckFieldType(n, kStringCodes);
  switch (IntFieldType(n)) {
    case 3:
      if (text.size() != 1)
        RaiseLogged(core::Format(
            "Ошибка установки поля инт. записи: некорректное значение. Запись \"%s\", поле \"%s\", "
            "значение \"%s\", должен быть 1 символ.",
            C(DataFName()), C(FieldName(n)), std::string(text).c_str()));
      IntSetField(n, text.data());
      break;
    case 6: {
      // A zero-filled 256-byte string; the field takes as much as its width holds.
      uint8_t buffer[256] = {};
      size_t length = std::min<size_t>(text.size(), 255);
      buffer[0] = static_cast<uint8_t>(length);
      std::memcpy(buffer + 1, text.data(), length);
      const uint32_t width = IntFieldLen(n);
      // The length byte must not promise more than the field holds: 10 characters put into a
      // 6-byte field are stored with length 5.
      if (width >= 1 && width - 1 < length) buffer[0] = static_cast<uint8_t>(width - 1);
      // tRecord::IntSetField copies the full field width, so a field wider than 256 bytes needs a
      // source just as long.
      if (width > sizeof buffer) {
        std::vector<uint8_t> wide(width, 0);
        std::memcpy(wide.data(), buffer, sizeof buffer);
        IntSetField(n, wide.data());
      } else {
        IntSetField(n, buffer);
      }
      break;
    }
    default: {
      // A string view need not end in a zero, while storing this type copies up to one; the string
      // copy supplies it.
      std::string zero_ended(text);
      IntSetField(n, zero_ended.c_str());
      break;
    }
  }
}

// Returns the byte as stored, so callers may get values other than 0 and 1.
uint8_t tIARecord::GetAsBooleanByNumber(int n) {
  CheckFieldType(n, Bits({2}));
  uint8_t value = 0;
  IntGetField(n, &value);
  return value;
}

// tRecord ------------------------------------------------------------------------------------------

tRecord::tRecord(int count, std::string_view full_data_name, std::string_view data_name)
    : data_name_(data_name.substr(0, 255)), full_data_name_(full_data_name.substr(0, 8)) {
  // The count only reserves room: the record starts without fields, and a negative count is taken
  // as 0.
  fields_.reserve(static_cast<size_t>(std::max(count, 0)));
}

uint32_t tRecord::IntFieldLen(int n) {
  const tRecordField& f = Def(n);
  return TypeWidth(f.type, f.size);
}

// Fields lie back to back, so the area ends where the last one does. Unlike RecordLen, this
// includes the fields not stored.
uint32_t tRecord::AreaLen() const {
  if (fields_.empty()) return 0;
  const tRecordField& last = fields_.back();
  return last.offset + TypeWidth(last.type, last.size);
}

// Sets the offset itself, replacing whatever the caller had there. The data area is not touched,
// so a tMemRecord needs AllocateRecord after its fields are added.
void tRecord::Append(tRecordField field) {
  field.offset = AreaLen();
  if (field.offset + TypeWidth(field.type, field.size) > kMaxAreaLen)
    RaiseLogged("Ошибка добавления поля в инт. запись");
  fields_.push_back(std::move(field));
}

// For a type of fixed width, size sets only the display width; the stored size is then the type's
// default.
void tRecord::AddField(uint8_t type, uint16_t size, std::string_view own_name,
                       std::string_view full_own_name, std::string_view picture) {
  tRecordField f;
  f.type = type;
  f.size = SizedType(type) ? size : DefaultDisplayWidth(type);
  f.width = static_cast<uint8_t>(size);
  f.name = own_name.substr(0, 255);
  f.full_name = full_own_name.substr(0, 255);
  f.picture = picture.substr(0, 255);
  Append(std::move(f));
}

void tRecord::CopyFieldDef(tIARecord& source, int n) {
  source.CheckFNum(n);
  const uint8_t type = source.IntFieldType(n);
  const uint32_t width = source.IntFieldLen(n);
  const uint8_t code = type & 0x7F;
  tRecordField f;
  f.type = type;
  const bool counted = code == ftAsciz || code == ftMemo || code == ftString || code == ftBinary;
  // IntFieldLen counts the length or closing byte and the size of these types does not, so a
  // 21-byte string gets size 20. Load converts in the same way.
  f.size = static_cast<uint16_t>(counted ? (width == 0 ? 0 : width - 1) : width);
  f.name = source.IntFieldSelfName(n);
  f.full_name = source.IntFullFieldSelfName(n);
  f.picture = source.IntGetFieldPicture(n);
  f.specific = source.IntFieldSpecific(n);
  f.width = static_cast<uint8_t>(source.IntFullSize(n));
  f.alias = source.IntFieldAliasName(n);
  f.full_alias = source.IntFullFieldAliasName(n);
  // The getters return the short name when the full one is empty. Clearing an equal full name
  // keeps that link, so an alias set later also shows as the full alias.
  if (f.full_name == f.name) f.full_name.clear();
  if (f.full_alias == f.alias) f.full_alias.clear();
  if (code == ftCode) f.info = source.IntFieldInfo(n);
  Append(std::move(f));
  // Done after Append because SetDecimal finds the field by number, and the new field is the last.
  // It also makes room for the bounds, filled with zeros.
  if (code == ftSingle || code == ftReal || code == ftDouble || code == ftExtended)
    SetDecimal(FieldNum(), source.IntGetFieldDecimals(n));
}

// The range holds low, then high, in the field's own byte form, after one byte of decimals for
// class 3. For an 8-byte real, low starts at 1, high at 9, and the whole takes 17 bytes. Other
// classes are ignored.
void tRecord::SetRange(int n, const void* low, const void* high) {
  tRecordField& f = Def(n);
  const uint8_t value_class = ValueClass(f.type);
  if (value_class != 2 && value_class != 3) return;
  const uint32_t width = TypeWidth(f.type, f.size);
  const size_t start = value_class == 3 ? 1 : 0;
  f.range.resize(start + 2 * width, 0);
  std::memcpy(f.range.data() + start, low, width);
  std::memcpy(f.range.data() + start + width, high, width);
}

void tRecord::SetDecimal(int n, uint8_t decimals) {
  tRecordField& f = Def(n);
  if (ValueClass(f.type) != 3) return;
  const uint32_t width = TypeWidth(f.type, f.size);
  // Resizing to the same layout as SetRange keeps bounds already set, so the two may be called in
  // either order.
  f.range.resize(1 + 2 * width, 0);
  f.range[0] = decimals;
}

// A field without a set range returns zero for both bounds, which the caller cannot tell from a
// range of 0 to 0.
void tRecord::GetBound(int n, bool high, void* value) {
  tRecordField& f = Def(n);
  const uint32_t width = TypeWidth(f.type, f.size);
  const size_t start = (ValueClass(f.type) == 3 ? 1 : 0) + (high ? width : 0);
  if (f.range.size() >= start + width)
    std::memcpy(value, f.range.data() + start, width);
  else
    std::memset(value, 0, width);
}

uint8_t tRecord::IntGetFieldDecimals(int n) {
  tRecordField& f = Def(n);
  return ValueClass(f.type) == 3 && !f.range.empty() ? f.range[0] : 0;
}

// An empty argument leaves that alias as it is, so an alias can be replaced here but not removed.
void tRecord::SetAlias(int n, std::string_view alias, std::string_view full_alias) {
  CheckFNum(n);
  if (!alias.empty()) Def(n).alias = alias.substr(0, 255);
  if (!full_alias.empty()) Def(n).full_alias = full_alias.substr(0, 255);
}

void tRecord::SetFullName(int n, std::string_view full_name) {
  CheckFNum(n);
  Def(n).full_name = full_name.substr(0, 255);
}

void tRecord::SetInfo(int n, uint16_t info) {
  CheckFNum(n);
  Def(n).info = info;
}

std::string tRecord::IntFullFieldSelfName(int n) {
  const tRecordField& f = Def(n);
  return f.full_name.empty() ? f.name : f.full_name;
}

std::string tRecord::IntFullFieldAliasName(int n) {
  const tRecordField& f = Def(n);
  return f.full_alias.empty() ? f.alias : f.full_alias;
}

// Null while the record has no area. The address must not be kept across AllocateRecord or a
// SetData that changes the area.
uint8_t* tRecord::IntGetFieldAddr(int n) {
  return data_ ? data_ + Def(n).offset : nullptr;
}

void tRecord::IntGetField(int n, void* value) {
  const tRecordField& f = Def(n);
  const uint32_t width = TypeWidth(f.type, f.size);
  auto* out = static_cast<uint8_t*>(value);
  // Without an area a field reads as zeros, while IntSetField drops the value.
  if (data_ == nullptr) {
    std::memset(out, 0, width);
    return;
  }
  std::memcpy(out, data_ + f.offset, width);
  const uint8_t code = f.type & 0x7F;
  // A text that fills the width is stored without an end mark, so the last byte is forced to zero
  // in the caller's copy: abcde in a 5-byte field reads as abcd.
  if ((code == ftAsciz || code == ftMemo || code == ftBinary) && width > 0) out[width - 1] = 0;
}

void tRecord::IntSetField(int n, const void* value) {
  const tRecordField& f = Def(n);
  if (data_ == nullptr) return;
  const uint32_t width = TypeWidth(f.type, f.size);
  const uint8_t code = f.type & 0x7F;
  auto* in = static_cast<const uint8_t*>(value);
  // Stops after the end mark, so a short value may come from a buffer smaller than the field. Area
  // bytes behind the mark keep their old contents.
  if (code == ftAsciz || code == ftMemo) {
    uint32_t i = 0;
    for (; i < width; ++i) {
      data_[f.offset + i] = in[i];
      if (in[i] == 0) break;
    }
    return;
  }
  // The other types copy the whole width, so the caller's buffer must be at least that long.
  std::memcpy(data_ + f.offset, in, width);
}

// For texts this is the length of the value now held, not the room for it; the base class answers
// for the other types.
uint16_t tRecord::IntFieldSize(int n) {
  const tRecordField& f = Def(n);
  const uint8_t code = f.type & 0x7F;
  const uint32_t width = TypeWidth(f.type, f.size);
  if (code == ftAsciz || code == ftMemo) {
    if (data_ == nullptr) return 0;
    uint32_t i = 0;
    while (i < width && data_[f.offset + i] != 0) ++i;
    return static_cast<uint16_t>(i);
  }
  if (code == ftString) return data_ && width > 0 ? data_[f.offset] : 0;
  return tIARecord::IntFieldSize(n);
}

uint32_t tRecord::RecordLen() {
  uint32_t length = 0;
  for (const tRecordField& f : fields_)
    if ((f.specific & kSpecNotStored) == 0) length += TypeWidth(f.type, f.size);
  return length;
}

// Field by field, so that a field left out of the stored record never shifts the others.
void tRecord::GetData(void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  for (const tRecordField& f : fields_) {
    const uint32_t width = TypeWidth(f.type, f.size);
    if ((f.specific & kSpecNotStored) || width == 0) continue;
    // Without an area the output keeps its full length, filled with zeros.
    if (data_)
      std::memcpy(out, data_ + f.offset, width);
    else
      std::memset(out, 0, width);
    out += width;
  }
}

void tRecord::SetToData(const void* buffer) {
  auto* in = static_cast<const uint8_t*>(buffer);
  for (const tRecordField& f : fields_) {
    const uint32_t width = TypeWidth(f.type, f.size);
    if ((f.specific & kSpecNotStored) || width == 0) continue;
    if (data_) std::memcpy(data_ + f.offset, in, width);
    in += width;
  }
}

// The offsets come along with the definitions, so both records lay out their areas alike. The
// copy's area itself is not set up here.
void tRecord::CopyDefinitionsTo(tRecord& copy) const {
  copy.data_name_ = data_name_;
  copy.full_data_name_ = full_data_name_;
  copy.fields_ = fields_;
  copy.SetFormat(GetFormat());
}

// The caller owns the result, which carries the definitions but not the pointer to this record's
// area.
tIARecord* tRecord::CopyIRec() {
  auto* copy = new tRecord(0, full_data_name_, data_name_);
  CopyDefinitionsTo(*copy);
  return copy;
}

void tRecord::Store(core::tStream& s) {
  // The count precedes even the base part, and Load reads it in that order.
  s.WriteU16(static_cast<uint16_t>(fields_.size()));
  tIARecord::Store(s);
}

void tRecord::Load(core::tStream& s) {
  const uint16_t count = s.ReadU16();
  tIARecord::Load(s);
  s.ReadShortStr(data_name_);
  s.ReadShortStr(full_data_name_);
  // Keeps the constructor's limit of 8 characters for names coming from a stream.
  full_data_name_.resize(std::min<size_t>(full_data_name_.size(), 8));
  // Old fields must go first, as Append places each new field after the last one present.
  fields_.clear();
  for (int i = 0; i < count; ++i) {
    tRecordField f;
    s.ReadShortStr(f.name);
    s.ReadShortStr(f.full_name);
    s.ReadShortStr(f.alias);
    s.ReadShortStr(f.full_alias);
    f.type = s.ReadU8();
    f.specific = s.ReadU32();
    f.viz = s.ReadU8();
    const uint8_t code = f.type & 0x7F;
    if (SizedType(f.type)) {
      const uint16_t width = s.ReadU16();
      // The stream holds the width in bytes: 21 becomes size 20, and 0 stays 0 instead of wrapping
      // to 65535.
      f.size = code == ftCode ? width : static_cast<uint16_t>(width == 0 ? 0 : width - 1);
    } else {
      f.size = DefaultDisplayWidth(f.type);
    }
    s.ReadShortStr(f.picture);
    const uint8_t value_class = ValueClass(f.type);
    if (value_class == 1) f.info = s.ReadU16();
    f.width = s.ReadU8();
    if (value_class == 2 || value_class == 3) {
      const uint32_t width = TypeWidth(f.type, f.size);
      // Confirms that both bounds are present before memory is taken for them.
      s.CheckRemaining(int64_t{2} * width);
      f.range.assign((value_class == 3 ? 1 : 0) + 2 * width, 0);
      s.ReadRaw(f.range.data() + (value_class == 3 ? 1 : 0), 2 * width);
      if (value_class == 3) f.range[0] = s.ReadU8();
    }
    // Offsets are not in the stream; Append derives them from the widths.
    Append(std::move(f));
  }
}

// tMemRecord ---------------------------------------------------------------------------------------

tMemRecord::tMemRecord(int count, std::string_view full_data_name, std::string_view data_name)
    : tRecord(count, full_data_name, data_name) {
  // No fields exist yet, so this makes only the one-byte minimum area.
  AllocateRecord();
}

// Drops any values held and makes earlier field addresses invalid. The minimum of one byte keeps
// data_ non-null for a record without fields.
void tMemRecord::AllocateRecord() {
  // The whole area, so that a field left out of the stored record still has its place.
  own_.assign(std::max<uint32_t>(AreaLen(), 1), 0);
  data_ = own_.data();
}

// The given area stays the caller's, must outlive its use here and must hold AreaLen() bytes. Own
// memory is freed unless it is the very area passed in; null is accepted and leaves the record
// without data.
void tMemRecord::SetData(uint8_t* area) {
  if (area != own_.data()) {
    own_.clear();
    own_.shrink_to_fit();
  }
  data_ = area;
}

tIARecord* tMemRecord::CopyIRec() {
  auto* copy = new tMemRecord(0, DataFName(), DataName());
  CopyDefinitionsTo(*copy);
  copy->AllocateRecord();
  // Copies the area rather than the packed form, so fields not stored keep their values too. A
  // borrowed area is thus duplicated into memory the copy owns.
  if (data_ != nullptr) std::memcpy(copy->data_, data_, AreaLen());
  return copy;
}

void tMemRecord::Store(core::tStream& s) {
  tRecord::Store(s);
  std::vector<uint8_t> values(RecordLen());
  GetData(values.data());
  s.WriteRaw(values.data(), values.size());
}

void tMemRecord::Load(core::tStream& s) {
  tRecord::Load(s);
  const uint32_t length = RecordLen();
  // The values must all be present before the area is allocated and the old one dropped.
  s.CheckRemaining(length);
  // The old area was sized for the old definitions, so it is replaced before SetToData writes at
  // the new offsets. Fields not stored start as zeros.
  AllocateRecord();
  std::vector<uint8_t> values(length);
  s.ReadRaw(values.data(), values.size());
  SetToData(values.data());
}

// Registers the two classes that have type ids of their own; tIARecord, defined with id 0, is left
// out.
void InitRecordTypes() {
  core::RegisterTypes({tRecord::StaticClass(), tMemRecord::StaticClass()});
}

}  // namespace dblayer
