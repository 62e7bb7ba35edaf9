// Roman numerals from 1 to 3999 for printed documents, and the replacement of a text's leading
// number by its numeral.
#ifndef CORE_ROMAN_NUMERALS_H_
#define CORE_ROMAN_NUMERALS_H_

#include <string>
#include <string_view>

namespace core {

// The numeral of n in `text`; false (and `text` empty) for n below 1 or above 3999.
bool CountInRomans(int n, std::string& text);

// The text with its leading decimal number (after any leading characters below 33, which are
// kept) replaced by the numeral. A text without a leading number, or with one out of range,
// comes back unchanged. The result is a short string: cut at 255 characters.
std::string StrCountInRomans(std::string_view text);

}  // namespace core

#endif  // CORE_ROMAN_NUMERALS_H_
