// Typed value conversion, descriptive texts and link paths by names.
#include "dblayer/value_paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "core/byte_codes.h"
#include "core/case_tables.h"
#include "core/date_pictures.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/periods.h"
#include "core/strings.h"
#include "dblayer/bound_record.h"
#include "dblayer/dbms.h"
#include "dblayer/field_types.h"
#include "dblayer/schema.h"
#include "dblayer/table_access.h"

namespace dblayer {

// --- Typed conversion ----------------------------------------------------------------------------

namespace {

// Converts field values between types, re-creates in-memory records, gathers descriptive text
// through references, and stores link paths by name. ConvDataTypeValue takes a value through
// ReadSource, Bring and Store, which hand it on in one Value; ReCreateRec runs the fields it finds
// in the current definition through it. GetSenseText and GetSenseStr share the lookup of the
// database, the referenced table and its record. WriteTransInfo and ReadTransInfo must keep the
// same order of strings.
enum class Class { kText, kInteger, kReal, kRaw };

struct Value {
  Class cls = Class::kText;
  std::string text;
  int64_t integer = 0;
  long double real = 0;
  std::string raw;
  uint8_t raw_type = 0;
  bool from_real = false;  // `integer` is a real's whole part
};

constexpr long double kTwo63 = 9223372036854775808.0L;

// The real's whole part, at most 64 bits (beyond, the nearest end); false for not a number.
bool TruncReal(Value& v) {
  if (std::isnan(v.real)) return false;
  const long double whole = std::trunc(v.real);
  // The range is tested before the cast, which is undefined outside it. The upper test includes
  // 2^63, as that is one too large, while -2^63 still fits.
  if (whole >= kTwo63)
    v.integer = std::numeric_limits<int64_t>::max();
  else if (whole < -kTwo63)
    v.integer = std::numeric_limits<int64_t>::min();
  else
    v.integer = static_cast<int64_t>(whole);
  v.from_real = true;
  return true;
}

template <class T>
T Get(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Put(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

bool ReadSource(const uint8_t* s, uint8_t type, uint16_t length, Value& v) {
  switch (type) {
    case ftAsciz:
    case ftMemo: {
      size_t n = 0;
      while (n < length && s[n] != 0) ++n;
      v.cls = Class::kText;
      v.text.assign(reinterpret_cast<const char*>(s), n);
      return true;
    }
    case ftChar:
      v.cls = Class::kText;
      v.text.assign(1, static_cast<char>(s[0]));
      if (s[0] == 0) v.text.clear();
      return true;
    case ftString:
      v.cls = Class::kText;
      // length counts the length byte too: in a field of 5 bytes a length byte of 9 yields only 4
      // characters. The test for 0 keeps length - 1u from wrapping.
      v.text.assign(reinterpret_cast<const char*>(s + 1), length > 0 ? std::min<size_t>(s[0], length - 1u) : 0);
      return true;
    case ftBoolean:
    case ftByte: v.cls = Class::kInteger, v.integer = s[0]; return true;
    case ftShortInt: v.cls = Class::kInteger, v.integer = Get<int8_t>(s); return true;
    case ftDate:
    case ftWord:
    case ftPeriod: v.cls = Class::kInteger, v.integer = Get<uint16_t>(s); return true;
    case ftInteger: v.cls = Class::kInteger, v.integer = Get<int16_t>(s); return true;
    case ftTime:
    case ftLongInt: v.cls = Class::kInteger, v.integer = Get<int32_t>(s); return true;
    case ftSingle: v.cls = Class::kReal, v.real = Get<float>(s); return true;
    // The value is stored whole but classed as real, so TruncReal marks it and Fit clamps it:
    // 5000000000 into ftLongInt without strict becomes 2147483647 instead of losing its high
    // bytes.
    case ftComp: v.cls = Class::kReal, v.real = static_cast<long double>(Get<int64_t>(s)); return true;
    case ftDouble: v.cls = Class::kReal, v.real = Get<double>(s); return true;
    case ftExtended: {
      long double x = 0;
      std::memcpy(&x, s, 10);
      v.cls = Class::kReal, v.real = x;
      return true;
    }
    case ftCode:
    case ftBinary:
      v.cls = Class::kRaw, v.raw_type = type;
      v.raw.assign(reinterpret_cast<const char*>(s), length);
      return true;
    default: return false;
  }
}

// The entire trimmed text must be a number that fits 64 bits, so "12a" and "12.5" are refused.
// errno is cleared first because strtoll sets it on overflow but never resets it.
bool ReadInteger(std::string_view text, int64_t& out) {
  const std::string t = core::TrimSp(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long x = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || *end != 0) return false;
  out = x;
  return true;
}

bool ReadReal(std::string_view text, long double& out) {
  const std::string t = core::TrimSp(text);
  if (t.empty()) return false;
  char* end = nullptr;
  const long double x = std::strtold(t.c_str(), &end);
  if (*end != 0) return false;
  out = x;
  return true;
}

// The value brought into the target's class: text targets get `text`, the others `integer` or
// `real`.
bool Bring(Value& v, uint8_t target) {
  // Raw bytes can become text or a boolean; the date, time, period and number cases refuse them.
  // cls changes only at the end of a case, since the tests before it need the source's class.
  switch (target) {
    case ftAsciz:
    case ftChar:
    case ftMemo:
    case ftString:
      if (v.cls == Class::kInteger) v.text = std::to_string(v.integer);
      // With 15 significant digits the binary remainder of a double disappears: 0.1 is written as
      // 0.1, not 0.100000000000000006.
      if (v.cls == Class::kReal) v.text = core::Format("%.15Lg", v.real);
      if (v.cls == Class::kRaw) {
        if (v.raw_type == ftBinary) {
          v.text = core::BinaryToStr(v.raw.data(), v.raw.size());
        } else {
          size_t n = 0;
          while (n < v.raw.size() && v.raw[n] != 0) ++n;
          v.text = core::CodeToStr(reinterpret_cast<const uint8_t*>(v.raw.data()), n, 0);
        }
      }
      v.cls = Class::kText;
      return true;
    case ftBoolean:
      if (v.cls == Class::kReal) v.integer = v.real != 0 ? 1 : 0;
      if (v.cls == Class::kText) {
        const std::string upper = core::UpperCase(v.text);
        const std::string yes = "ДА";
        // A non-empty beginning of the word counts as true, so "Д" and "ДА" give 1; other text,
        // "1" included, gives 0 and is not an error.
        v.integer = !upper.empty() && upper.size() <= yes.size() && yes.compare(0, upper.size(), upper) == 0;
      }
      if (v.cls == Class::kRaw) v.integer = !v.raw.empty() && v.raw[0] != 0;
      v.cls = Class::kInteger;
      return true;
    case ftDate:
      if (v.cls == Class::kRaw) return false;
      if (v.cls == Class::kReal && !TruncReal(v)) return false;
      if (v.cls == Class::kText) {
        const std::string t = core::TrimSp(v.text);
        // The length picks the picture: "31/12/99" has 8 characters and takes the two-digit year,
        // "31/12/1999" has 10 and takes the four-digit one.
        const uint16_t date = core::DateStringToDate(t.size() < 9 ? "DD/MM/YY" : "DD/MM/YYYY", t);
        if (date == 0xFFFF) return false;
        v.integer = date;
      }
      v.cls = Class::kInteger;
      return true;
    case ftTime:
      if (v.cls == Class::kRaw) return false;
      if (v.cls == Class::kReal && !TruncReal(v)) return false;
      if (v.cls == Class::kText) {
        const std::string t = core::TrimSp(v.text);
        const int32_t time = core::TimeStringToTime(t.size() < 8 ? "HH:NN" : "HH:NN:SS", t);
        if (time < 0) return false;
        v.integer = time;
      }
      v.cls = Class::kInteger;
      return true;
    case ftSingle:
    case ftComp:
    case ftDouble:
    case ftExtended:
      if (v.cls == Class::kRaw) return false;
      if (v.cls == Class::kInteger) v.real = static_cast<long double>(v.integer);
      if (v.cls == Class::kText && !ReadReal(v.text, v.real)) return false;
      v.cls = Class::kReal;
      return true;
    case ftPeriod:
      if (v.cls == Class::kRaw) return false;
      if (v.cls == Class::kReal && !TruncReal(v)) return false;
      if (v.cls == Class::kText) v.integer = core::StrToPeriod(core::TrimSp(v.text));
      v.cls = Class::kInteger;
      return true;
    case ftShortInt:
    case ftByte:
    case ftInteger:
    case ftWord:
    case ftLongInt:
      if (v.cls == Class::kRaw) return false;
      // The fraction is cut toward zero, so 12.9 gives 12 and -12.9 gives -12; ftComp rounds
      // instead, in Store.
      if (v.cls == Class::kReal && !TruncReal(v)) return false;
      if (v.cls == Class::kText && !ReadInteger(v.text, v.integer)) return false;
      v.cls = Class::kInteger;
      return true;
    default: return true;
  }
}

bool Within(int64_t x, int64_t low, int64_t high, bool strict) { return !strict || (x >= low && x <= high); }

// The whole number to store in a target of the range low..high: strict checking needs it
// inside; otherwise a real's whole part outside goes to the nearest end, and any other number
// keeps its low bytes.
bool Fit(const Value& v, int64_t low, int64_t high, bool strict, int64_t& x) {
  x = v.integer;
  if (x >= low && x <= high) return true;
  if (strict) return false;
  // For ftByte a real 300.7 arrives as 300 and becomes 255, while an integer 300 is left alone and
  // the cast in Store keeps its low byte, 44.
  if (v.from_real) x = std::clamp(x, low, high);
  return true;
}

// A real into a narrower float type: a finite value beyond the type's greatest is out of range
// (strict), else it becomes the infinity of its sign.
template <class T>
bool StoreFloat(long double x, bool strict, uint8_t* t) {
  // Casting a finite value beyond the type's range is undefined, so it is caught first: 1e39 does
  // not fit ftSingle. Infinities and NaN go through the cast below, even when strict.
  if (std::isfinite(x) && std::fabs(x) > std::numeric_limits<T>::max()) {
    if (strict) return false;
    const T inf = std::numeric_limits<T>::infinity();
    Put(t, x > 0 ? inf : -inf);
    return true;
  }
  Put(t, static_cast<T>(x));
  return true;
}

// Each refusal comes before the first write, so false leaves the target as it was. Fixed-size
// types ignore length and write their full width, so the target must have room for it.
bool Store(const Value& v, bool strict, uint16_t length, uint8_t target, uint8_t* t) {
  int64_t x = 0;
  switch (target) {
    case ftAsciz:
    case ftMemo: {
      if (length == 0) return !strict && v.text.empty();
      if (strict && v.text.size() > length - 1u) return false;
      const size_t n = std::min<size_t>(v.text.size(), length - 1u);
      // The whole field is cleared, so the closing zero is in place and no old bytes stay behind
      // it: without strict and with length 4, "ABCDE" is stored as "ABC" and a zero.
      std::memset(t, 0, length);
      std::memcpy(t, v.text.data(), n);
      return true;
    }
    case ftChar:
      if (strict && v.text.size() > 1) return false;
      t[0] = v.text.empty() ? 0 : static_cast<uint8_t>(v.text[0]);
      return true;
    case ftString: {
      if (length == 0) return !strict && v.text.empty();
      // One byte holds the length, so 255 characters is the ceiling however long the field is.
      // Unlike in the zero-ended types, bytes after the text keep their old content.
      if (strict && v.text.size() > std::min(length - 1u, 255u)) return false;
      const size_t n = std::min<size_t>(v.text.size(), std::min(length - 1u, 255u));
      t[0] = static_cast<uint8_t>(n);
      std::memcpy(t + 1, v.text.data(), n);
      return true;
    }
    case ftBoolean:
      if (!Within(v.integer, 0, 1, strict)) return false;
      t[0] = static_cast<uint8_t>(v.integer);
      return true;
    case ftDate:
      if (!Fit(v, 0, 65379, strict, x)) return false;
      Put(t, static_cast<uint16_t>(x));
      return true;
    case ftTime:
      if (!Fit(v, 0, 86399, strict, x)) return false;
      Put(t, static_cast<int32_t>(x));
      return true;
    case ftShortInt:
      if (!Fit(v, -128, 127, strict, x)) return false;
      Put(t, static_cast<int8_t>(x));
      return true;
    case ftByte:
      if (!Fit(v, 0, 255, strict, x)) return false;
      Put(t, static_cast<uint8_t>(x));
      return true;
    case ftInteger:
      if (!Fit(v, -32768, 32767, strict, x)) return false;
      Put(t, static_cast<int16_t>(x));
      return true;
    case ftWord:
    case ftPeriod:
      if (!Fit(v, 0, 65535, strict, x)) return false;
      Put(t, static_cast<uint16_t>(x));
      return true;
    case ftLongInt:
      if (!Fit(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), strict, x))
        return false;
      Put(t, static_cast<int32_t>(x));
      return true;
    case ftSingle: return StoreFloat<float>(v.real, strict, t);
    case ftComp: {
      // The nearest whole number, halves away from zero.
      if (std::isnan(v.real)) return false;
      const long double r = std::round(v.real);
      if (r >= kTwo63 || r < -kTwo63) {
        if (strict) return false;
        Put(t, r > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min());
        return true;
      }
      Put(t, static_cast<int64_t>(r));
      return true;
    }
    case ftDouble: return StoreFloat<double>(v.real, strict, t);
    case ftExtended: {
      const long double x = v.real;
      std::memcpy(t, &x, 10);
      return true;
    }
    case ftCode: {
      // At least one byte is allotted, so data() is a usable pointer even for length 0. Parsing
      // goes into this buffer first, so a failed StrToCode cannot leave the target half written.
      std::vector<uint8_t> code(std::max<size_t>(length, 1), 0);
      if (!core::StrToCode(core::TrimSp(v.text), length, code.data())) return false;
      std::memcpy(t, code.data(), length);
      return true;
    }
    case ftBinary: {
      const std::string text = core::TrimSp(v.text);
      if (strict && text.size() > 2u * length) return false;
      std::vector<uint8_t> bytes(length, 0);
      if (!core::StrToBinary(text, bytes.data(), length)) return false;
      std::memcpy(t, bytes.data(), length);
      return true;
    }
    default: return true;
  }
}

}  // namespace

// Both lengths are in bytes and include the length byte or closing zero of a string. The buffers
// must not overlap, because the raw copy clears the target before it reads the source.
bool ConvDataTypeValue(const void* source, uint8_t source_type, uint16_t source_length,
                       bool strict, uint16_t target_length, uint8_t target_type, void* target) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* t = static_cast<uint8_t*>(target);
  if (source == nullptr || target == nullptr) return false;
  // A value that is no string goes into these types as its bytes, not as text: an ftLongInt in a
  // 6-byte ftBinary gives its 4 bytes and two zeros. Strict requires equal lengths.
  if ((target_type == ftBinary || target_type == ftCode) && source_type != ftAsciz &&
      source_type != ftMemo && source_type != ftString) {
    if (strict && source_length != target_length) return false;
    std::memset(t, 0, target_length);
    std::memcpy(t, s, std::min(source_length, target_length));
    return true;
  }
  Value v;
  if (!ReadSource(s, source_type, source_length, v)) return false;
  // These targets have no conversion here: the answer is true but nothing is written, so true
  // alone does not tell a caller that the target was filled.
  if (target_type > ftBinary || target_type == ftNone || target_type == ftMasked ||
      target_type == ftReal || target_type == ftBlock32)
    return true;
  if (target_type != ftCode && target_type != ftBinary && !Bring(v, target_type)) return false;
  if ((target_type == ftCode || target_type == ftBinary) && v.cls != Class::kText) return false;
  return Store(v, strict, target_length, target_type, t);
}

// --- Record re-creation --------------------------------------------------------------------------

void ReCreateRec(core::TObject* object, tIARecord*& record) {
  // Records of any other class are left as they are. Until the last lines record still points to
  // the old object, whose values are read while the new one is filled.
  auto* old = dynamic_cast<tMemRecord*>(record);
  if (old == nullptr) return;
  tIARecord& now = *ExtractRec(object);
  core::Owned<tMemRecord> fresh(new tMemRecord(old->FieldNum(), old->DataFName(), old->DataName()));
  // Indexed by field number, so element 0 is unused; -1 marks a field that the current definition
  // lacks, which keeps its old definition and value.
  std::vector<int> from(static_cast<size_t>(old->FieldNum()) + 1, -1);
  for (int n = 1; n <= old->FieldNum(); ++n) {
    const int m = now.FieldFromName(old->FieldSelfName(n));
    if (m <= 0) {
      fresh->CopyFieldDef(*old, n);
      continue;
    }
    from[static_cast<size_t>(n)] = m;
    const uint8_t type = now.FieldType(m);
    const uint32_t width = now.FieldLen(m);
    // AddField gets one byte less than FieldLen for these types, so a width of 11 is passed as 10.
    // The test for 0 keeps the width from wrapping to 65535.
    const bool counted = type == ftAsciz || type == ftMemo || type == ftString || type == ftBinary;
    fresh->AddField(type, static_cast<uint16_t>(counted && width > 0 ? width - 1 : width),
                    now.FieldSelfName(m), now.FullFieldSelfName(m), now.GetFieldPicture(m));
    // The second loop uses one number n for both records, so each pass here must add exactly one
    // field, in the old order.
    const int k = fresh->FieldNum();
    fresh->SetAlias(k, old->FieldSelfName(n), old->FullFieldSelfName(n));
    fresh->SetFullSize(k, static_cast<uint8_t>(now.FullSize(m)));
    if (type == ftSingle || type == ftDouble) fresh->SetDecimal(k, now.GetFieldDecimals(m));
    fresh->SetSpecific(k, old->FieldSpecific(n) | 0x2000);
    if (type == ftCode) fresh->SetInfo(k, now.FieldInfo(m));
  }
  fresh->AllocateRecord();
  std::vector<uint8_t> value, converted;
  for (int n = 1; n <= old->FieldNum(); ++n) {
    value.assign(old->FieldLen(n), 0);
    old->GetField(n, value.data());
    if (from[static_cast<size_t>(n)] < 0) {
      fresh->SetField(n, value.data());
      continue;
    }
    converted.assign(fresh->FieldLen(n), 0);
    // The result is ignored: converted was cleared just above, so a value that cannot be converted
    // leaves zero bytes. Without strict, text too long for the new field is cut.
    ConvDataTypeValue(value.data(), old->FieldType(n), static_cast<uint16_t>(value.size()), false,
                      static_cast<uint16_t>(converted.size()), fresh->FieldType(n), converted.data());
    fresh->SetField(n, converted.data());
  }
  core::DisposeObject(old);
  record = fresh.release();
}

// --- Descriptive text ----------------------------------------------------------------------------

namespace {

using Visited = std::set<std::pair<const TSubSchema*, int32_t>>;

// The database a record's references are looked up in: its table's, else the main one.
tASubd* RecordDataBase(tIARecord& record) {
  tASubd* database = nullptr;
  if (auto* bound = dynamic_cast<tSRecord*>(&record)) database = GetOwnDataBase(bound->Table());
  return database != nullptr ? database : GetMainSUBD();
}

// The table whose main key is the field's class; none when the field refers to nothing.
TSubSchema* ReferencedTable(tASubd* database, tIARecord& record, int n) {
  return database != nullptr ? database->Schema()->GetFieldMain(record.FieldSelfName(n)) : nullptr;
}

// Opens the referenced table with the record of the key value loaded and runs `found` on it
// (its number, its table); nothing runs when there is no such record.
template <class F>
void WithReferenced(tASubd* database, TSubSchema* ref, const std::string& domain,
                    const void* value, F&& found) {
  core::Owned<tTable> table(database->GetSubNotVirtTable(ref->GetSubSchemaName()));
  if (table == nullptr) return;
  const int key = table->Rec()->FieldFromName(domain);
  const int32_t number = key > 0 ? table->GetFromKey(key, value) : -1;
  if (number > 0) found(number, *table);
  // The table is disposed of here, so found must copy what it needs and keep no reference to the
  // table or its record.
  core::DisposeObject(table);
}

// Walks the sense fields depth first, appending to one shared text. A reference adds the text of
// the record it points to, never its own key value. nested puts a comma before a referenced
// record's text: "A" followed by a record with "B" and "C" gives "A, B C".
void SenseWalk(tIARecord& record, std::string_view skipped, bool nested, Visited& visited,
               std::string& text) {
  tASubd* database = RecordDataBase(record);
  for (int n = 1; n <= record.FieldNum(); ++n) {
    if ((record.FieldSpecific(n) & kFieldSense) == 0 || record.FieldName(n) == skipped) continue;
    if (TSubSchema* ref = ReferencedTable(database, record, n)) {
      std::vector<uint8_t> value(record.FieldLen(n), 0);
      record.GetField(n, value.data());
      WithReferenced(database, ref, record.FieldSelfName(n), value.data(), [&](int32_t number, tTable& table) {
        // Each pair of table and record number is walked just once, which ends the recursion when
        // records refer to each other in a circle. The skipped name holds for the outer record
        // only.
        if (visited.insert({ref, number}).second) SenseWalk(*table.Rec(), {}, true, visited, text);
      });
      continue;
    }
    const std::string part = core::TrimSp(record.FieldToStr(n));
    if (!text.empty()) {
      if (nested) text += ",";
      nested = false;
      text += " ";
    }
    text += part;
  }
}

}  // namespace

std::string GetSenseText(core::TObject* object, std::string_view skipped_field) {
  if (object == nullptr) core::Raise(EDBException(1));
  tIARecord* record = ExtractRec(object);
  Visited visited;
  std::string text;
  SenseWalk(*record, skipped_field, false, visited, text);
  return text;
}

// The key value comes from the caller, not from the record, and must have that field's layout. A
// null object raises, while a bad field number, a null value or a missing record gives an empty
// string.
std::string GetSenseStr(core::TObject* object, int field, const void* value) {
  if (object == nullptr) core::Raise(EDBException(1));
  tIARecord* record = ExtractRec(object);
  if (field < 1 || field > record->FieldNum() || value == nullptr) return {};
  tASubd* database = RecordDataBase(*record);
  TSubSchema* ref = ReferencedTable(database, *record, field);
  if (ref == nullptr) return {};
  std::string text;
  WithReferenced(database, ref, record->FieldSelfName(field), value, [&](int32_t, tTable& table) {
    tIARecord& found = *table.Rec();
    for (int n = 1; n <= found.FieldNum(); ++n)
      if (found.FieldSpecific(n) & kFieldSense) {
        text = core::TrimSp(found.FieldToStr(n));
        break;
      }
  });
  return text;
}

// --- Link paths ----------------------------------------------------------------------------------

namespace {

// Field numbers start at 1, the index at 0. The alias is preferred because ResolveField looks for
// aliases first; a missing field gives an empty name, which ResolveField answers with -1.
std::string SubFieldName(const TSubSchema* table, int n) {
  if (table == nullptr || n < 1) return {};
  tpSubSchemaField* f = table->FindFieldIndexSub(n - 1);
  if (f == nullptr) return {};
  if (!f->GetAliasName().empty()) return std::string(f->GetAliasName());
  return f->SchemaField() != nullptr ? std::string(f->SchemaField()->GetFieldName()) : std::string();
}

int ResolveField(const TSubSchema* table, std::string_view name) {
  if (name.empty()) return -1;
  const int n = table->FindAliasField(name);
  return n > 0 ? n : table->FindField(name);
}

}  // namespace

// Two steps are written as 2, table, outgoing, incoming, table, outgoing: the first step has no
// incoming name, and a step with an empty table name has no outgoing one. A null path is written
// as 0.
void WriteTransInfo(core::tStream& stream, const tTransInfo* info) {
  const size_t n = info != nullptr ? info->steps.size() : 0;
  stream.WriteU16(static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const TransStep& step = info->steps[i];
    if (i > 0) stream.WriteStr(SubFieldName(step.table, step.incoming));
    const std::string name = step.table != nullptr ? std::string(step.table->GetSubSchemaName()) : "";
    stream.WriteStr(name);
    if (!name.empty()) stream.WriteStr(SubFieldName(step.table, step.outgoing));
  }
}

// info is emptied first and set only when no step failed, so false leaves no half-built path. A
// count of 0 answers true with info still empty.
bool ReadTransInfo(core::tStream& stream, PTransInfo& info, tASubd* database) {
  info.reset();
  const uint16_t n = stream.ReadU16();
  if (n == 0) return true;
  if (database == nullptr) database = GetMainSUBD();
  PTransInfo path = NewTransInfo(n);
  bool ok = true;
  for (uint16_t i = 0; i < n; ++i) {
    TransStep& step = path->steps[i];
    std::string incoming, name, outgoing;
    if (i > 0) stream.ReadShortStr(incoming);
    stream.ReadShortStr(name);
    if (!name.empty()) stream.ReadShortStr(outgoing);
    // After a failure the loop still reads the strings of the remaining steps, so the stream ends
    // up right after the path, and nothing more is reported.
    if (!ok || name.empty()) continue;
    step.table = database != nullptr ? database->Schema()->FindSubSchemaAddr(FoldName(name)) : nullptr;
    if (step.table == nullptr) {
      NotifyInvalid(&stream, core::Format("Не найден описатель таблицы \"%s\".", name.c_str()));
      ok = false;
      continue;
    }
    if (i > 0) {
      const int f = ResolveField(step.table, incoming);
      if (f <= 0) {
        NotifyInvalid(&stream, core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".",
                                            incoming.c_str(), name.c_str()));
        ok = false;
        continue;
      }
      step.incoming = static_cast<int16_t>(f);
    }
    // The last step has no next table to lead to, so its outgoing field may be missing; for the
    // others that is an error.
    const int f = ResolveField(step.table, outgoing);
    if (f > 0) {
      step.outgoing = static_cast<int16_t>(f);
    } else if (i + 1 < n) {
      NotifyInvalid(&stream, core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".",
                                          outgoing.c_str(), name.c_str()));
      ok = false;
    }
  }
  if (ok) info = std::move(path);
  return ok;
}

// Moves the first step to another table by field name, since a field may have another number
// there. Fields without a counterpart become -1, and those below 1 stay as they are.
void TITransferToTable(tTransInfo* info, TSubSchema* table) {
  if (info == nullptr || info->steps.empty() || table == nullptr) return;
  TransStep& step = info->steps.front();
  auto rebind = [&](int16_t& field) {
    if (field < 1) return;
    const int n = ResolveField(table, SubFieldName(step.table, field));
    field = static_cast<int16_t>(n > 0 ? n : -1);
  };
  rebind(step.incoming);
  rebind(step.outgoing);
  // Assigned last, because rebind reads the old names through step.table.
  step.table = table;
}

}  // namespace dblayer
