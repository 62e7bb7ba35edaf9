// The converter table and the converters of field values to column text.
#include "dblayer/field_text.h"

#include <cmath>
#include <cstring>

#include "core/byte_codes.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/number_words.h"
#include "core/periods.h"
#include "core/real48.h"
#include "core/roman_numerals.h"
#include "core/strings.h"
#include "dblayer/db_errors.h"
#include "dblayer/field_types.h"
#include "dblayer/stored_values.h"

namespace dblayer {

namespace {

using internal::LoadSigned;
using internal::LoadUnsigned;

// Turns a stored field value into column text through a table of functions indexed by the low
// seven bits of the type code. ValueToText looks up the converter, which reads the raw bytes,
// chooses a wording from the flags and passes the result to CoolFormat for cutting and padding;
// integers and reals go there by way of IntegerText or RealText, then NumberFinish. The table is
// shared by all callers and starts out null, so until InitConverters or SetConverter has filled an
// entry, its code converts to blanks.
tValueConverter g_converters[kFieldTypeCount] = {};

const uint8_t* Bytes(const void* value) {
  return static_cast<const uint8_t*>(value);
}

// A plain range test: a negative char is simply not a digit, whereas std::isdigit must not be
// given one.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Strips only the space character, so tabs and line ends stay. In an all-blank text the first loop
// runs b up to e, the second then has nothing to do, and the result is empty.
std::string TrimBlanks(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return std::string(text.substr(b, e - b));
}

// Grouping, plus sign and leading zeros, in that order, for numbers in figures.
std::string NumberFinish(std::string text, bool positive, uint16_t width, uint32_t flags) {
  // The order matters. With groups, plus and zeros at width 12, 1234567 becomes 1`234`567, then
  // +1`234`567, then +001`234`567. The sign has to be there before the zeros, because InsertNull
  // counts it in the width and fills behind it; the filling zeros get no group marks.
  if (flags & kConvGroups) text = InsertPoint(text);
  if ((flags & kConvPlus) && positive) text.insert(0, 1, '+');
  if (flags & kConvZeros) text = InsertNull(text, width);
  return CoolFormat(text, width, flags);
}

std::string IntegerText(int64_t v, uint16_t width, uint32_t flags) {
  // A zero is left blank unless kConvShowZero is set, and this comes before words and roman
  // figures, so neither of them shows a zero unasked.
  if (v == 0 && !(flags & kConvShowZero)) return CoolFormat("", width, flags);
  if (flags & kConvWords) return CoolFormat(core::CountInText(v), width, flags);
  if (flags & kConvRoman) {
    std::string roman;
    // Roman figures cover 1 to 3999. Zero, negative and larger numbers, or a refusal by
    // CountInRomans, drop through to ordinary figures.
    if (v > 0 && v < 4000 && core::CountInRomans(static_cast<int>(v), roman))
      return CoolFormat(roman, width, flags);
  }
  return NumberFinish(std::to_string(v), v > 0, width, flags);
}

std::string RealText(long double v, uint16_t width, uint32_t flags, uint32_t decimals) {
  // Magnitudes below 0.001 count as zero whatever the decimals: 0.0004 with four places is still
  // blank without kConvShowZero. The negated comparison also catches NaN, for which every ordering
  // test is false.
  if (!(std::fabs(v) >= 0.001L) && !(flags & kConvShowZero)) return CoolFormat("", width, flags);
  if (decimals > 18) decimals = 18;
  if (flags & kConvWords) {
    try {
      // Words take at most six decimals, while figures below take up to 18.
      return CoolFormat(core::Real2AStr(static_cast<int>(decimals > 6 ? 6 : decimals), v), width,
                        flags);
    } catch (const core::EError&) {
      // Too large for words: shown in figures.
    }
  }
  return NumberFinish(FixedText(v, static_cast<int>(decimals)), v > 0, width, flags);
}



}  // namespace

std::string FixedText(long double value, int decimals) {
  // A value halfway has at most decimals + 1 binary places, so that many decimal places
  // print it exactly; its last one is then 5. One step further out rounds it away from zero.
  const long double scaled = std::ldexp(value, decimals + 1);
  // Infinity equals its own trunc, so the finite test is what keeps it out of the halfway
  // handling.
  if (scaled == std::trunc(scaled) && std::isfinite(scaled)) {
    const std::string exact = core::Format("%.*Lf", decimals + 1, value);
    // For 0.125 with two places, scaled is 0.125 * 8 = 1, a whole number, and the exact text 0.125
    // ends in 5, so the value is nudged up and prints as 0.13. For 1.5 the exact text is 1.500,
    // which is not halfway, so nothing changes.
    if (!exact.empty() && exact.back() == '5')
      value = std::nextafter(value, value < 0 ? -HUGE_VALL : HUGE_VALL);
  }
  std::string text = core::Format("%.*Lf", decimals, value);
  // Without a digit from 1 to 9 the rounded number is zero, so -0.004 with two places gives 0.00
  // and not -0.00.
  if (!text.empty() && text[0] == '-' && text.find_first_of("123456789") == std::string::npos) text.erase(0, 1);
  return text;
}

std::string CoolFormat(std::string_view source, uint16_t width, uint32_t flags) {
  std::string text(source);
  // The cut keeps the first width bytes; under kConvNoCut a longer text passes through whole.
  if (!(flags & kConvNoCut) && text.size() > width) text.resize(width);
  // This return also protects the subtraction below, which is unsigned and would wrap for a text
  // longer than the width.
  if (text.size() >= width) return text;
  const size_t room = width - text.size();
  switch (PadNum(flags)) {
    case 1: {
      // With an odd number of blanks the extra one goes to the right: three blanks become one
      // before and two after.
      const size_t left = room / 2;
      text.insert(0, left, ' ');
      text.append(room - left, ' ');
      break;
    }
    case 2: text.insert(0, room, ' '); break;
    default: text.append(room, ' '); break;
  }
  return text;
}

std::string InsertPoint(std::string_view source) {
  std::string s(source);
  size_t dot = s.find('.');
  const size_t a = dot == std::string::npos ? s.size() + 1 : dot + 1;  // 1-based
  // Works from right to left, so an inserted mark does not shift the positions still to come. For
  // 1234567, a is 8: p = 5 gives 1234`567 and p = 2 gives 1`234`567. In -123456 the last step
  // meets the sign instead of a digit and inserts nothing.
  for (ptrdiff_t p = static_cast<ptrdiff_t>(a) - 3; p >= 2; p -= 3) {
    const size_t i = static_cast<size_t>(p) - 1;  // 0-based index of position p
    if (IsDigit(s[i]) && IsDigit(s[i - 1])) s.insert(i, 1, '`');
  }
  // Marks inserted in the whole part have moved the point, so it is looked up again.
  dot = s.find('.');
  if (dot == std::string::npos) return s;
  size_t end = s.find_first_of("Ee", dot);
  if (end == std::string::npos) end = s.size();
  // Decimals are grouped from left to right. A mark needs a fourth digit after the three, so .567
  // stays as it is and .56789 becomes .567`89. The step of 4 passes three digits and the new mark,
  // and end grows with each insertion.
  for (size_t i = dot + 1; i + 3 < end; i += 4) {
    if (IsDigit(s[i]) && IsDigit(s[i + 1]) && IsDigit(s[i + 2]) && IsDigit(s[i + 3])) {
      s.insert(i + 3, 1, '`');
      ++end;
    } else {
      break;
    }
  }
  return s;
}

std::string InsertNull(std::string_view source, size_t width) {
  std::string s(source);
  if (s.size() >= width) return s;
  // A first character that is not a digit is taken for a sign and stays in front: -5 at width 4
  // becomes -005. An empty text becomes all zeros.
  const size_t at = (!s.empty() && !IsDigit(s[0])) ? 1 : 0;
  s.insert(at, width - s.size(), '0');
  return s;
}

// Leaves the value unread, so the pointer may be anything, null included.
std::string None2st(const void*, uint16_t width, uint32_t flags, std::string_view, uint32_t) {
  return CoolFormat("", width, flags);
}

std::string sz2st(const void* value, uint16_t width, uint32_t flags, std::string_view, uint32_t) {
  const char* p = static_cast<const char*>(value);
  // Looks at no more than 255 bytes, so a missing end byte cannot send the read further than that.
  std::string text(p, strnlen(p, 255));
  if (!(flags & kConvKeepBlanks)) text = TrimBlanks(text);
  if (flags & kConvRoman) text = core::StrCountInRomans(text);
  return CoolFormat(text, width, flags);
}

std::string st2st(const void* value, uint16_t width, uint32_t flags, std::string_view, uint32_t) {
  const uint8_t* p = Bytes(value);
  // The first byte is the length and the characters follow it; zero bytes among them are kept,
  // unlike in sz2st.
  std::string text(reinterpret_cast<const char*>(p + 1), p[0]);
  if (!(flags & kConvKeepBlanks)) text = TrimBlanks(text);
  if (flags & kConvRoman) text = core::StrCountInRomans(text);
  return CoolFormat(text, width, flags);
}

std::string bo2st(const void* value, uint16_t width, uint32_t flags, std::string_view, uint32_t) {
  // Any non-zero byte counts as true. False is blank unless kConvShowZero asks for the word.
  if (Bytes(value)[0] != 0) return CoolFormat("Да", width, flags);
  return CoolFormat((flags & kConvShowZero) ? "Нет" : "", width, flags);
}

std::string ch2st(const void* value, uint16_t width, uint32_t flags, std::string_view, uint32_t) {
  const char c = static_cast<const char*>(value)[0];
  if (c == 0 && !(flags & kConvShowZero)) return CoolFormat("", width, flags);
  return CoolFormat(std::string(1, c), width, flags);
}

std::string dt2st(const void* value, uint16_t width, uint32_t flags, std::string_view picture,
                  uint32_t) {
  const auto day = static_cast<uint16_t>(LoadUnsigned(value, 2));
  const bool show_zero = (flags & kConvShowZero) != 0;
  // The cases run from special to general: blank for day 0, words, the caller's picture, then the
  // default form. Words are skipped for both empty values, which then go on to the picture or
  // default form.
  if (day == 0 && !show_zero) return CoolFormat("", width, flags);
  if ((flags & kConvWords) && day != 0 && day != core::kEmptyDate)
    return CoolFormat(core::FullDate(day), width, flags);
  if (!picture.empty()) return CoolFormat(core::DateToDateString(picture, day, show_zero), width, flags);
  // dd/mm/yyyy needs ten columns, so the long year is used from width 10 up, or when nothing is to
  // be cut.
  const bool long_year = width > 9 || (flags & kConvNoCut);
  // Reached only with kConvShowZero and no picture; day 0 is written out as literal zeros.
  if (day == 0) return CoolFormat(long_year ? "00/00/0000" : "00/00/00", width, flags);
  std::string form = long_year ? "dd/mm/yyyy" : "dd/mm/yy";
  if (flags & kConvZeros) form = long_year ? "DD/MM/YYYY" : "DD/MM/YY";
  return CoolFormat(core::DateToDateString(form, day, show_zero), width, flags);
}

std::string ti2st(const void* value, uint16_t width, uint32_t flags, std::string_view picture,
                  uint32_t) {
  const auto time = static_cast<int32_t>(LoadSigned(value, 4));
  if (time == 0 && !(flags & kConvShowZero)) return CoolFormat("", width, flags);
  if (!picture.empty()) return CoolFormat(core::TimeToTimeString(picture, time), width, flags);
  std::string form = (flags & kConvZeros) ? "HH:MM:SS" : "hh:mm:ss";
  // Shortens the form instead of the finished text, so a narrow column drops whole parts: width 7
  // gives hh:mm and two blanks, and below 5 only hh is left. Cutting the text would leave half a
  // number.
  if (!(flags & kConvNoCut) && width < 8) form.resize(width >= 5 ? 5 : 2);
  return CoolFormat(core::TimeToTimeString(form, time), width, flags);
}

// The five integer converters differ only in byte count and sign: the byte 0xFF is -1 here and 255
// in bt2st.
std::string si2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t) {
  return IntegerText(LoadSigned(v, 1), w, f);
}
std::string bt2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t) {
  return IntegerText(static_cast<int64_t>(LoadUnsigned(v, 1)), w, f);
}
std::string i2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t) {
  return IntegerText(LoadSigned(v, 2), w, f);
}
std::string w2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t) {
  return IntegerText(static_cast<int64_t>(LoadUnsigned(v, 2)), w, f);
}
std::string lo2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t) {
  return IntegerText(LoadSigned(v, 4), w, f);
}

std::string sn2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t decimals) {
  float x;
  // Copied rather than dereferenced, since a field inside a record need not be aligned for its
  // type.
  std::memcpy(&x, v, 4);
  return RealText(x, w, f, decimals);
}
std::string re2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t decimals) {
  return RealText(core::Real48ToExtended(Bytes(v)), w, f, decimals);
}
std::string co2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t decimals) {
  // The value is a 64-bit integer but goes through RealText, so the decimals argument and the real
  // rules for zero apply to it.
  return RealText(static_cast<long double>(LoadSigned(v, 8)), w, f, decimals);
}
std::string do2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t decimals) {
  double x;
  std::memcpy(&x, v, 8);
  return RealText(x, w, f, decimals);
}
std::string ex2st(const void* v, uint16_t w, uint32_t f, std::string_view, uint32_t decimals) {
  long double x = 0;
  // Copies the ten bytes of the x87 extended format, so long double must have that layout; setting
  // x to 0 first clears its padding bytes.
  std::memcpy(&x, v, 10);
  return RealText(x, w, f, decimals);
}

std::string pe2st(const void* value, uint16_t width, uint32_t flags, std::string_view, uint32_t) {
  const auto period = static_cast<uint16_t>(LoadUnsigned(value, 2));
  if (period == 0 && !(flags & kConvShowZero)) return CoolFormat("", width, flags);
  return CoolFormat(core::PeriodToStr(period), width, flags);
}

std::string cd2st(const void* value, uint16_t width, uint32_t flags, std::string_view,
                  uint32_t info) {
  return CoolFormat(core::CodeToStr(Bytes(value), info & 0xFF, (info >> 8) & 0xFF), width, flags);
}

std::string bin2st(const void* value, uint16_t width, uint32_t flags, std::string_view,
                   uint32_t count) {
  return CoolFormat(core::BinaryToStr(value, count > 255 ? 255 : count), width, flags);
}

std::string me2stEntry(const void* value, uint16_t width, uint32_t flags, std::string_view,
                       uint32_t) {
  // The const is cast away because me2st moves the position forward in the caller's own pointer;
  // repeated calls with the same address thus yield successive lines.
  auto* position = static_cast<const char**>(const_cast<void*>(value));
  return me2st(*position, width, flags);
}

tValueConverter GetConverter(uint8_t code) {
  // The top bit of the code is ignored, so 0x85 finds the same entry as 5. The result is never
  // null and can be called directly.
  code &= 0x7F;
  if (code >= kFieldTypeCount || g_converters[code] == nullptr) return None2st;
  return g_converters[code];
}

void SetConverter(uint8_t code, tValueConverter converter) {
  // Codes beyond the table are ignored without notice; storing null puts None2st back in force.
  code &= 0x7F;
  if (code < kFieldTypeCount) g_converters[code] = converter;
}

void InitConverters() {
  static constexpr tValueConverter kTable[kFieldTypeCount] = {
      None2st, sz2st, bo2st, ch2st, dt2st, me2stEntry, st2st, ti2st, None2st, si2st, bt2st, i2st,
      w2st,    lo2st, sn2st, re2st, co2st, do2st,      ex2st, None2st, pe2st, cd2st, bin2st};
  // Overwrites every entry, so converters installed with SetConverter must be set after this call.
  for (int i = 0; i < kFieldTypeCount; ++i) g_converters[i] = kTable[i];
}

std::string ValueToText(uint8_t code, const void* value, uint16_t width, uint32_t flags,
                        std::string_view picture, uint32_t extra) {
  return GetConverter(code)(value, width, flags, picture, extra);
}

std::string StoredValueToText(uint8_t code, const void* stored, size_t size, uint16_t width,
                              uint32_t flags, std::string_view picture, uint32_t extra) {
  if ((code & 0x7F) != ftMemo) return ValueToText(code, stored, width, flags, picture, extra);
  const auto* bytes = static_cast<const char*>(stored);
  // The copy is bounded by size and gives me2st the end byte that the stored bytes may lack. It
  // has to outlive the call, since position points into it; the advanced position is dropped, so
  // only the first line is returned.
  const std::string text(bytes, strnlen(bytes, size));
  const char* position = text.c_str();
  return ValueToText(code, &position, width, flags, picture, extra);
}

}  // namespace dblayer
