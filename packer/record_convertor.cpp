/*
 * Fills a destination record from a source record of another layout, one destination field at a
 * time. Setup in CreateWithParams pairs the fields by name and stores one entry per destination
 * field: its source, a kind and a length limit. ConvertRecord then walks these entries for each
 * record: ConvertField copies equal fields directly and sends the others through RunKind, which
 * builds the value in the shared buffer_ before it is stored. Problems come back as bit codes and
 * go to the caller's handler without stopping the record. Setup has to come before any conversion,
 * and buffer_ makes one convertor unfit for two conversions at once.
 */
#include "packer/record_convertor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/byte_codes.h"
#include "core/date_pictures.h"
#include "core/exceptions.h"
#include "core/strings.h"
#include "dblayer/field_types.h"
#include "dblayer/value_convert.h"

namespace packer {

VT_DEFINE_CLASS(TRecordConvertor, core::tSObject, 0)

using namespace dblayer;

namespace {

// Relies on the number types having adjacent constants from ftShortInt to ftExtended; a type
// constant placed between them would count as a number.
bool IsNumber(uint8_t t) {
  return t >= ftShortInt && t <= ftExtended;
}
bool IsIntegerType(uint8_t t) {
  return t >= ftShortInt && t <= ftLongInt;
}
bool IsFloat(uint8_t t) {
  return t == ftSingle || t == ftReal || t == ftDouble || t == ftExtended;
}
bool IsText(uint8_t t) {
  return t == ftAsciz || t == ftString;
}
// Wider than IsText by ftMemo: a memo can receive any value that converts to text, but as a source
// it converts only to another text type.
bool IsTextDest(uint8_t t) {
  return t == ftAsciz || t == ftMemo || t == ftString;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The kind of a pair that is not identical; kNone for a pair that does not convert.
tConvKind KindOf(uint8_t from, uint8_t to) {
  // The order matters: the text-to-text test has to come before the text-source switch, which
  // knows no text destination and would let such a pair fall through.
  if (IsNumber(from) && IsNumber(to)) return tConvKind::kNumber;
  if ((IsText(from) || from == ftMemo) && IsTextDest(to)) return tConvKind::kText;
  if (from == ftCode && to == ftCode) return tConvKind::kCode;
  if (IsText(from)) {
    switch (to) {
      case ftDate: return tConvKind::kTextToDate;
      case ftCode: return tConvKind::kTextToCode;
      case ftTime: return tConvKind::kTextToTime;
      case ftBoolean: return tConvKind::kTextToBoolean;
      case ftBinary: return tConvKind::kTextToBinary;
      default: if (IsNumber(to)) return tConvKind::kTextToNumber;
    }
  }
  if (IsTextDest(to)) {
    switch (from) {
      case ftDate: return tConvKind::kDateToText;
      case ftTime: return tConvKind::kTimeToText;
      case ftBoolean: return tConvKind::kBooleanToText;
      case ftCode: return tConvKind::kCodeToText;
      case ftBinary: return tConvKind::kBinaryToText;
      default: if (IsNumber(from)) return tConvKind::kNumberToText;
    }
  }
  if (IsNumber(from) && to == ftCode) return tConvKind::kNumberToCode;
  if (from == ftCode && IsNumber(to)) return tConvKind::kCodeToNumber;
  if (from == ftBinary && to == ftBinary) return tConvKind::kBinary;
  return tConvKind::kNone;
}

// The field's text by its stored form.
std::string SourceText(tIARecord& rec, int n) {
  // The two spare zero bytes end a zero-terminated text even when it fills its whole field.
  std::vector<uint8_t> raw(rec.FieldLen(n) + 2, 0);
  rec.GetField(n, raw.data());
  if (rec.FieldType(n) == ftString) {
    // The length byte comes from stored data, so it is limited to the field's size: a byte of 200
    // in an 11-byte field reads 11 characters, not 200.
    const size_t length = std::min<size_t>(raw[0], raw.size() - 2);
    return std::string(reinterpret_cast<const char*>(raw.data() + 1), length);
  }
  return std::string(reinterpret_cast<const char*>(raw.data()));
}

// The text stored into a text destination under the maximum; false when it was cut.
bool StoreText(std::string_view text, uint8_t to, long double maximum, uint8_t* buffer) {
  const std::string z(text);
  return StrConvert(z.c_str(), ftAsciz, buffer, static_cast<int32_t>(maximum), to);
}

}  // namespace

// Repairs a damaged day or month where it can instead of refusing the text: "45.12.2023" becomes
// "05/12/2023". The length is checked on the untrimmed text, so a date with an extra blank gives
// 0.
uint16_t AscToDate(std::string_view text) {
  const std::string trimmed = core::TrimSp(text);
  if (trimmed.empty() || trimmed == "/  /") return 0;
  if (text.size() != 8 && text.size() != 10) return 0;
  std::string s(text);
  for (char& c : s)
    if (c == '-' || c == '.') c = '/';
  if (s[2] != '/' || s[5] != '/') return 0;
  // A year of zeros alone marks an empty date, whose "00" day and month are left as they are. With
  // a real year they are raised to 01: "00.00.2024" is read as "01/01/2024".
  bool null_year = true;
  for (size_t i = 6; i < s.size(); ++i)
    if (s[i] >= '1' && s[i] <= '9') null_year = false;
  if (s[0] < '0' || s[0] > '3') s[0] = '0';
  if (!IsDigit(s[1])) s[1] = '1';
  if (s[3] != '0' && s[3] != '1') s[3] = '0';
  if (!IsDigit(s[4])) s[4] = '1';
  if (!null_year) {
    if (s.compare(0, 2, "00") == 0) s.replace(0, 2, "01");
    if (s.compare(3, 2, "00") == 0) s.replace(3, 2, "01");
  }
  const uint16_t date = core::DateStringToDate(s.size() == 8 ? "dd/mm/yy" : "dd/mm/yyyy", s);
  // 0xFFFF is the parser's failure value; callers get 0 instead, the same as for a blank text.
  return date == 0xFFFF ? 0 : date;
}

int GoodFieldFromName(tIARecord* source, std::string_view name) {
  if (source->IsCompaund()) {
    std::string own = source->DataName();
    if (own.empty()) own = source->DataFName();
    // The qualifier is the table's name, or its file name when it has none, cut to 8 characters.
    if (own.size() > 8) own.resize(8);
    const int n = source->CvalFieldFromName(name, own);
    if (n > 0) return n;
  }
  return source->FieldFromName(name);
}

// After Detach, or after a first Create that raised, both pointers are null and the records stay
// with the caller.
TRecordConvertor::~TRecordConvertor() {
  if (records_belong_to_caller_ == 0) {
    if (source_ != nullptr) core::DisposeObject(source_);
    if (dest_ != nullptr && dest_ != source_) core::DisposeObject(dest_);
  }
}

void TRecordConvertor::Create(tIARecord* source, tConvErrorProc callback, tIARecord* dest) {
  CreateWithParams(source, 0, callback, dest);
}

// Runs after construction, so the virtual FillInfoRec and FieldNumberFromName reach a derived
// class's versions. The null check comes before the pointers are stored, so a refused record isn't
// taken over.
void TRecordConvertor::CreateWithParams(tIARecord* source, int32_t user, tConvErrorProc callback,
                                        tIARecord* dest) {
  user_ = user;
  callback_ = callback;
  if (source == nullptr || dest == nullptr)
    core::Raise(core::EError("Ошибка инициализации конвертора инт. записей: некорректная инт. запись(и)", true));
  source_ = source;
  dest_ = dest;
  // Entries follow the destination: field n, counted from 1, has entry n - 1, and source fields
  // that no destination name matches are simply not carried.
  count_ = static_cast<int16_t>(dest->FieldNum());
  entries_.assign(static_cast<size_t>(count_), tConvEntry());
  uint32_t longest = 0;
  for (int n = 1; n <= source->FieldNum(); ++n) longest = std::max(longest, source->FieldLen(n));
  for (int n = 1; n <= dest->FieldNum(); ++n) longest = std::max(longest, dest->FieldLen(n));
  // Room for the zero a text conversion writes past its maximum.
  buffer_.assign(longest + 2, 0);
  may_convert_ = 0;
  for (int n = 1; n <= count_; ++n) FillInfoRec(n);
}

int TRecordConvertor::FieldNumberFromName(tIARecord* source, tIARecord*, std::string_view name) {
  return GoodFieldFromName(source, name);
}

void TRecordConvertor::FillInfoRec(int n) {
  tConvEntry& e = entries_[static_cast<size_t>(n - 1)];
  int source = FieldNumberFromName(source_, dest_, dest_->FieldName(n));
  if (source < 0) source = 0;
  // Set before the early returns below, so a unique field with no usable source still gets a value
  // made from the record number.
  if (dest_->FieldSpecific(n) & 0x4000) e.flags |= kEntryUnique;
  e.dest_type = dest_->FieldType(n);
  const long double dest_length = dest_->FieldLen(n);
  // One byte of the field is not available to the value: a 21-byte text field takes 20 characters.
  // Code fields use their full length, set further down.
  if (IsTextDest(e.dest_type) || e.dest_type == ftBinary) e.maximum = dest_length - 1;
  if (source == 0) return;
  e.source = static_cast<int16_t>(source);
  e.source_type = source_->FieldType(source);
  const uint8_t t = e.source_type;
  const bool sized = t == ftAsciz || t == ftMemo || t == ftString || t == ftCode || t == ftBinary;
  // Types with a declared length must also match in length to be copied raw; otherwise even a pair
  // of one type goes through KindOf, so that a cut can be reported.
  if (t == e.dest_type && (!sized || source_->FieldLen(source) == dest_->FieldLen(n))) {
    e.flags |= kEntryIdentical;
  } else {
    e.kind = KindOf(t, e.dest_type);
    if (e.kind == tConvKind::kNone) {
      // Clearing the source makes an inconvertible pair behave exactly like a missing one in
      // ConvertField.
      e.source = 0;
      return;
    }
    if (e.kind == tConvKind::kCode) e.maximum = dest_length;
  }
  // Reached only by a field with a usable source, so MayConvert is false when no pair at all
  // converts.
  may_convert_ = 1;
}

// Stores the value even when a problem code is returned, so a cut or zeroed value does reach the
// destination.
uint16_t TRecordConvertor::ConvertField(int n, int32_t record) {
  const tConvEntry& e = entries_.at(static_cast<size_t>(n - 1));
  // The destination field is left untouched here: unless the caller clears the record between
  // conversions, it keeps the value of the previous one.
  if ((e.flags & kEntrySkip) || (e.source == 0 && !(e.flags & kEntryUnique))) return 0;
  // Several kinds write only part of the buffer or nothing at all, and count on the zeros being
  // there.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  uint16_t code = 0;
  if (e.source == 0)
    FormUnicalValue(record, n, buffer_.data());
  else if (e.flags & kEntryIdentical) {
    // Raw bytes: a text that fills its whole field has no closing zero, and reading it as a
    // text would cut its last character.
    uint8_t* from = source_->GetFieldAddr(e.source);
    uint8_t* to = dest_->GetFieldAddr(n);
    // Without a direct address on both sides, the value takes the longer way through buffer_ and
    // SetField.
    if (from != nullptr && to != nullptr) {
      std::memmove(to, from, std::min(source_->FieldLen(e.source), dest_->FieldLen(n)));
      return 0;
    }
    source_->GetField(e.source, buffer_.data());
  } else {
    code = RunKind(e, n);
  }
  dest_->SetField(n, buffer_.data());
  return code;
}

uint16_t TRecordConvertor::RunKind(const tConvEntry& e, int n) {
  uint8_t* out = buffer_.data();
  const uint32_t dest_length = dest_->FieldLen(n);
  switch (e.kind) {
    case tConvKind::kText:
    case tConvKind::kCode: {
      // A counted string is handed over in its stored form, without the trimming of trailing
      // blanks done below for the other text sources.
      if (e.source_type == ftString && e.kind == tConvKind::kText) {
        std::vector<uint8_t> raw(source_->FieldLen(e.source) + 2, 0);
        source_->GetField(e.source, raw.data());
        return StrConvert(raw.data(), ftString, out, static_cast<int32_t>(e.maximum), e.dest_type) ? 0 : kConvTextCut;
      }
      if (e.kind == tConvKind::kCode) {
        std::vector<uint8_t> raw(source_->FieldLen(e.source), 0);
        source_->GetField(e.source, raw.data());
        // Trailing zeros don't count as content: the code 5, 7, 0, 0 fits a 2-byte field without a
        // report, while 5, 7, 1, 0 is stored as 5, 7 and reported as cut.
        size_t used = raw.size();
        while (used > 0 && raw[used - 1] == 0) --used;
        const size_t room = static_cast<size_t>(e.maximum);
        std::memcpy(out, raw.data(), std::min(used, room));
        return used <= room ? 0 : kConvTextCut;
      }
      // Trailing blanks go first, so a short name padded to 20 characters isn't reported as cut
      // when it moves to a 10-character field.
      std::string text = SourceText(*source_, e.source);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
      return StoreText(text, e.dest_type, e.maximum, out) ? 0 : kConvTextCut;
    }
    case tConvKind::kTextToDate: {
      // An unreadable date becomes 0 with no problem code, so the caller can't tell it from a
      // blank one.
      const uint16_t date = AscToDate(SourceText(*source_, e.source));
      std::memcpy(out, &date, 2);
      return 0;
    }
    case tConvKind::kTextToCode:
      core::StrToCode(core::TrimSp(SourceText(*source_, e.source)), dest_length, out);
      return 0;
    case tConvKind::kTextToTime: {
      const std::string text = core::TrimSp(SourceText(*source_, e.source));
      // Under 6 characters means no seconds. A failed parse leaves the zeros of the cleared buffer
      // and reports nothing.
      const int32_t time = core::TimeStringToTime(text.size() < 6 ? "hh:mm" : "hh:mm:ss", text);
      if (time != -1) std::memcpy(out, &time, 4);
      return 0;
    }
    case tConvKind::kTextToBoolean: {
      const std::string text = core::TrimSp(SourceText(*source_, e.source));
      // Only these two spellings give true; any other text becomes false without a report.
      out[0] = text == "Да" || text == "ДА" ? 1 : 0;
      return 0;
    }
    case tConvKind::kDateToText:
    case tConvKind::kTimeToText:
    case tConvKind::kBooleanToText:
    case tConvKind::kCodeToText: {
      const std::string text = core::TrimRightSp(source_->FieldToStr(e.source, 255));
      return StoreText(text, e.dest_type, e.maximum, out) ? 0 : kConvTextCut;
    }
    case tConvKind::kTextToNumber: {
      std::string text = core::TrimSp(SourceText(*source_, e.source));
      uint16_t code = 0;
      auto number_end = [](char c) { return c == '.' || IsDigit(c); };
      auto number_start = [](char c) { return c == '+' || c == '-' || c == '.' || IsDigit(c); };
      // Foreign characters at the ends are reported but stripped: "12 kg" stores 12 with
      // kConvBadChars. Inside the number they cost the value: "1-5" stores 0. A blank text is 0
      // with no report.
      if (!text.empty() && (!number_end(text.back()) || !number_start(text.front()))) code |= kConvBadChars;
      while (!text.empty() && !number_end(text.back())) text.pop_back();
      size_t lead = 0;
      while (lead < text.size() && !number_start(text[lead])) ++lead;
      text.erase(0, lead);
      long double x = 0;
      if (!text.empty()) {
        char* end = nullptr;
        x = std::strtold(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !std::isfinite(x)) {
          code |= kConvBadChars;
          x = 0;
        }
      }
      // A number outside a whole-number field's range leaves 0, as between two number fields.
      if (long double in_range = x; IsIntegerType(e.dest_type) && IsOverFlow(in_range, e.dest_type)) {
        std::memset(out, 0, FixedTypeWidth(e.dest_type));
        return code + kConvNumber;
      }
      NumericConvert(&x, ftExtended, out, e.dest_type);
      // Reading the stored value back shows what the destination type lost: 3.7 into a
      // whole-number field is reported, 3.004 is within the tolerance.
      if (std::fabs(Ext(out, e.dest_type) - x) >= 0.01L) code += kConvNumber;
      return code;
    }
    case tConvKind::kNumberToText: {
      std::string text = source_->NumFieldToStr(e.source, static_cast<uint8_t>(std::min<uint16_t>(source_->FullSize(e.source), 255)),
                                                source_->GetFieldDecimals(e.source), 255);
      const size_t lead = text.find_first_not_of(' ');
      text.erase(0, lead == std::string::npos ? text.size() : lead);
      return StoreText(text, e.dest_type, e.maximum, out) ? 0 : kConvTextCut;
    }
    case tConvKind::kNumber:
    case tConvKind::kNumberToCode:
    case tConvKind::kCodeToNumber: {
      std::vector<uint8_t> raw(std::max<uint32_t>(source_->FieldLen(e.source), 16), 0);
      source_->GetField(e.source, raw.data());
      // A code takes part as a single byte: only its first byte is read, and further bytes of a
      // destination code stay zero.
      const uint8_t from = e.source_type == ftCode ? uint8_t{ftByte} : e.source_type;
      const uint8_t to = e.dest_type == ftCode ? uint8_t{ftByte} : e.dest_type;
      if (NumericConvert(raw.data(), from, out, to)) return 0;
      // Double to single is seldom exact, so a difference under 0.01 between two floating types is
      // no problem.
      if (IsFloat(from) && IsFloat(to) && std::fabs(Ext(raw.data(), from) - Ext(out, to)) < 0.01L) return 0;
      // A whole number that doesn't fit leaves 0 rather than whatever the failed conversion wrote.
      if (IsIntegerType(from) && IsIntegerType(to)) std::memset(out, 0, FixedTypeWidth(to));
      return kConvNumber;
    }
    case tConvKind::kBinary: {
      const size_t length = source_->FieldLen(e.source) - 1;
      std::vector<uint8_t> raw(source_->FieldLen(e.source), 0);
      source_->GetField(e.source, raw.data());
      const size_t room = static_cast<size_t>(e.maximum);
      std::memcpy(out, raw.data(), std::min(length, room));
      // Judged by the declared lengths, not the content: 16 bytes into 8 is reported for each
      // record, even when the lost bytes are zero.
      return length > room ? kConvBinaryCut : 0;
    }
    case tConvKind::kTextToBinary: {
      std::string text = core::TrimSp(SourceText(*source_, e.source));
      for (char c : text)
        if (!IsDigit(c) && !(c >= 'A' && c <= 'F') && !(c >= 'a' && c <= 'f')) return kConvBadChars;
      uint16_t code = 0;
      const size_t room = static_cast<size_t>(e.maximum);
      // Two hex digits make a byte, so 8 bytes of room take 16 digits and a text of 20 loses its
      // last 4.
      if (text.size() > 2 * room) {
        text.resize(2 * room);
        code |= kConvTextCut;
      }
      if (text.size() % 2 != 0) {
        // An odd digit count is completed with a zero, "ABC" becoming "ABC0". At 255 digits, the
        // most that kBinaryToText produces, the last digit is half of a cut byte and is dropped
        // instead.
        if (text.size() == 255) {
          text.resize(254);
          code |= kConvTextCut;
        } else {
          text.push_back('0');
        }
      }
      if (!core::StrToBinary(text, out, room)) {
        // Removes any bytes written before the failure, so the field gets zeros and not part of a
        // value.
        std::fill(buffer_.begin(), buffer_.end(), 0);
        return kConvBadChars;
      }
      return code;
    }
    case tConvKind::kBinaryToText: {
      const size_t length = source_->FieldLen(e.source) - 1;
      std::vector<uint8_t> raw(source_->FieldLen(e.source), 0);
      source_->GetField(e.source, raw.data());
      std::string text = core::BinaryToStr(raw.data(), std::min<size_t>(length, 255));
      if (text.size() > 255) text.resize(255);
      const bool fits = StoreText(text, e.dest_type, e.maximum, out);
      // 127 bytes make 254 digits and fit the 255-character limit; 128 would need 256, so from
      // there on the cut is reported even if the destination had room.
      return fits && length < 128 ? 0 : kConvTextCut;
    }
    default:
      return 0;
  }
}

// Goes on past a failed field, so the handler may be called several times for one record, once per
// field with that field's bits combined.
bool TRecordConvertor::ConvertRecord(int32_t record) {
  bool clean = true;
  for (int n = 1; n <= count_; ++n) {
    const uint16_t code = ConvertField(n, record);
    if (code != 0) {
      InformAboutError(code, record, dest_, static_cast<int16_t>(n));
      clean = false;
    }
  }
  return clean;
}

// Turns the record number into a value of the destination's type, for unique fields without a
// source. Expects a zeroed buffer; ConvertField returns no problem code for such values.
void TRecordConvertor::FormUnicalValue(int32_t record, int n, uint8_t* buffer) {
  const tConvEntry& e = entries_.at(static_cast<size_t>(n - 1));
  const uint8_t t = e.dest_type;
  if (IsTextDest(t)) {
    StoreText(std::to_string(record), t, e.maximum, buffer);
  } else if (IsNumber(t)) {
    NumericConvert(&record, ftLongInt, buffer, t);
  } else if (t == ftCode) {
    if (record < 256) {
      buffer[0] = static_cast<uint8_t>(record);
    } else {
      buffer[0] = static_cast<uint8_t>(record / 255);
      if (dest_->FieldLen(n) > 1) buffer[1] = static_cast<uint8_t>(record % 255);
    }
  } else if (t == ftBinary) {
    const uint32_t length = dest_->FieldLen(n);
    std::memset(buffer, 0, length);
    const uint32_t bytes = std::min<uint32_t>(length == 0 ? 0 : length - 1, 4);
    // Lowest byte first: record 258 gives 2, 1, 0, 0 when the field has room for four bytes.
    for (uint32_t i = 0; i < bytes; ++i) buffer[i] = static_cast<uint8_t>(static_cast<uint32_t>(record) >> (8 * i));
  }
}

// Position counts as well as content: the same fields in another order give false, and so does an
// extra source field.
bool TRecordConvertor::FullIdentic() {
  if (source_ == nullptr || dest_ == nullptr || source_->FieldNum() != count_) return false;
  for (int n = 1; n <= count_; ++n) {
    const tConvEntry& e = entries_[static_cast<size_t>(n - 1)];
    if (!(e.flags & kEntryIdentical) || e.source != n) return false;
    // These attribute bits don't affect the conversion of a value, yet a difference in them still
    // makes the layouts unequal.
    if ((source_->FieldSpecific(n) & 0x77000) != (dest_->FieldSpecific(n) & 0x77000)) return false;
  }
  return true;
}

// The method set with SetErrorMethod replaces the plain callback; the two are not both called.
// With neither, the code is dropped and ConvertRecord's false result is the only sign.
void TRecordConvertor::InformAboutError(uint16_t code, int32_t record, tIARecord* rec, int16_t field) {
  if (error_method_)
    error_method_(code, record, field, rec);
  else if (callback_ != nullptr)
    callback_(code, record, field, rec);
}

}  // namespace packer
