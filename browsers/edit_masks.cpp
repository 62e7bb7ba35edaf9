// Edit masks: character types, directives, layout, positions and stepping.
#include "browsers/edit_masks.h"

#include <algorithm>
#include <utility>

#include "core/date_pictures.h"

namespace browsers {

namespace {

// Positions are 1-based and not range-checked here, so callers must keep them within 1 to the mask
// size.
char At(std::string_view mask, int position) { return mask[size_t(position - 1)]; }

// A character right after a backslash is quoted, unless that backslash is itself quoted.
bool IsQuoted(std::string_view mask, int position) {
  // In a mask starting with two backslashes and an A, the second backslash is quoted and so the A
  // is not.
  if (position < 2 || At(mask, position - 1) != '\\') return false;
  return position < 3 || At(mask, position - 2) != '\\';
}

// The field separator and the fields stand only in the last four characters of a mask of at
// least four.
bool InFieldTail(std::string_view mask, int position) {
  return mask.size() >= 4 && position > int(mask.size()) - 4;
}

bool IsFieldSeparator(std::string_view mask, int position) {
  return InFieldTail(mask, position) && At(mask, position) == kMaskFieldSeparator &&
         !IsQuoted(mask, position);
}

bool IsField(std::string_view mask, int position) {
  if (!InFieldTail(mask, position)) return false;
  // The scan starts at the first tail character. In "00;1;_" the tail is positions 3 to 6, so the
  // 1 and the underscore are fields; position 5 passes this test too, which is why MaskGetCharType
  // asks for a separator first.
  for (int q = int(mask.size()) - 3; q < position; ++q)
    if (IsFieldSeparator(mask, q)) return true;
  return false;
}

// The parts of a mask that stand for nothing in the value.
bool TakesNoPlace(tMaskCharType type) {
  return type == mcNone || type == mcDirective || type == mcFieldSeparator || type == mcField;
}

bool IsLiteralType(tMaskCharType type) { return type == mcLiteral || type == mcIntlLiteral; }

bool InRange(uint8_t c, int lo, int hi) { return c >= lo && c <= hi; }
bool IsDigit(uint8_t c) { return InRange(c, '0', '9'); }
bool IsCyrCapital(uint8_t c) { return InRange(c, 128, 159); }
bool IsCyrSmall(uint8_t c) { return InRange(c, 160, 175) || InRange(c, 224, 239); }

// Whether `c` may stand at a position of mask character `m` under the case bits `dirs`.
bool Allowed(char m, uint8_t dirs, uint8_t c) {
  switch (m) {
    case '0':
    case '9':
    case '#':
      return IsDigit(c);
    // This group ignores the case bits; only N and R below obey them. Codes 240 and 241 (the CP866
    // letter Ё in both cases) pass here but not for N and R.
    case 'A':
    case 'a':
    case 'C':
    case 'c':
    case 'L':
    case 'l':
      return c == ' ' || c == '-' || c == '.' || IsDigit(c) || InRange(c, 'A', 'Z') ||
             InRange(c, 'a', 'z') || InRange(c, 128, 175) || InRange(c, 224, 241);
    case 'N':
    case 'R': {
      if (m == 'N' && IsDigit(c)) return true;
      if (dirs & mdUpperCase) return IsCyrCapital(c);
      if (dirs & mdLowerCase) return IsCyrSmall(c);
      return IsCyrCapital(c) || IsCyrSmall(c);
    }
    default:
      // Anything else, including the space StepAt passes for a position beyond the mask, admits
      // only a space.
      return c == ' ';
  }
}

// Steps one character in place and recurses to the left on a carry. With mask "00:00", stepping
// "09:99" up at position 5 turns both minute digits to 0, skips the colon, turns the 9 to 0 and
// the leading 0 to 1, giving "10:00".
void StepAt(std::string& value, std::string_view mask, int position, uint8_t step) {
  // Literals are not stepped: the position moves left to the nearest character that is not one.
  while (position >= 1 && IsLiteralChar(mask, position - 1)) --position;
  // A carry out of the leftmost position is dropped, so "99" under "00" steps up to "00".
  if (position < 1) return;
  // A short value is padded with spaces first. A space stepped up under a digit mask reaches '0'
  // without passing code 0, so nothing carries.
  if (int(value.size()) < position) value.resize(size_t(position), ' ');
  const int mask_position = OffsetToMaskOffset(mask, position - 1);
  char m = ' ';
  uint8_t c = uint8_t(value[size_t(position - 1)]);
  uint8_t dirs = 0;
  if (mask_position > 0) {
    m = At(mask, mask_position);
    dirs = MaskGetCurrentDirectives(mask, mask_position);
    if (IsLiteralType(MaskGetCharType(mask, mask_position))) c = uint8_t(MaskIntlLiteralToChar(m));
  }
  bool carry = false;
  // Every set is non-empty, so a full turn always finds a character.
  for (int i = 0; i < 256; ++i) {
    // The addition wraps modulo 256, which makes kStepDown (255) a step of minus one.
    c = uint8_t(c + step);
    // Passing code 0 marks the wrap in both directions: '9' going up runs through 255 to 0 before
    // it meets '0', and '0' going down runs through 0 to 255 before it meets '9'.
    if (c == 0) carry = true;
    if (Allowed(m, dirs, c)) break;
  }
  value[size_t(position - 1)] = char(c);
  if (carry) StepAt(value, mask, position - 1, step);
}

}  // namespace

tMaskCharType MaskGetCharType(std::string_view mask, int position) {
  if (position < 1 || position > int(mask.size())) return mcNone;
  // Quoting is tested before all else, so a quoted semicolon, directive or mask letter is a plain
  // literal. The quoting backslash itself stays a directive and takes no place in the value.
  if (IsQuoted(mask, position)) return mcLiteral;
  if (IsFieldSeparator(mask, position)) return mcFieldSeparator;
  if (IsField(mask, position)) return mcField;
  switch (At(mask, position)) {
    case '/':
    case ':':
      return mcIntlLiteral;
    case '!':
    case '>':
    case '<':
    case '\\':
      return mcDirective;
    case '9':
    case '#':
    case 'a':
    case 'c':
    case 'l':
      return mcMaskOpt;
    case '0':
    case 'A':
    case 'C':
    case 'L':
    case 'N':
    case 'R':
      return mcMask;
    default:
      return mcLiteral;
  }
}

uint8_t MaskGetCurrentDirectives(std::string_view mask, int position) {
  uint8_t dirs = 0;
  // Right alignment holds for the whole mask wherever the '!' stands, so this scan ignores the
  // position.
  for (int i = 1; i <= int(mask.size()); ++i)
    if (At(mask, i) == '!' && MaskGetCharType(mask, i) == mcDirective) dirs |= mdReverseDir;
  // Case directives count only when they stand before the position, the last one winning. A
  // position past the end takes in the whole mask.
  const int end = std::min(position, int(mask.size()) + 1);
  for (int i = 1; i < end; ++i) {
    if (MaskGetCharType(mask, i) != mcDirective) continue;
    const char c = At(mask, i);
    if (c == '>') {
      dirs &= uint8_t(~(mdUpperCase | mdLowerCase));
      // The pair "<>" switches case forcing off: in ">NN<N<>R" the first two N are upper case, the
      // third lower case, and R takes either.
      if (!(i > 1 && At(mask, i - 1) == '<')) dirs |= mdUpperCase;
    } else if (c == '<') {
      dirs = uint8_t((dirs & ~mdUpperCase) | mdLowerCase);
    }
  }
  if (IsLiteralType(MaskGetCharType(mask, position))) dirs |= mdLiteralChar;
  return dirs;
}

char MaskIntlLiteralToChar(char c) {
  if (c == '/') return core::DateSeparator();
  if (c == ':') return core::TimeSeparator();
  return c;
}

void MaskDoFormatText(std::string_view mask, std::string_view value, char blank,
                      std::string& result) {
  // Working on a copy lets the result be the very string that the value views.
  std::string out(value);
  const int n = int(mask.size());
  if (!(MaskGetCurrentDirectives(mask, 1) & mdReverseDir)) {
    // Mask "00-00" with value "123" and blank '_' gives "12-3_": the literal goes in after two
    // characters and the missing last one is appended. Characters beyond the mask's places stay at
    // the end.
    size_t at = 0;  // 0-based value position
    for (int i = 1; i <= n; ++i) {
      const tMaskCharType type = MaskGetCharType(mask, i);
      if (IsLiteralType(type)) {
        out.insert(std::min(at, out.size()), 1, MaskIntlLiteralToChar(At(mask, i)));
        ++at;
      } else if (type == mcMask || type == mcMaskOpt) {
        if (out.size() <= at) out.push_back(blank);
        ++at;
      }
    }
  } else {
    // Filling from the right leaves the blanks on the left: "!00-00" with "123" gives "_1-23".
    // Inserting a literal does not move the count, since the characters to its left are still to
    // be placed.
    size_t at = out.size();  // characters left of the walk
    for (int i = n; i >= 1; --i) {
      const tMaskCharType type = MaskGetCharType(mask, i);
      if (IsLiteralType(type)) {
        out.insert(at, 1, MaskIntlLiteralToChar(At(mask, i)));
      } else if (type == mcMask || type == mcMaskOpt) {
        if (at == 0)
          out.insert(out.begin(), blank);
        else
          --at;
      }
    }
  }
  result = std::move(out);
}

std::string MaskDoFormatText(std::string_view mask, std::string_view value, char blank) {
  std::string result;
  MaskDoFormatText(mask, value, blank, result);
  return result;
}

// Literals count as places; the result is 1-based. A directive gives the place before it, or 0 if
// there is none: in ">00-0" position 1 gives 0 and position 4 gives 3.
int MaskOffsetToOffset(std::string_view mask, int position) {
  int offset = 0;
  for (int i = 1; i <= position && i <= int(mask.size()); ++i)
    if (!TakesNoPlace(MaskGetCharType(mask, i))) ++offset;
  return offset;
}

// Takes a 0-based offset, so a 1-based value position must be lowered by one first. In ">00-0"
// offset 2 gives mask position 4, the hyphen.
int OffsetToMaskOffset(std::string_view mask, int offset) {
  if (offset < 0) return -1;
  int seen = 0;
  for (int i = 1; i <= int(mask.size()); ++i) {
    if (TakesNoPlace(MaskGetCharType(mask, i))) continue;
    if (seen++ == offset) return i;
  }
  return -1;
}

bool IsLiteralChar(std::string_view mask, int offset) {
  const int position = OffsetToMaskOffset(mask, offset);
  // Beyond the mask the position is -1 and the answer false, so the leftward skip in StepAt ends
  // there.
  return position > 0 && IsLiteralType(MaskGetCharType(mask, position));
}

void IncStr(std::string_view value, std::string_view mask, int position, uint8_t step,
            std::string& result) {
  // The position counts literals as well; one below 1 leaves the value unchanged.
  std::string out(value);
  StepAt(out, mask, position, step);
  result = std::move(out);
}

std::string IncStr(std::string_view value, std::string_view mask, int position, uint8_t step) {
  std::string result;
  IncStr(value, mask, position, step, result);
  return result;
}

}  // namespace browsers
