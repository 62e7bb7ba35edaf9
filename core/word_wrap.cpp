// Hyphenation by letter classes (a syllable needs a vowel; splits go between two consonants,
// two vowels, a doubled letter, or after Ъ/Ь) and the line-breaking built on it.
#include "core/word_wrap.h"

#include <string>

#include "core/case_tables.h"
#include "core/words.h"

namespace core {

namespace {

// Finds where a line is broken, counting positions from 1. DivString takes the word standing at
// the width and asks DivWord, which steps over punctuation and a compound's hyphen and hands runs
// of letters to Divide, where the syllable rules are. A 0 from either means no division, and
// DivString then moves the word down or cuts it at the width. NeedDivStr is meant for the position
// found. The sets work by byte and hold capitals only, so letters are upper-cased before they are
// looked up.
constexpr CharSet kLetters(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
constexpr CharSet kVowels("AEIOUYАЕИОУЫЭЮЯ");
constexpr CharSet kConsonants(
    "BCDFGHJKLMNPQRSTVWXZ"
    "БВГДЖЗЙКЛМНПРСТФХЦЧШЩ");

int CountOf(std::string_view text, const CharSet& set) {
  int n = 0;
  for (char c : text)
    if (set.Contains(c)) ++n;
  return n;
}

bool IsLetter(char c) {
  return kLetters.Contains(UpCase(c));
}

// Divide over the 1-based part [from, to] of `word`, turned into a word position; 0 when
// the part cannot be divided.
int DividePart(std::string_view word, int from, int to, int room) {
  // A compound may have no letters after its hyphen: in "ABC-..." from is 5 and to is 3.
  if (from > to) return 0;
  int d = Divide(word.substr(from - 1, to - from + 1), room);
  return d == 0 ? 0 : d + from - 1;
}

}  // namespace

bool Check(std::string_view text) {
  return CountOf(text, kLetters) == int(text.size());
}

bool HasVowels(std::string_view text, int& count) {
  count = CountOf(text, kVowels);
  return count > 0;
}

bool HasConsonants(std::string_view text, int& count) {
  count = CountOf(text, kConsonants);
  return count > 0;
}

// Tries breaks from the widest down, so the first that passes is the nearest to room: MAMA with
// room 3 fails at 3, as the lone A has no consonant, and gives 2. The tests of the whole word come
// before the fit test, so a three-letter word gives 0 whatever the room.
int Divide(std::string_view word, int room) {
  std::string w = UpperCase(word);
  const int length = static_cast<int>(w.size());
  int vowels = 0, consonants = 0;
  HasVowels(w, vowels);
  HasConsonants(w, consonants);
  if (room <= 0 || !Check(w) || vowels < 2 || consonants == 0 || length < 4) return 0;
  if (room >= length) return length;
  std::string_view all(w);
  for (int p = room; p >= 1; --p) {
    std::string_view left = all.substr(0, p), right = all.substr(p);
    int n = 0;
    // A shorter left part can only lose letters, so the search ends here, while a right part that
    // fails below can still grow.
    if (!HasVowels(left, n) || !HasConsonants(left, n)) return 0;
    if (!HasVowels(right, n) || !HasConsonants(right, n)) continue;
    char l = left.back(), r = right.front();
    bool soft_or_hard_sign = l == "Ъ"[0] || l == "Ь"[0];
    bool two_consonants = kConsonants.Contains(l) && kConsonants.Contains(r);
    bool two_vowels = kVowels.Contains(l) && kVowels.Contains(r);
    // The right part has both a vowel and a consonant by now, so right[1] exists.
    bool vowel_then_vowel_second = kVowels.Contains(l) && kVowels.Contains(right[1]);
    if (soft_or_hard_sign || two_consonants || two_vowels || l == r || vowel_then_vowel_second)
      return p;
  }
  return 0;
}

int DivWord(std::string_view word, int room) {
  const int length = static_cast<int>(word.size());
  if (length <= room) return length;
  int first = 0, last = 0;
  for (int i = 1; i <= length; ++i) {
    if (!IsLetter(word[i - 1])) continue;
    if (first == 0) first = i;
    last = i;
  }
  if (first == 0) return 0;
  int e = first;
  while (e < length && IsLetter(word[e])) ++e;  // word[e] is the character after position e

  if (e < length && word[e] == '-') {
    const int h = e + 1;
    int result = 0;
    // The added hyphen takes a column too: a break at p needs p + 1 <= room, which leaves room -
    // first letters counted from first.
    if (e >= room - first) result = DividePart(word, first, e, room - first);
    if (room == h) result = h;
    // MAMA-PAPA with room 8 gives 7, MAMA-PA and a hyphen; with room 7 PAPA cannot be divided and
    // the break falls after the existing hyphen, at 5.
    if (room >= h + 1) {
      int d = DividePart(word, h + 1, last, room - (h + 1));
      result = d != 0 ? d : h;
    }
    return result;
  }
  if (e == last) {
    int d = DividePart(word, first, last, room - first);
    // When all the letters fit and only the punctuation after them does not, 0 lets the caller
    // move the word down whole.
    return d == last ? 0 : d;
  }
  return 0;
}

int DivString(std::string_view line, int width) {
  const int length = static_cast<int>(line.size());
  if (length <= width) return length;
  if (width <= 0) return 0;
  if (line[width - 1] == ' ') return width;
  int start = width;  // the word around the width: [start, end]
  while (start > 1 && line[start - 2] != ' ') --start;
  int end = width;
  while (end < length && line[end] != ' ') ++end;
  std::string_view word = line.substr(start - 1, end - start + 1);
  int d = DivWord(word, width - start + 1);
  if (d != 0) return start + d - 1;
  // The word fits or divides on a line of its own, so it goes down whole. With start 1 this
  // repeats the call above, which gave 0, so start - 1 is at least 1 here.
  if (DivWord(word, width) != 0) return start - 1;
  return width;
}

bool NeedDivStr(std::string_view line, int position, int width) {
  const int length = static_cast<int>(line.size());
  if (position <= 0 || position >= length) return false;
  char here = line[position - 1], next = line[position];
  // A line filled to the width has no column left for a hyphen.
  if (position == width && here != ' ') return false;
  return here != ' ' && next != ' ' && here != '-';
}

}  // namespace core
