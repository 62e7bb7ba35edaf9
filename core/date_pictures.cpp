// Filling and reading the fields of date and time pictures.
#include "core/date_pictures.h"

#include <cstdio>

#include "core/case_tables.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/format_settings.h"
#include "core/system_info.h"

namespace core {

namespace {

// The full word has nine letters and the short form eight characters, so the short one fits an
// eight-character picture such as dd/mm/yy. Writing and reading both switch between them at a
// length of 9, so the two sides must change together.
constexpr const char* kPerpetualText = "БЕССРОЧНО";
constexpr const char* kPerpetualShortText = "БЕССРОЧ.";

// A run of one picture letter. A pos of npos means the picture has no such field; upper records
// the case of the run, which MergeField uses to pick the padding.
struct Field {
  size_t pos = std::string_view::npos;
  size_t length = 0;
  bool upper = false;
  bool found() const { return pos != std::string_view::npos; }
};

// Holds only for the lower-case Latin letters a to z, so callers pass field letters in lower case.
char UpperLatin(char letter) {
  return static_cast<char>(letter - 'a' + 'A');
}

// The run of the letter that starts where it first occurs in either case.
Field FindField(std::string_view picture, char letter) {
  Field f;
  char upper = UpperLatin(letter);
  for (size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] == letter || picture[i] == upper) {
      f.pos = i;
      f.upper = picture[i] == upper;
      // The run ends where the exact character changes, case included: in "Dd" the field is one
      // character long. Later runs of the same letter are not looked at.
      size_t j = i;
      while (j < picture.size() && picture[j] == picture[i]) ++j;
      f.length = j - i;
      break;
    }
  }
  return f;
}

// Writes the digits from the field's end backwards; digits that do not fit are dropped.
void MergeField(std::string& picture, char letter, uint32_t value) {
  Field f = FindField(picture, letter);
  if (!f.found()) return;
  char pad = f.upper ? ' ' : '0';
  for (size_t k = f.length; k-- > 0;) {
    // Zero still shows one digit in the last place; the places before it get the padding. So 5
    // becomes "05" in "dd" and " 5" in "DD", while 2024 in "yy" keeps only "24".
    picture[f.pos + k] = value == 0 && k + 1 < f.length ? pad : static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Unlike MergeField, this clears every occurrence of the letters in both cases, not just the first
// run.
void BlankLetters(std::string& picture, std::string_view letters) {
  for (char& c : picture)
    for (char l : letters)
      if (c == l || c == UpperLatin(l)) c = ' ';
}

void ReplaceChar(std::string& text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
}

// Formats in two passes: the first snprintf only measures, the second writes into a string of that
// size, the extra byte being the terminator. The format must take "%.*s", "%s", "%s" in that
// order, as a string_view need not end in a null. A formatting error gives an empty string.
std::string Printf3(const char* format, std::string_view a, const std::string& b,
                    const std::string& c) {
  int n = snprintf(nullptr, 0, format, static_cast<int>(a.size()), a.data(), b.c_str(), c.c_str());
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    snprintf(out.data(), out.size() + 1, format, static_cast<int>(a.size()), a.data(), b.c_str(),
             c.c_str());
  return out;
}

}  // namespace

void DateToDateString(std::string_view picture, uint16_t date, bool show_zero, std::string& text) {
  // The word replaces the whole picture, so the result can differ from it in length: "dd/mm/yyyy"
  // has ten characters, the word nine.
  if (date == kPerpetualDate) {
    text = picture.size() < 9 ? kPerpetualShortText : kPerpetualText;
    return;
  }
  text.assign(picture);
  if (date == kEmptyDate || (date == 0 && !show_zero)) {
    BlankLetters(text, "dmy");
  } else {
    int32_t day, month, year;
    DateToDMY(date, day, month, year);
    MergeField(text, 'm', static_cast<uint32_t>(month));
    MergeField(text, 'd', static_cast<uint32_t>(day));
    MergeField(text, 'y', static_cast<uint32_t>(year));
  }
  ReplaceChar(text, kDateSeparator, '/');
}

std::string DateToDateString(std::string_view picture, uint16_t date, bool show_zero) {
  std::string text;
  DateToDateString(picture, date, show_zero, text);
  return text;
}

std::string FullDate(uint16_t date) {
  int32_t day, month, year;
  DateToDMY(date, day, month, year);
  std::string name;
  if (month >= 1 && month <= 12) {
    name = kLongMonthNames[month - 1];
    // Puts the month in the genitive: март gains a letter to become марта, while январь and май
    // swap their last one, giving января and мая. Both branches handle single bytes, so the
    // character set must store a Cyrillic letter in one byte.
    if (name.back() == "т"[0])
      name += "а";
    else
      name.back() = "я"[0];
  }
  // The finished name is part of the picture, which works because its Cyrillic letters match no
  // field letter. Upper-case DD pads with a space, as in " 5 марта 2024 года".
  return DateToDateString("DD " + name + " YYYY года", date);
}

int32_t ExtractFromPicture(std::string_view picture, std::string_view text, char letter,
                           int32_t default_value, int32_t error_value) {
  Field f = FindField(picture, letter);
  // Fields are found by position, so text and picture must match character for character. A text
  // of another length is not an error here: it yields the default, just like a missing field.
  if (!f.found() || text.size() != picture.size()) return default_value;
  std::string digits;
  for (size_t k = 0; k < f.length; ++k)
    if (text[f.pos + k] != ' ') digits += text[f.pos + k];
  // A field that is present but blank counts as 0, not as the default.
  if (digits.empty()) return 0;
  // Nine digits reach at most 999999999, which fits int32_t, so the loop below cannot overflow.
  if (digits.size() > 9) return error_value;
  int32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return error_value;
    value = value * 10 + (c - '0');
  }
  return value;
}

void DateStringToDMYE(std::string_view picture, std::string_view text, int32_t& day, int32_t& month,
                      int32_t& year) {
  // Parts the picture lacks are filled in: "mm/yyyy" gives day 1. Unreadable parts go on to
  // ValidDateE as -1.
  month = ExtractFromPicture(picture, text, 'm', StartMonth(), -1);
  day = ExtractFromPicture(picture, text, 'd', 1, -1);
  year = ExtractFromPicture(picture, text, 'y', StartYear(), -1);
  ValidDateE(day, month, year, text);
}

uint16_t DateStringToDateE(std::string_view picture, std::string_view text) {
  // Tested before parsing, since the letters of the word would fail as digits. The length of the
  // text, not of the picture, picks the form to compare with.
  if (CompareText(text, text.size() < 9 ? kPerpetualShortText : kPerpetualText) == 0)
    return kPerpetualDate;
  int32_t day, month, year;
  DateStringToDMYE(picture, text, day, month, year);
  uint16_t date = DMYtoDate(day, month, year);
  // Values above kLastOrdinaryDate are refused as typed dates; the message shows both limits in
  // the caller's own picture. Passing true for show_zero keeps date 0, the lower limit, from
  // coming out blank.
  if (date > kLastOrdinaryDate)
    Raise(EInvalidDate(Printf3(
        "Значение даты %.*s указано неверно: допустимы значения от %s до %s.", text,
        DateToDateString(picture, 0, true), DateToDateString(picture, kLastOrdinaryDate, true))));
  return date;
}

uint16_t DateStringToDate(std::string_view picture, std::string_view text) {
  try {
    // Only EInvalidDate turns into kEmptyDate; other exceptions pass through to the caller.
    return DateStringToDateE(picture, text);
  } catch (const EInvalidDate&) {
    return kEmptyDate;
  }
}

bool DateStringIsBlank(std::string_view picture, std::string_view text) {
  if (text.size() != picture.size()) return true;
  return !FindField(picture, 'd').found() && !FindField(picture, 'm').found() &&
         !FindField(picture, 'y').found();
}

void TimeToTimeString(std::string_view picture, int32_t time, std::string& text) {
  text.assign(picture);
  // Both positions are taken before the fields are filled. They stay right because filling and
  // blanking never change the length of the text.
  size_t t_pos = text.find('t');
  size_t e_pos = text.find('e');
  bool twelve_hour = t_pos != std::string::npos;
  if (time == kEmptyTime) {
    BlankLetters(text, "hnms");
    // An empty time shows no half of the day either.
    if (twelve_hour) {
      text[t_pos] = ' ';
      if (e_pos != std::string::npos) text[e_pos] = ' ';
    }
  } else {
    int32_t hours, minutes, seconds;
    TimeToHMS(time, hours, minutes, seconds);
    // Must be taken before the hours are reduced to 12: 0 becomes 12 with "a", 12 stays 12 with
    // "p", 13 becomes 1 with "p".
    bool pm = hours >= 12;
    if (twelve_hour) {
      hours %= 12;
      if (hours == 0) hours = 12;
    }
    MergeField(text, 'h', static_cast<uint32_t>(hours));
    // Minutes may be written as "n" or "m", so both fields are filled with the same value.
    MergeField(text, 'n', static_cast<uint32_t>(minutes));
    MergeField(text, 'm', static_cast<uint32_t>(minutes));
    MergeField(text, 's', static_cast<uint32_t>(seconds));
    // Set after the fields, so the "m" shown for "e" is not taken for a minutes field.
    if (twelve_hour) {
      text[t_pos] = pm ? 'p' : 'a';
      if (e_pos != std::string::npos) text[e_pos] = 'm';
    }
  }
  ReplaceChar(text, kTimeSeparator, ':');
}

std::string TimeToTimeString(std::string_view picture, int32_t time) {
  std::string text;
  TimeToTimeString(picture, time, text);
  return text;
}

bool TimeStringToHMS(std::string_view picture, std::string_view text, int32_t& hours,
                     int32_t& minutes, int32_t& seconds) {
  hours = ExtractFromPicture(picture, text, 'h', 0, -1);
  // Distinct from -1, so that a picture without an "n" field can be told from one whose minutes
  // are unreadable.
  constexpr int32_t kNoField = -2;
  minutes = ExtractFromPicture(picture, text, 'n', kNoField, -1);
  // A bad minutes field falls back to an "m" field only when there is one; otherwise the
  // fallback's default would take the bad text for 0 minutes.
  if (minutes == kNoField || (minutes == -1 && FindField(picture, 'm').found()))
    minutes = ExtractFromPicture(picture, text, 'm', 0, -1);
  seconds = ExtractFromPicture(picture, text, 's', 0, -1);
  if (hours == -1 || minutes == -1 || seconds == -1) return false;
  // The bounds check is needed because the text may be shorter than the picture; a position past
  // its end reads as a blank.
  auto char_at = [&](size_t pos) { return pos < text.size() ? UpCase(text[pos]) : ' '; };
  size_t t_pos = picture.find('t');
  if (t_pos != std::string_view::npos) {
    char half = char_at(t_pos);
    // A blank half counts as morning. A wholly blank text has hour 0 and is therefore refused
    // below, which TimeStringToTime reports as kEmptyTime.
    if (half == ' ' || half == 'A') {
      if (hours == 12)
        hours = 0;
      else if (hours < 1 || hours > 11)
        return false;
    } else if (half == 'P') {
      // Hour 1 becomes 13 and 12 stays noon. Hour 0 is accepted too and becomes 12, whereas the
      // morning branch refuses it.
      if (hours >= 0 && hours <= 11)
        hours += 12;
      else if (hours != 12)
        return false;
    } else {
      return false;
    }
  }
  size_t e_pos = picture.find('e');
  if (e_pos != std::string_view::npos) {
    char m = char_at(e_pos);
    if (m != ' ' && m != 'M') return false;
  }
  return ValidTime(hours, minutes, seconds);
}

int32_t TimeStringToTime(std::string_view picture, std::string_view text) {
  int32_t hours, minutes, seconds;
  if (!TimeStringToHMS(picture, text, hours, minutes, seconds)) return kEmptyTime;
  return HMStoTime(hours, minutes, seconds);
}

std::string TodayString(std::string_view picture) {
  return DateToDateString(picture, Today());
}

std::string CurrentTimeString(std::string_view picture) {
  return TimeToTimeString(picture, CurrentTime());
}

char DateSeparator() { return kDateSeparator; }
char TimeSeparator() { return kTimeSeparator; }

}  // namespace core
