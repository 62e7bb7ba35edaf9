/*
 * Implements the general routines a program calls by number and builds the table that finds them.
 * A routine takes its arguments off the machine's value stack, last one first, and either pushes a
 * result or rewrites the deepest argument where it lies. Strings travel as 256-byte slots, a
 * length byte and 255 characters, and variable parameters are resolved to bytes of the data
 * segment. State that outlasts a call sits in the machine: the date picture, the object slots and
 * the handle table. RoutineTable builds the table on first use and then shares it between all
 * machines.
 */
#include "forms/routines.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/byte_codes.h"
#include "core/coding.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/number_words.h"
#include "core/periods.h"
#include "core/real48.h"
#include "core/roman_numerals.h"
#include "forms/reals.h"
#include "forms/routine_args.h"

namespace forms {

namespace {

constexpr const char* kBadParameter = "Неверный параметр";
// Also reported by the 64-bit conversion in FuncExt2Comp.
constexpr const char* kIntRange = "Значение вне диапазона длинного целого";
constexpr const char* kDefaultPicture = "dd/mm/yy";

using M = TProcLang;

// A variable parameter: the data-segment bytes of a variable of `type`; another type is error 4.
uint8_t* PopVar(M& m, unsigned type) {
  // The reference is 2 bytes of offset and 1 of type. The type must match exactly, since the
  // caller goes on to treat the bytes as a value of that type.
  const uint8_t* ref = m.Pop(3);
  const uint16_t offset = core::GetU16(ref);
  if (ref[2] != type) m.SetError(peBadParameters, kBadParameter);
  return m.DataAt(offset, ValueSize(type));
}

std::string ShortOf(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void PutShort(uint8_t* p, std::string_view s) {
  const size_t n = std::min<size_t>(s.size(), 255);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, s.data(), n);
  // The tail is zeroed, so a shorter text leaves nothing of the longer one it replaces.
  std::memset(p + 1 + n, 0, 255 - n);
}

// The date picture of the data segment; an empty one first becomes "dd/mm/yy" there.
std::string DatePicture(M& m, bool set_default) {
  uint8_t* p = m.DataAt(kDatePictureOffset, 256);
  // The default is written into the data segment itself, so later calls and the program see it
  // too.
  if (p[0] == 0 && set_default) PutShort(p, kDefaultPicture);
  return ShortOf(p);
}

long double PopReal(M& m) { return core::Real48ToExtended(m.Pop(6)); }

int32_t ToLong(M& m, long double v) {
  // The cast drops the fraction, so the bounds lie one beyond the lower limit: -2147483648.5
  // passes and becomes -2147483648. Written as a negated test, it also refuses NaN, for which both
  // comparisons are false.
  if (!(v > -2147483649.0L && v < 2147483648.0L)) m.SetError(peBuiltinFailure, kIntRange);
  return static_cast<int32_t>(v);
}

// The result is 23 characters wide for exponents of up to four digits: 1.5 gives a space, then
// 1.50000000000000E+0000. Infinities and NaN are padded on the left with 19 spaces to the same
// width.
std::string ScientificText(long double v) {
  if (!std::isfinite(v)) return std::string(23 - 4, ' ') + (std::isnan(v) ? " Nan" : (v < 0 ? "-Inf" : " Inf"));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", v);  // d.dddddddddddddde±xx
  std::string s = buf;
  const size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  const int exp = std::atoi(s.c_str() + e + 1);
  // The blank stands where a minus would, which keeps columns of mixed signs aligned.
  if (mant[0] != '-') mant.insert(mant.begin(), ' ');
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%04d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  return mant + tail;
}

// 0
void ProcAbs(M& m) {
  const unsigned type = m.PopByte();
  if (type != vtShortInt && type != vtInteger && type != vtLongInt && type != vtReal && type != vtSingle &&
      type != vtDouble && type != vtExtended) {
    m.SetError(peBadParameters, kBadParameter);
  }
  const size_t n = ValueSize(type);
  // The value is changed where it lies, so nothing is pushed back.
  uint8_t* p = m.StackAt(n, n);
  switch (type) {
    // -128 has no positive partner in 8 bits: 128 is stored as the byte 0x80 and reads back as
    // -128. The 16-bit and 32-bit cases keep their lowest value in the same way.
    case vtShortInt: p[0] = static_cast<uint8_t>(std::abs(static_cast<int8_t>(p[0]))); break;
    case vtInteger:
      core::PutU16(p, static_cast<uint16_t>(std::abs(static_cast<int16_t>(core::GetU16(p)))));
      break;
    case vtLongInt: {
      const uint32_t v = core::GetU32(p);
      // Negating as unsigned avoids the signed overflow that the lowest value would cause.
      core::PutU32(p, static_cast<int32_t>(v) < 0 ? 0u - v : v);
      break;
    }
    default: p[n - 1] &= 0x7F; break;  // the sign is the top bit of the last byte in all four
  }
}

// 1
void ProcWriteLn(M& m) {
  const unsigned count = m.PopByte();
  // Each argument is a value with its type byte on top, so the list can only be walked from the
  // last argument down. The depths are noted on the way, and the texts are then written in the
  // order of the arguments.
  std::vector<std::pair<unsigned, size_t>> args(count);  // type, depth of the value from SP
  size_t depth = 0;
  for (unsigned k = count; k-- > 0;) {
    const unsigned type = *m.StackAt(depth + 1, 1);
    const size_t n = ValueSize(type);
    if (n == 0) m.SetError(peBadParameters, kBadParameter);
    // For a 2-byte value followed by a 1-byte one, the last type is at depth 1 and its value at 2,
    // then the first type is at 3 and its value at 5.
    depth += 1 + n;
    args[k] = {type, depth};
  }
  m.StackAt(depth, depth);  // the whole list lies on the stack
  for (const auto& [type, at] : args) m.WriteString(ValueText(type, m.StackAt(at, ValueSize(type))));
  // The arguments stay on the stack until all of them are written, because the depths count from
  // the unchanged top.
  m.Pop(depth);
  m.WriteString("\r\n");
}

// 2
void ProcCopy(M& m) {
  const unsigned count = m.PopWord();
  unsigned index = m.PopWord();
  uint8_t* s = m.StackAt(256, 256);
  const std::string text = ShortOf(s);
  if (index < 1) index = 1;
  // Positions count from 1: "abcdef" with index 3 and count 2 gives "cd". An index past the end
  // gives an empty string, and a count that runs too far is cut by substr.
  PutShort(s, index > text.size() ? std::string() : text.substr(index - 1, count));
}

// 3
void ProcPos(M& m) {
  // The text searched in lies on top, the text searched for below it.
  const std::string text = m.PopString();
  const std::string sub = m.PopString();
  // An empty search text counts as not found, where find would report a match at 0. "lo" in
  // "hello" is found at 3 and answered as 4.
  const size_t at = sub.empty() ? std::string::npos : text.find(sub);
  m.PushByte(at == std::string::npos ? 0 : static_cast<uint8_t>(at + 1));
}

// 4
void ProcDelete(M& m) {
  const unsigned count = m.PopWord();
  const unsigned index = m.PopWord();
  uint8_t* v = PopVar(m, vtString);
  std::string text = ShortOf(v);
  // An index of 0 or beyond the length deletes nothing; it is not moved into range as in ProcCopy
  // and ProcInsert.
  if (index >= 1 && index <= text.size()) text.erase(index - 1, count);
  PutShort(v, text);
}

// 5
void ProcInsert(M& m) {
  unsigned index = m.PopWord();
  uint8_t* v = PopVar(m, vtString);
  const std::string what = m.PopString();
  std::string text = ShortOf(v);
  if (index < 1) index = 1;
  // An index beyond the end appends. A result longer than 255 characters loses its tail in
  // PutShort.
  if (index > text.size()) index = static_cast<unsigned>(text.size()) + 1;
  text.insert(index - 1, what);
  PutShort(v, text);
}

// 6: the length byte is where the string began.
void ProcLength(M& m) {
  m.StackAt(256, 256);
  // Taking 255 of the 256 bytes leaves the length byte behind as the one-byte result.
  m.Pop(255);
}

// 7
void ProcConcat(M& m) {
  const std::string right = m.PopString();
  uint8_t* l = m.StackAt(256, 256);
  PutShort(l, ShortOf(l) + right);
}

void ProcToday(M& m) { m.PushWord(core::Today()); }
// Unlike the two conversions below, this one leaves an empty picture empty in the data segment.
void ProcTodayStr(M& m) { m.PushString(core::TodayString(DatePicture(m, false))); }

void ProcStrToDate(M& m) {
  const std::string text = m.PopString();
  m.PushWord(core::DateStringToDate(DatePicture(m, true), text));
}

void ProcDateToStr(M& m) {
  const uint16_t date = m.PopWord();
  m.PushString(core::DateToDateString(DatePicture(m, true), date));
}

// 12 ------------------------------------------------------------------------------------------

bool IsObjectType(unsigned type) { return (type >= 13 && type <= 21) || type == vtPChar; }

// An object the host put into slots 32 to 63 for the program; the program never frees it.
bool IsHostObject(M& m, uint32_t id) {
  // Slots 32 to 63 are bytes 128 to 255 of the data segment; a shorter segment ends the search
  // early.
  for (size_t slot = kHostSlotFirst; slot <= kHostSlotLast && 4 * slot + 4 <= m.DSSize(); ++slot) {
    if (core::GetU32(m.DataAt(4 * slot, 4)) == id) return true;
  }
  return false;
}

uint8_t* ObjectVar(M& m, uint16_t offset, uint8_t type) {
  if (!IsObjectType(type)) m.SetError(peBadParameters, kBadParameter);
  return m.DataAt(offset, 4);
}

// Frees the object a variable names. Strings, empty variables and host objects are passed over
// without a change, while an id the handle table does not know is an error.
void DisposeVar(M& m, uint16_t offset, uint8_t type) {
  if (type == vtString) return;
  uint8_t* v = ObjectVar(m, offset, type);
  const uint32_t id = core::GetU32(v);
  if (id == 0 || IsHostObject(m, id)) return;
  if (m.Objects().Find(id) == nullptr) m.SetError(peBadParameters, kBadParameter);
  // The variable is cleared first, so it does not name the object while that is being destroyed.
  core::PutU32(v, 0);
  m.Objects().Destroy(id);
}

void ProcDispose(M& m) {
  // Two forms share this routine. For a single variable the top byte is the type code of its
  // reference; 0xFF there marks a list instead, with a count word below it and that many
  // references below the count.
  if (*m.StackAt(1, 1) != 0xFF) {
    const uint8_t* ref = m.Pop(3);
    DisposeVar(m, core::GetU16(ref), ref[2]);
    return;
  }
  m.Pop(1);
  const size_t n = m.PopWord();
  const uint8_t* at = m.Pop(3 * n);
  // The references are copied because their place on the stack is already given up when the
  // objects are destroyed.
  const std::vector<uint8_t> refs(at, at + 3 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t offset = core::GetU16(&refs[3 * i]);
    const uint8_t type = refs[3 * i + 2];
    if (type == vtString) continue;
    uint8_t* v = ObjectVar(m, offset, type);
    const uint32_t id = core::GetU32(v);
    if (id == 0) continue;
    if (IsHostObject(m, id)) {
      // In a list a host object's variable is cleared although the object lives on; the single
      // form leaves that variable as it is.
      core::PutU32(v, 0);
      continue;
    }
    // Later variables holding the same object are cleared first: it goes once.
    for (size_t j = i + 1; j < n; ++j) {
      if (refs[3 * j + 2] == vtString) continue;
      uint8_t* other = ObjectVar(m, core::GetU16(&refs[3 * j]), refs[3 * j + 2]);
      // If two variables hold id 7, the second becomes 0 here and is skipped on its own turn.
      // Otherwise it would name a destroyed object and end in DisposeVar's error.
      if (core::GetU32(other) == id) core::PutU32(other, 0);
    }
    DisposeVar(m, offset, type);
  }
}

// 13, 14: object slot n is the 4 bytes at 4 * n.
void FuncGetObject(M& m) {
  const unsigned slot = m.PopByte();
  m.PushBytes(m.DataAt(4u * slot, 4), 4);
}

void ProcSetObject(M& m) {
  uint8_t ref[4];
  // The reference is saved before the next pop; the slot number lies beneath it.
  std::memcpy(ref, m.Pop(4), 4);
  const unsigned slot = m.PopByte();
  std::memcpy(m.DataAt(4u * slot, 4), ref, 4);
}

// 15 to 18
void ProcAddToSet(M& m) {
  const uint8_t e = m.PopByte();
  // A set is 32 bytes, one bit for each of 256 elements: element 10 is bit 2 of byte 1. The
  // changed set stays on the stack as the result.
  m.StackAt(32, 32)[e / 8] |= static_cast<uint8_t>(1u << (e % 8));
}

void ProcSubToSet(M& m) {
  const uint8_t e = m.PopByte();
  m.StackAt(32, 32)[e / 8] &= static_cast<uint8_t>(~(1u << (e % 8)));
}

void ProcClearSet(M& m) { std::memset(PopVar(m, vtSet), 0, 32); }

// The element lies above the set; both are removed and one byte, 0 or 1, takes their place.
void ProcInSet(M& m) {
  const uint8_t e = m.PopByte();
  const uint8_t* set = m.Pop(32);
  const bool in = (set[e / 8] >> (e % 8)) & 1;
  m.PushByte(in ? 1 : 0);
}

// 19, 20
void ProcRound(M& m) {
  const long double v = PopReal(m);
  const int saved = std::fegetround();
  // Ties go to the even neighbour, 2.5 to 2 and 3.5 to 4, whatever mode the host has set; that
  // mode is put back afterwards.
  std::fesetround(FE_TONEAREST);
  const long double r = std::nearbyint(v);
  std::fesetround(saved);
  m.PushLong(ToLong(m, r));
}

void FuncTrunc(M& m) { m.PushLong(ToLong(m, std::trunc(PopReal(m)))); }

// 21, 22: the first when equal.
void ProcMin(M& m) {
  const long double right = PopReal(m);
  uint8_t* l = m.StackAt(6, 6);
  // Only a strictly smaller right value is written, so on a tie the left bytes stay as they are,
  // with no trip through the converter.
  if (right < core::Real48ToExtended(l)) core::ExtendedToReal48(right, l);
}

void ProcMax(M& m) {
  const long double right = PopReal(m);
  uint8_t* l = m.StackAt(6, 6);
  if (right > core::Real48ToExtended(l)) core::ExtendedToReal48(right, l);
}

void FuncUnAssigned(M& m) { m.PushByte(core::GetU32(m.Pop(4)) == 0 ? 1 : 0); }
void FuncCountInText(M& m) { m.PushString(core::CountInText(m.PopLong())); }
void FuncFullText(M& m) { m.PushString(core::FullText(PopReal(m))); }

// Shared by the three date routines: 0 selects the day, 1 the month, anything else the year.
void DatePart(M& m, int which) {
  uint16_t d = 0, mo = 0, y = 0;
  core::DateToDMY(m.PopWord(), d, mo, y);
  m.PushWord(which == 0 ? d : (which == 1 ? mo : y));
}
void FuncMonthInDate(M& m) { DatePart(m, 1); }
void FuncDayInDate(M& m) { DatePart(m, 0); }
void FuncYearInDate(M& m) { DatePart(m, 2); }

// 52
void FuncStr2Code(M& m) {
  uint8_t* s = m.StackAt(256, 256);
  const std::string text = ShortOf(s);
  uint8_t code[255] = {};
  if (core::StrToCode(text, 120, code)) {
    std::memcpy(s + 1, code, 255);  // the code bytes, then zeros; the text's length stays
  } else {
    // A text that cannot be converted leaves an empty string, its length byte zeroed as well.
    std::memset(s, 0, 256);
  }
}

// 81, 82: the 64-bit integer fills a 256-byte slot.
void FuncExt2Comp(M& m) {
  const long double v = GetExtended(m.Pop(10));
  // Rounds by the host's current mode, which is not set here as it is in ProcRound.
  const long double r = std::nearbyint(v);
  // The upper bound is 2^63 itself and excluded, as the largest 64-bit integer is one less. NaN
  // fails the test too.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) m.SetError(peBuiltinFailure, kIntRange);
  const auto c = static_cast<uint64_t>(static_cast<int64_t>(r));
  uint8_t* p = m.Push(256);
  std::memset(p, 0, 256);
  core::PutU32(p, static_cast<uint32_t>(c));
  core::PutU32(p + 4, static_cast<uint32_t>(c >> 32));
}

void FuncComp2Ext(M& m) {
  const uint8_t* p = m.Pop(256);
  // Only the first 8 bytes of the slot carry the number.
  const auto c = static_cast<int64_t>(core::GetU32(p) | (static_cast<uint64_t>(core::GetU32(p + 4)) << 32));
  uint8_t out[10];
  PutExtended(out, static_cast<long double>(c));
  m.PushBytes(out, 10);
}

void FuncFullDate(M& m) { m.PushString(core::FullDate(m.PopWord())); }
// 89: a zero byte after the variable's last character (over the 255th when it is full), and
// a pointer to its first character; one pointer per variable, however often it is asked.
void FuncPasStr(M& m) {
  // The offset is read before PopVar removes the reference, since PopVar gives back only the bytes
  // and the handle needs the offset.
  const uint8_t* ref = m.StackAt(3, 3);
  const uint16_t offset = core::GetU16(ref);
  uint8_t* s = PopVar(m, vtString);
  s[s[0] < 255 ? s[0] + 1 : 255] = 0;
  const uint16_t first = static_cast<uint16_t>(offset + 1);
  uint32_t id = m.Objects().FindIf(vtPChar, [first](core::TObject* o) {
    return static_cast<tTextPointer*>(o)->offset == first;
  });
  if (id == 0) id = m.Objects().Add(new tTextPointer(first), vtPChar, true);
  if (id == 0) m.SetError(peBadParameters, kBadParameter);  // the table is full
  m.PushLong(static_cast<int32_t>(id));
}

void FuncDayOfWeek(M& m) { m.PushWord(static_cast<uint16_t>(core::SDayOfWeek(m.PopWord()))); }
void ProcNIL(M& m) { m.SetErrorCode(peNoSuchRoutine); }
// The program's own stop code is carried in the error number, counted from peUserStopFirst.
void ProcHalt(M& m) { m.SetError(peUserStopFirst + m.PopWord(), ""); }

// 120 to 127
void FuncCalcPeriod(M& m) {
  const uint16_t to = m.PopWord();
  const uint16_t from = m.PopWord();
  m.PushWord(core::CalcPeriod(from, to));
}
void FuncMonth(M& m) { m.PushWord(static_cast<uint16_t>(core::MonthInPeriod(m.PopWord()))); }
void FuncDay(M& m) { m.PushWord(static_cast<uint16_t>(core::DayInPeriod(m.PopWord()))); }
void FuncYear(M& m) { m.PushWord(static_cast<uint16_t>(core::YearInPeriod(m.PopWord()))); }
void FuncIncDate(M& m) {
  const uint16_t period = m.PopWord();
  const uint16_t date = m.PopWord();
  m.PushWord(core::AddPeriodToDate(date, period));
}
void FuncPeriodToStr(M& m) { m.PushString(core::PeriodToStr(m.PopWord())); }
void FuncStrToPeriod(M& m) { m.PushWord(core::StrToPeriod(m.PopString())); }
void FuncYMDToPeriod(M& m) {
  // Separate initialisers run from left to right, so the pops come in stack order, day first. As
  // arguments of one call they could run in any order.
  const uint16_t d = m.PopWord(), mo = m.PopWord(), y = m.PopWord();
  m.PushWord(core::YMDToPeriod(y, mo, d));
}
void FuncYMDToDate(M& m) {
  const uint16_t d = m.PopWord(), mo = m.PopWord(), y = m.PopWord();
  m.PushWord(core::DMYtoDate(d, mo, y));
}

// 161 to 167
void FuncHMS2Time(M& m) {
  const uint8_t s = m.PopByte(), mi = m.PopByte(), h = m.PopByte();
  m.PushLong(core::HMStoTime(h, mi, s));
}
// A time is a count of seconds: 3725 gives hour 1, minute 62 % 60 = 2 and second 5.
void FuncTime2Hour(M& m) { m.PushByte(static_cast<uint8_t>(m.PopLong() / 3600)); }
void FuncTime2Minute(M& m) { m.PushByte(static_cast<uint8_t>(m.PopLong() / 60 % 60)); }
void FuncTime2Second(M& m) { m.PushByte(static_cast<uint8_t>(m.PopLong() % 60)); }
void FuncTime2Str(M& m) {
  const int32_t time = m.PopLong();
  const std::string picture = m.PopString();
  m.PushString(core::TimeToTimeString(picture, time));
}
void FuncStr2Time(M& m) {
  const std::string text = m.PopString();
  const std::string picture = m.PopString();
  m.PushLong(core::TimeStringToTime(picture, text));
}
void FuncCurrTime(M& m) { m.PushLong(core::CurrentTime()); }

// 183 to 185
void FuncCountInRomans(M& m) {
  std::string text;
  core::CountInRomans(m.PopWord(), text);
  m.PushString(text);
}
void FuncStrCountInRomans(M& m) { m.PushString(core::StrCountInRomans(m.PopString())); }
void FuncUpperCase(M& m) {
  uint8_t* s = m.StackAt(256, 256);
  // The counter is wider than a byte because the length can be 255, where a byte would wrap and
  // never end the loop. Only a to z change; other letters keep their codes.
  for (unsigned i = 1; i <= s[0]; ++i) {
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<uint8_t>(s[i] - 'a' + 'A');
  }
}

std::array<tRoutine, kRoutineSlots> MakeTable() {
  std::array<tRoutine, kRoutineSlots> t{};
  t[rnAbs] = ProcAbs;
  t[rnWriteLn] = ProcWriteLn;
  t[rnCopy] = ProcCopy;
  t[rnPos] = ProcPos;
  t[rnDelete] = ProcDelete;
  t[rnInsert] = ProcInsert;
  t[rnLength] = ProcLength;
  t[rnConcat] = ProcConcat;
  t[rnToday] = ProcToday;
  t[rnTodayStr] = ProcTodayStr;
  t[rnStrToDate] = ProcStrToDate;
  t[rnDateToStr] = ProcDateToStr;
  t[rnDispose] = ProcDispose;
  t[rnGetObject] = FuncGetObject;
  t[rnSetObject] = ProcSetObject;
  t[rnAddToSet] = ProcAddToSet;
  t[rnSubToSet] = ProcSubToSet;
  t[rnClearSet] = ProcClearSet;
  t[rnInSet] = ProcInSet;
  t[rnRound] = ProcRound;
  t[rnTrunc] = FuncTrunc;
  t[rnMin] = ProcMin;
  t[rnMax] = ProcMax;
  t[rnUnAssigned] = FuncUnAssigned;
  t[rnCountInText] = FuncCountInText;
  t[rnFullText] = FuncFullText;
  t[rnMonthInDate] = FuncMonthInDate;
  t[rnStr2Code] = FuncStr2Code;
  t[rnExt2Comp] = FuncExt2Comp;
  t[rnComp2Ext] = FuncComp2Ext;
  t[rnFullDate] = FuncFullDate;
  t[rnPasStr] = FuncPasStr;
  t[rnDayOfWeek] = FuncDayOfWeek;
  // These slots are filled, yet calling them reports that there is no such routine.
  for (int n : {92, 93, 94, 101, 102, 103}) t[n] = ProcNIL;
  t[rnHalt] = ProcHalt;
  t[rnCalcPeriod] = FuncCalcPeriod;
  t[rnMonth] = FuncMonth;
  t[rnDay] = FuncDay;
  t[rnYear] = FuncYear;
  t[rnIncDate] = FuncIncDate;
  t[rnPeriodToStr] = FuncPeriodToStr;
  t[rnStrToPeriod] = FuncStrToPeriod;
  t[rnYMDToPeriod] = FuncYMDToPeriod;
  t[rnDayInDate] = FuncDayInDate;
  t[rnYearInDate] = FuncYearInDate;
  t[rnYMDToDate] = FuncYMDToDate;
  t[rnHMS2Time] = FuncHMS2Time;
  t[rnTime2Hour] = FuncTime2Hour;
  t[rnTime2Minute] = FuncTime2Minute;
  t[rnTime2Second] = FuncTime2Second;
  t[rnTime2Str] = FuncTime2Str;
  t[rnStr2Time] = FuncStr2Time;
  t[rnCurrTime] = FuncCurrTime;
  t[rnCountInRomans] = FuncCountInRomans;
  t[rnStrCountInRomans] = FuncStrCountInRomans;
  t[rnUpperCase] = FuncUpperCase;
  // The groups write after the entries above, so a number used twice would end up with the group's
  // routine.
  AddPageRoutines(t.data());
  AddDatabaseRoutines(t.data());
  AddDialogRoutines(t.data());
  return t;
}

}  // namespace

std::string ValueText(unsigned type, const uint8_t* p) {
  switch (type) {
    case vtByte: return std::to_string(p[0]);
    case vtShortInt: return std::to_string(static_cast<int8_t>(p[0]));
    case vtWord:
    case vtDate: return std::to_string(core::GetU16(p));
    case vtInteger: return std::to_string(static_cast<int16_t>(core::GetU16(p)));
    case vtLongInt: return std::to_string(static_cast<int32_t>(core::GetU32(p)));
    case vtReal:
    case vtSingle:
    case vtDouble:
    case vtExtended: {
      long double v = 0;
      // The codes of these four types must agree with cases 6 to 9 of GetNumber.
      GetNumber(type, p, v);
      return ScientificText(v);
    }
    case vtString: return ShortOf(p);
    case vtBoolean: return p[0] != 0 ? "TRUE" : "FALSE";
    // Types without a text form are written as nothing, not refused.
    default: return {};
  }
}

VT_DEFINE_CLASS(tTextPointer, core::tSObject, 0)

bool TextAtPointer(TProcLang& machine, uint32_t id, std::string& text) {
  auto* p = dynamic_cast<tTextPointer*>(machine.Objects().Find(id, vtPChar));
  // On false the caller's text is left as it was.
  if (p == nullptr) return false;
  text.clear();
  // The bytes are read at the time of the call, so later changes to the variable show through an
  // older pointer.
  for (size_t at = p->offset; at < machine.DSSize(); ++at) {
    const char c = static_cast<char>(*machine.DataAt(at, 1));
    if (c == '\0') break;
    text += c;
  }
  return true;
}

const tRoutine* RoutineTable() {
  // Built once, on the first call; the pointer handed out stays good until the process ends.
  static const std::array<tRoutine, kRoutineSlots> table = MakeTable();
  return table.data();
}

}  // namespace forms
