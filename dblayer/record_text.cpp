// The display text of a record's field and whether a field has a value.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_codes.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/real48.h"
#include "dblayer/field_text.h"
#include "dblayer/field_types.h"
#include "dblayer/stored_values.h"
#include "dblayer/records.h"

namespace dblayer {

namespace {

using internal::LoadSigned;
using internal::LoadUnsigned;

// The number width and decimals of the text conversion: process-wide, as every conversion
// changes them (one thread at a time uses records).
uint8_t g_number_width = 0;
// FieldToStr clears only the width, so a real field shown through it uses the decimals left by the
// last NumFieldToStr.
uint8_t g_decimals = 0;

constexpr char kGroupSeparator = '`';
// Takes the last place of a text cut to the display width, so that a shortened value can be told
// from a whole one.
constexpr char kCutMark = 16;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}



// Copies the bytes rather than casting the pointer, so p needs no alignment. Pass only the four
// real types: any other code is read as a ten-byte value.
long double LoadReal(uint8_t code, const uint8_t* p) {
  switch (code) {
    case ftSingle: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case ftReal: return core::Real48ToExtended(p);
    case ftDouble: {
      double v;
      std::memcpy(&v, p, 8);
      return v;
    }
    default: {
      // Ten bytes are the x87 extended form; starting from zero gives the remaining bytes of a
      // wider long double a defined value.
      long double v = 0;
      std::memcpy(&v, p, 10);
      return v;
    }
  }
}

void TrimRightControls(std::string& text) {
  while (!text.empty() && static_cast<uint8_t>(text.back()) <= 32) text.pop_back();
}

}  // namespace

uint8_t DisplayNumberWidth() {
  return g_number_width;
}
uint8_t DisplayDecimals() {
  return g_decimals;
}

// Groups digits by three outwards from the decimal point: 1234567.12345 has its point at position
// 8, so separators go in at 12, then at 5 and 2, giving 1`234`567.123`45.
std::string RecordDigitGroups(std::string_view source) {
  std::string s(source);
  auto at = [&](size_t pos) { return s[pos - 1]; };  // 1-based
  size_t a = s.find('.');
  if (a != std::string::npos) {
    a += 1;
    // The step is 4, not 3: the separator just inserted has moved the remaining digits one place
    // right.
    for (size_t p = a + 4; p <= s.size() && IsDigit(at(p)); p += 4) s.insert(p - 1, 1, kGroupSeparator);
  } else {
    // Without a point, counting starts just after the last digit, so blanks behind the number do
    // not shift the groups. A text with no digit is returned unchanged.
    a = 0;
    for (size_t i = s.size(); i > 0; --i)
      if (IsDigit(s[i - 1])) {
        a = i + 1;
        break;
      }
    if (a == 0) return s;
  }
  // The position is signed because it drops below zero on short numbers, where an unsigned one
  // would wrap to a huge index.
  for (ptrdiff_t p = static_cast<ptrdiff_t>(a) - 3; p > 1 && IsDigit(at(static_cast<size_t>(p)));
       p -= 3)
    s.insert(static_cast<size_t>(p - 1), 1, kGroupSeparator);
  return s;
}

// Day 0 and the empty date both give a blank pattern as long as a real date of that width. Below
// width 10 the year keeps two digits, so 2024 shows as 24.
std::string RecordDateText(uint16_t day, int width) {
  if (day == 0 || day == core::kEmptyDate) return width >= 10 ? "  /  /    " : "  /  /  ";
  // The whole word has nine letters, so it is used from width 9 on, while a numeric date needs 10.
  if (day == core::kPerpetualDate) return width > 8 ? "БЕССРОЧНО" : "БЕССРОЧ.";
  int32_t d = 0, m = 0, y = 0;
  core::DateToDMY(day, d, m, y);
  if (width >= 10) return core::Format("%02d/%02d/%04d", d, m, y);
  return core::Format("%02d/%02d/%02d", d, m, y % 100);
}

std::string RecordPeriodText(uint16_t period) {
  int days = 0, months = 0, years = 0;
  core::DateDiff(0, period, days, months, years);
  return core::Format("%02d:%02d:%02d", years, months, days);
}

std::string tIARecord::FieldToStr(int n, uint8_t limit) {
  CheckFNum(n);
  g_number_width = 0;
  return ConvertToText(n, limit);
}

std::string tIARecord::NumFieldToStr(int n, uint8_t width, uint8_t decimals, uint8_t limit) {
  CheckFNum(n);
  g_number_width = width;
  g_decimals = decimals;
  return ConvertToText(n, limit);
}

// Makes plain text by type first, then fits it to the field's display width if format_ is
// non-zero. An unlisted type, or a zero number without kVizShowZero, gives empty text, which the
// formatting still pads.
std::string tIARecord::ConvertToText(int n, uint8_t limit) {
  const uint8_t code = IntFieldType(n) & 0x7F;
  const uint32_t field_width = IntFieldLen(n);
  // At least 17 zeroed bytes, so the fixed-size loads below stay inside the buffer even for a
  // narrow field.
  std::vector<uint8_t> raw(std::max<uint32_t>(field_width, 16) + 1, 0);
  IntGetField(n, raw.data());
  const uint8_t viz = IntFieldViz(n);
  const int w = IntFullSize(n);
  const uint8_t saved_width = g_number_width;
  // A zero-padded field converts its number without a width. With number width 5 and a
  // right-aligned display width of 8, 42 would otherwise become 000   42 instead of 00000042.
  if (format_ != 0 && (viz & kVizZeroPad)) g_number_width = 0;
  const int number_width = g_number_width;
  const int decimals = g_decimals;
  const bool show_zero = (viz & kVizShowZero) != 0;
  std::string text;
  switch (code) {
    case ftAsciz:
      text.assign(reinterpret_cast<const char*>(raw.data()),
                  strnlen(reinterpret_cast<const char*>(raw.data()), field_width));
      break;
    case ftBoolean:
      // A byte other than 0 and 1 is not a boolean: nothing is shown for it.
      if (raw[0] == 0) text = "Нет";
      if (raw[0] == 1) text = "Да ";
      break;
    case ftChar: text.assign(1, static_cast<char>(raw[0])); break;
    case ftDate: text = RecordDateText(static_cast<uint16_t>(LoadUnsigned(raw.data(), 2)), w); break;
    case ftString:
      // The stored length is capped by the width less the length byte: a length of 200 in a
      // 21-byte field yields 20 characters.
      text.assign(reinterpret_cast<const char*>(raw.data() + 1),
                  std::min<size_t>(raw[0], field_width == 0 ? 0 : field_width - 1));
      break;
    case ftTime: {
      int32_t h = 0, m = 0, s = 0;
      core::TimeToHMS(static_cast<int32_t>(LoadSigned(raw.data(), 4)), h, m, s);
      if (w >= 8)
        text = core::Format("%02d:%02d:%02d", h, m, s);
      else if (w >= 5)
        text = core::Format("%02d:%02d", h, m);
      else
        text = core::Format("%02d", h);
      break;
    }
    case ftMasked: text = "*****"; break;
    case ftShortInt: case ftByte: case ftInteger: case ftWord: case ftLongInt: {
      int64_t v = 0;
      switch (code) {
        case ftShortInt: v = LoadSigned(raw.data(), 1); break;
        case ftByte: v = LoadUnsigned(raw.data(), 1); break;
        case ftInteger: v = LoadSigned(raw.data(), 2); break;
        case ftWord: v = LoadUnsigned(raw.data(), 2); break;
        default: v = LoadSigned(raw.data(), 4); break;
      }
      if (v != 0 || show_zero) text = core::Format("%*lld", number_width, static_cast<long long>(v));
      break;
    }
    case ftSingle: case ftReal: case ftDouble: case ftExtended: {
      long double v = LoadReal(code, raw.data());
      if (v != 0 || show_zero) text = core::Format("%*s", number_width, FixedText(v, decimals).c_str());
      break;
    }
    case ftComp: {
      int64_t v = LoadSigned(raw.data(), 8);
      if (v != 0 || show_zero)
        text = core::Format("%*.0Lf", number_width, static_cast<long double>(v));
      break;
    }
    case ftPeriod: text = RecordPeriodText(static_cast<uint16_t>(LoadUnsigned(raw.data(), 2))); break;
    case ftCode: {
      const uint16_t info = IntFieldInfo(n);
      const size_t levels = std::min<size_t>(info & 0xFF, field_width);
      text = core::CodeToStr(raw.data(), levels, info >> 8);
      break;
    }
    case ftBinary:
      // The block's bytes: its width less the closing byte.
      text = core::BinaryToStr(raw.data(), field_width > 0 ? field_width - 1 : 0);
      break;
    default: break;
  }
  // Restored here so that DisplayNumberWidth reports the width the caller asked for, not the
  // temporary zero.
  g_number_width = saved_width;
  if (format_ != 0) {
    TrimRightControls(text);
    // Grouping comes before padding and cutting because the separators count towards the width:
    // 1234567 takes nine places.
    if ((viz & kVizGroups) && code >= ftShortInt && code <= ftExtended) text = RecordDigitGroups(text);
    const size_t width = static_cast<size_t>(w);
    if (viz & kVizLeft) {
      if (text.size() < width) text.append(width - text.size(), ' ');
    } else if (viz & kVizRight) {
      if (text.size() < width) text.insert(0, width - text.size(), (viz & kVizZeroPad) ? '0' : ' ');
    } else {
      // Centring puts the odd blank on the right: 3 characters in width 8 get 2 in front and 3
      // behind.
      const size_t left = text.size() < width ? (width - text.size()) / 2 : 0;
      text.insert(0, left, (viz & kVizZeroPad) ? '\0' : ' ');
      if (text.size() < width) text.append(width - text.size(), ' ');
    }
    if (text.size() > width) {
      if (width > 0) text[width - 1] = kCutMark;
      text.resize(width);
    }
  }
  // The caller's limit applies last, also to unformatted text, and cuts without a mark.
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Text fields are judged by their display text through FieldToStr, which also resets the shared
// number width to 0; other types are judged by their raw bytes.
bool tIARecord::DataExist(int n) {
  CheckFNum(n);
  const uint8_t code = IntFieldType(n) & 0x7F;
  const uint32_t width = IntFieldLen(n);
  if (code == ftAsciz || code == ftString) {
    const std::string text = FieldToStr(n, 255);
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) > 32; });
  }
  std::vector<uint8_t> raw(width + 1, 0);
  IntGetField(n, raw.data());
  if (code == ftMemo) {
    // A memo ends at its first zero byte; blanks, tabs, line ends and code 255 do not count as a
    // value.
    for (uint32_t i = 0; i < width && raw[i] != 0; ++i) {
      const uint8_t c = raw[i];
      if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != 255) return true;
    }
    return false;
  }
  // A stored number 0 or a boolean 0 therefore counts as having no value.
  return std::any_of(raw.begin(), raw.begin() + width, [](uint8_t b) { return b != 0; });
}

}  // namespace dblayer
