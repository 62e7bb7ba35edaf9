// The Soundex key of a name, for Latin and Cyrillic (CP866) letters alike; tables keep it
// beside a name so that sound-alike names can be found.
#ifndef CORE_SOUNDEX_H_
#define CORE_SOUNDEX_H_

#include <string>
#include <string_view>

namespace core {

// A 4-character key: the first character upper-cased, then the digits of the following
// letters (a digit equal to the last one appended is skipped), "0"-filled; "0000" for an
// empty word.
std::string Soundex(std::string_view word);

}  // namespace core

#endif  // CORE_SOUNDEX_H_
