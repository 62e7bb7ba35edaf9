// Shared text routines over CP866 bytes: trimming, hot-key markers, prefix scoring, searches
// in buffers, line ends, removal of print-markup commands and filling to a width.
// Case-blind work goes through the case tables.
#ifndef CORE_STRINGS_H_
#define CORE_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// Trimming and markers ------------------------------------------------------------------------

// Length of a fixed text buffer up to its first zero byte (or `length`) less trailing blanks.
size_t TrimLen(const void* buffer, size_t length);
std::string TrimSp(std::string_view text);
std::string TrimRightSp(std::string_view text);
// The text without its "~" hot-key markers, and the length of that text.
std::string ConvertCStr(std::string_view text);
size_t CStrLen(std::string_view text);
// The text without character 3.
std::string StrAlphaOnly(std::string_view text);
// One blank appended unless the text is empty or already ends with a blank.
std::string AddSpace(std::string_view text);

// How far `text` matches `pattern` as a prefix, blanks, "&" and "~" skipped in both and case
// ignored: a 1-based position in `text` (just before the first difference, or of the last
// matched character when either runs out); 0 when either is empty.
int CompareTender(std::string_view text, std::string_view pattern);

// Searches ------------------------------------------------------------------------------------
// 0-based offset of the match, -1 when there is none; an empty pattern is found at 0.

ptrdiff_t SearchStr(const void* buffer, size_t length, const void* pattern, size_t pattern_length);
ptrdiff_t SearchText(const void* buffer, size_t length, const void* pattern, size_t pattern_length);
ptrdiff_t SearchRStr(const void* buffer, size_t length, const void* pattern, size_t pattern_length);
ptrdiff_t SearchRText(const void* buffer, size_t length, const void* pattern,
                      size_t pattern_length);

inline ptrdiff_t SearchStr(const void* buffer, size_t length, std::string_view pattern) {
  return SearchStr(buffer, length, pattern.data(), pattern.size());
}
inline ptrdiff_t SearchText(const void* buffer, size_t length, std::string_view pattern) {
  return SearchText(buffer, length, pattern.data(), pattern.size());
}
inline ptrdiff_t SearchRStr(const void* buffer, size_t length, std::string_view pattern) {
  return SearchRStr(buffer, length, pattern.data(), pattern.size());
}
inline ptrdiff_t SearchRText(const void* buffer, size_t length, std::string_view pattern) {
  return SearchRText(buffer, length, pattern.data(), pattern.size());
}

// Whether the bytes [v, end) match `mask`, whose only wildcard is "*" (any run, empty too): the
// first piece begins the value, each later piece at its leftmost place after the one before,
// and the value may go on past the last piece. With `fold_case` the value is put in upper case
// before it is compared; the mask is taken as it is.
bool MatchStarPieces(std::string_view mask, const uint8_t* v, const uint8_t* end, bool fold_case);

// Line ends -----------------------------------------------------------------------------------

// Every lone CR and every lone LF becomes CR LF.
std::string CrLf(std::string_view text);

// The "no pair" answer of the two scans below.
inline constexpr uint16_t kNoCrLf = 0xFFFF;

// The 1-based position just after the first CR LF pair (length + 1 when the pair ends the
// buffer), kNoCrLf when there is none. Only positions below kNoCrLf can be answered, so a
// pair further into a long buffer counts as absent.
uint16_t Scan_CR_LF(const void* buffer, size_t length);
// As Scan_CR_LF for the last pair whose LF is not the buffer's last byte.
uint16_t IScan_CR_LF(const void* buffer, size_t length);

// Removes every character 3; one right after a CR becomes LF.
std::string ConvertMessageString(std::string_view text);
// Removes print-markup commands: "#", three Latin letters or digits, up to the next "#".
std::string FilterString(std::string_view text);

// Filling to a width: a text at least `width` long comes back unchanged ------------------------

// Centred: the text starts after (width - length) / 2 fill characters.
std::string PadChar(std::string_view text, char ch, size_t width);
std::string PadCharLeft(std::string_view text, char ch, size_t width);
std::string PadCharRight(std::string_view text, char ch, size_t width);

}  // namespace core

#endif  // CORE_STRINGS_H_
