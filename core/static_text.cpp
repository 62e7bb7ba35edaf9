// Line layout of static texts.
#include "core/static_text.h"

#include <algorithm>

#include "core/strings.h"

namespace core {

// Cuts a text into lines, one per GetLineInfo call, with info.Position carrying the place from
// call to call. The two routines below loop on it until it returns false, one measuring the lines
// and the other joining them.
bool GetLineInfo(std::string_view text, tStaticLineInfo& info) {
  const int32_t size = static_cast<int32_t>(text.size());
  auto at = [&](int32_t p) { return text[static_cast<size_t>(p - 1)]; };
  // A width below 1 would never take a character and leave its caller looping on one spot.
  const int32_t width = std::max<int32_t>(info.Width, 1);
  if (info.Position <= 0) info.Position = 1;
  int32_t start = info.Position;
  if (size < start) return false;

  int32_t marks = 0;
  info.Centred = 0;
  if (at(start) == kCentreMark) {
    info.Centred = 1;
    ++start;
  }
  const int32_t limit = start + width;
  int32_t p = start;
  int32_t brk = start;
  int32_t marks_at_break = 0;
  do {
    brk = p;
    marks_at_break = marks;
    while (p <= size && at(p) == ' ') ++p;
    while (p <= size && at(p) != ' ' && at(p) != kCentreMark && at(p) != '\r') {
      // An opening "~" counts only inside the line, a closing one (marks odd) wherever it falls.
      // Each counted mark moves the limit one character out.
      if (info.HotKeys && at(p) == '~' && (p < limit + marks || marks % 2 != 0)) ++marks;
      ++p;
    }
  } while (p <= size && p < limit + marks && at(p) == ' ');
  // The last word ran over. "ab cd" at width 4 has limit 5 and p 6, so the line falls back to brk
  // 3 and is "ab". A single word "abcdef" has no earlier break and is cut after "abcd".
  if (p > limit + marks) {
    if (start < brk) {
      p = brk;
      marks = marks_at_break;
    } else {
      p = limit + marks;
    }
  }
  info.Start = start;
  info.Length = p - start;
  info.VisibleLength = info.Length - marks;
  info.Position = p;
  while (info.Position <= size && at(info.Position) == ' ') ++info.Position;
  // One hard line end is consumed with the line before it, so a CR directly at the next start
  // gives an empty line.
  if (info.Position <= size && at(info.Position) == '\r') {
    ++info.Position;
    if (info.Position <= size && at(info.Position) == '\n') ++info.Position;
  }
  return true;
}

void GetStaticTextInfo(std::string_view text, int width, uint16_t& widest, uint16_t& count) {
  tStaticLineInfo info;
  info.Width = width;
  widest = 0;
  count = 0;
  while (GetLineInfo(text, info)) {
    ++count;
    widest = std::max<uint16_t>(widest, static_cast<uint16_t>(info.VisibleLength));
  }
}

void WrapStaticTextEx(std::string_view text, uint8_t width, uint8_t indent, std::string& result) {
  result.clear();
  tStaticLineInfo info;
  info.Width = width;
  bool first = true;
  while (GetLineInfo(text, info)) {
    std::string line(
        text.substr(static_cast<size_t>(info.Start - 1), static_cast<size_t>(info.Length)));
    if (info.Centred) line = PadChar(line, ' ', width);
    if (!first) result += "\r\n";
    first = false;
    result.append(indent, ' ');
    result += line;
  }
}

}  // namespace core
