// The OSK key of a Russian personal name: equal for names that sound alike, for the masculine
// and feminine forms of a surname and for the words of a name in any order. Keys are stored
// in tables, so every rule, its order and its letter sets are part of the stored format.
#ifndef DBLAYER_OSK_H_
#define DBLAYER_OSK_H_

#include <string>
#include <string_view>

namespace dblayer {

// Every character is one of the CP866 capitals А to Я or Ё (an empty word is Russian).
bool IsWordRussian(std::string_view word);
// The key of one upper-case Russian word.
std::string ConvertNameToSndName(std::string_view word);
// The key of a whole name; empty when it has no word or a word is not Russian.
std::string Str2OSK(std::string_view text);

}  // namespace dblayer

#endif  // DBLAYER_OSK_H_
