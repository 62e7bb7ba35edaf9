// The phonetic name key.
#include "dblayer/osk.h"

#include <algorithm>
#include <vector>

#include "core/case_tables.h"
#include "core/code_pages.h"

namespace dblayer {

namespace {

// Marks a letter for removal: words hold Russian letters, so this digit cannot clash, and marking
// instead of erasing keeps the loop indexes valid until RemoveMarks.
constexpr char kMark = '0';

bool In(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}
// Vowels with the hard and soft signs, and without them.
constexpr std::string_view kV1 = "АЕИЙОУЪЫЬЭЮЯЁ";
constexpr std::string_view kV2 = "АЕИЙОУЫЭЮЯЁ";

char Consonant(char c) {
  static constexpr std::string_view from = "ГДЖЗПФХЩ";
  static constexpr std::string_view to = "ЧТШСБВКШ";
  const size_t i = from.find(c);
  return i == std::string_view::npos ? c : to[i];
}

void RemoveMarks(std::string& w) {
  std::erase(w, kMark);
}

bool EndsWith(const std::string& w, std::string_view tail) {
  return w.size() >= tail.size() && w.compare(w.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool IsWordRussian(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 128 && u <= 159) || u == 240;
  });
}

// Expects a word that IsWordRussian accepts. ИВАНОВА loses its А, then ОВ, and gives ИВАН, the
// same key as ИВАНОВ.
std::string ConvertNameToSndName(std::string_view word) {
  std::string w(word);
  std::replace(w.begin(), w.end(), core::OemChar(u8"Ё"), core::OemChar(u8"Е"));
  std::erase(w, core::OemChar(u8"Ъ"));
  std::erase(w, core::OemChar(u8"Ь"));
  // A word of signs alone is empty by now, and w[0] below needs a letter.
  if (w.empty()) return w;
  switch (w[0]) {
    case core::OemChar(u8"О"): w[0] = core::OemChar(u8"А"); break;
    case core::OemChar(u8"Щ"): w[0] = core::OemChar(u8"Ш"); break;
    case core::OemChar(u8"Э"): w[0] = core::OemChar(u8"Е"); break;
    case core::OemChar(u8"Я"): w[0] = core::OemChar(u8"Е"); break;
    default: break;
  }
  // У counts as А only beside another vowel after the first letter: ШУРА becomes ШАРА, while ЛЮК
  // becomes ЛУК.
  if (w.find_first_of("ЮУ", 1) != std::string::npos) {
    std::replace(w.begin() + 1, w.end(), core::OemChar(u8"Ю"), core::OemChar(u8"У"));
    if (w.find_first_of("АЕИЙОЫЭЯ", 1) != std::string::npos)
      std::replace(w.begin() + 1, w.end(), core::OemChar(u8"У"), core::OemChar(u8"А"));
  }
  // Must precede the loop, which maps the second letter but not the first: ЖЖ would turn into ЖШ
  // and no longer match.
  if (w.size() >= 2 && w[0] == w[1] && !In(w[0], kV1)) w.erase(0, 1);
  // Mapping comes before the comparison, so ДТ becomes ТТ and then a single Т.
  for (size_t i = 1; i < w.size(); ++i) {
    if (!In(w[i], kV1)) w[i] = Consonant(w[i]);
    if (w[i] == w[i - 1]) w[i - 1] = kMark;
  }
  RemoveMarks(w);
  for (std::string_view t : {"ОВА", "ЕВА", "ИНА", "ЫНА"})
    if (EndsWith(w, t)) {
      w.pop_back();
      break;
    }
  bool cut = false;
  for (std::string_view t : {"ОВ", "ЕВ", "АС", "ИС"})
    if (EndsWith(w, t) && w.size() > 2) {
      w.resize(w.size() - 2);
      cut = true;
      break;
    }
  // Skipped after an ending was cut, so a word loses one of the two, not both.
  if (!cut && w.size() > 2 && In(w.back(), "СЦУЕ")) w.pop_back();
  // A run of vowels shrinks to one А, as each new А pairs with the next vowel: МАРИЯ gives МАРА,
  // then МАР below.
  for (size_t i = 1; i < w.size(); ++i)
    if (In(w[i], kV2) && In(w[i - 1], kV2)) {
      w[i - 1] = kMark;
      w[i] = core::OemChar(u8"А");
    }
  RemoveMarks(w);
  if (w.size() > 2 && In(w.back(), kV2)) w.pop_back();
  return w;
}

std::string Str2OSK(std::string_view text) {
  std::string t(text);
  for (char& c : t) c = core::UpCase(c);
  // Done before the sort, so that spelling with Ё or Е cannot change the word order.
  std::replace(t.begin(), t.end(), core::OemChar(u8"Ё"), core::OemChar(u8"Е"));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::replace(t.begin(), t.end(), ' ', '-');
  std::vector<std::string> words;
  for (size_t start = 0; start < t.size();) {
    const size_t end = std::min(t.find('-', start), t.size());
    // Skips the empty pieces between neighbouring separators.
    if (end > start) words.push_back(t.substr(start, end - start));
    start = end + 1;
  }
  std::sort(words.begin(), words.end());
  std::string key;
  for (const std::string& w : words) {
    // One foreign word empties the whole key, whatever was gathered before it.
    if (!IsWordRussian(w)) return {};
    key += ConvertNameToSndName(w);
  }
  return key.substr(0, 255);
}

}  // namespace dblayer
