// Line layout of static texts: how a text with hard line ends (CR, optionally LF) and
// centring marks (character 3 at a line's start) is cut into lines of a given width, with
// "~" hot-key marks taking no cell when asked. Positions are 1-based, as callers keep them.
#ifndef CORE_STATIC_TEXT_H_
#define CORE_STATIC_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The centring mark at the start of a line.
inline constexpr char kCentreMark = 3;

// The caller zeroes it before the first line and keeps it between calls.
struct tStaticLineInfo {
  int32_t Width = 0;     // cells for one line (caller); below 1 taken as 1
  uint8_t HotKeys = 0;   // 1: "~" marks hot keys and takes no cell (caller)
  int32_t Position = 0;  // where the next line starts; 0 is taken as 1
  int32_t Start = 0;     // the line found: its first character
  int32_t Length = 0;    // its characters, marks included
  int32_t VisibleLength = 0;
  uint8_t Centred = 0;  // the line began with the centring mark (not part of the line)
};

// Lays out the next line and moves Position past it; false when Position lies beyond the text.
bool GetLineInfo(std::string_view text, tStaticLineInfo& info);
// The whole text at the width, without hot-key marks: the number of lines and the largest
// visible length.
void GetStaticTextInfo(std::string_view text, int width, uint16_t& widest, uint16_t& count);
// The lines at the width joined by CR LF; centred lines centred in the width with blanks, then
// each line preceded by `indent` blanks.
void WrapStaticTextEx(std::string_view text, uint8_t width, uint8_t indent, std::string& result);

}  // namespace core

#endif  // CORE_STATIC_TEXT_H_
