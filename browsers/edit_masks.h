// Edit masks of key fields (the common input-mask notation with two more mask letters for
// Cyrillic: N digit or Cyrillic letter, R Cyrillic letter): laying a value out in its mask,
// converting between mask and value positions, and stepping a value to the next one the mask
// allows. Masks and values are CP866 short strings; positions are 1-based unless said otherwise.
// Included by browsers/browsers.h; use that header.
#ifndef BROWSERS_EDIT_MASKS_H_
#define BROWSERS_EDIT_MASKS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace browsers {

enum tMaskCharType : uint8_t {
  mcNone = 0,           // beyond the mask
  mcLiteral = 1,
  mcIntlLiteral = 2,    // "/" and ":", shown as the date and time separators
  mcDirective = 3,      // "!", ">", "<", "\"
  mcMask = 4,           // a required character
  mcMaskOpt = 5,        // an optional character
  mcFieldSeparator = 6,
  mcField = 7,
};

// Bits of MaskGetCurrentDirectives.
enum : uint8_t {
  mdReverseDir = 1,  // right alignment
  mdUpperCase = 2,
  mdLowerCase = 4,
  mdLiteralChar = 8,
};

inline constexpr char kMaskFieldSeparator = ';';
// The steps IncStr takes: one up, one down.
inline constexpr uint8_t kStepUp = 1;
inline constexpr uint8_t kStepDown = 255;

tMaskCharType MaskGetCharType(std::string_view mask, int position);
uint8_t MaskGetCurrentDirectives(std::string_view mask, int position);
char MaskIntlLiteralToChar(char c);
// `value` laid out in `mask`: literals inserted, missing characters given as `blank`.
void MaskDoFormatText(std::string_view mask, std::string_view value, char blank,
                      std::string& result);
std::string MaskDoFormatText(std::string_view mask, std::string_view value, char blank);
// The value position of mask position `position`.
int MaskOffsetToOffset(std::string_view mask, int position);
// The mask position holding the 0-based value position `offset`; -1 beyond the mask.
int OffsetToMaskOffset(std::string_view mask, int offset);
// Whether the 0-based value position `offset` holds a literal of the mask.
bool IsLiteralChar(std::string_view mask, int offset);
// `value` stepped by `step` (kStepUp or kStepDown) at value position `position`, a carry
// going on to the positions on the left.
void IncStr(std::string_view value, std::string_view mask, int position, uint8_t step,
            std::string& result);
std::string IncStr(std::string_view value, std::string_view mask, int position, uint8_t step);

}  // namespace browsers

#endif  // BROWSERS_EDIT_MASKS_H_
