// Word splitting by delimiter sets and joining.
#include "core/words.h"

namespace core {

namespace {

// Calls visit(start, length) for each word in order until it answers false.
template <class Visit>
void ForEachWord(std::string_view text, const CharSet& delimiters, Visit visit) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiters.Contains(text[i])) ++i;
    // Delimiters at the end of the text lead here; without this test "a," would count an empty
    // second word.
    if (i >= text.size()) return;
    size_t start = i;
    while (i < text.size() && !delimiters.Contains(text[i])) ++i;
    if (!visit(start, i - start)) return;
  }
}

}  // namespace

size_t WordCount(std::string_view text, const CharSet& delimiters) {
  size_t count = 0;
  ForEachWord(text, delimiters, [&](size_t, size_t) {
    ++count;
    return true;
  });
  return count;
}

// Counts words up to the n-th and stops there: "a,,b" split by commas gives 4 for n = 2. With n =
// 0 the first word already makes seen greater than n, so the answer is 0.
size_t WordPosition(size_t n, std::string_view text, const CharSet& delimiters) {
  size_t seen = 0, position = 0;
  ForEachWord(text, delimiters, [&](size_t start, size_t) {
    if (++seen < n) return true;
    if (seen == n) position = start + 1;
    return false;
  });
  return position;
}

// Counts as WordPosition does; the word is copied, so the result does not depend on the life of
// text.
std::string ExtractWord(size_t n, std::string_view text, const CharSet& delimiters) {
  size_t seen = 0;
  std::string word;
  ForEachWord(text, delimiters, [&](size_t start, size_t length) {
    if (++seen < n) return true;
    if (seen == n) word = text.substr(start, length);
    return false;
  });
  return word;
}

size_t WordNum(std::string_view word, std::string_view text, const CharSet& delimiters) {
  size_t seen = 0, found = 0;
  ForEachWord(text, delimiters, [&](size_t start, size_t length) {
    ++seen;
    // Visited words have at least one character, so an empty word is not found and gives 0.
    if (text.substr(start, length) != word) return true;
    found = seen;
    return false;
  });
  return found;
}

// Empty texts keep their separators: "a", "" and "b" joined by a comma give "a,,b", which splits
// back into two words only.
std::string Join(std::span<const std::string> texts, std::string_view separator) {
  std::string r;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) r += separator;
    r += texts[i];
  }
  return r;
}

}  // namespace core
