// Word wrap with Russian hyphenation: where a line of text is broken for a given width and
// whether a hyphen goes after the break. Positions are 1-based; a break "at p" means the
// text before the break is the line's first p characters.
#ifndef CORE_WORD_WRAP_H_
#define CORE_WORD_WRAP_H_

#include <string_view>

namespace core {

// The position after which the line is broken to fit `width`; the line's length when it
// fits. Never 0 for a non-empty line and a positive width.
int DivString(std::string_view line, int width);
// Whether a hyphen is printed after breaking the line at `position`.
bool NeedDivStr(std::string_view line, int position, int width);

// Where a word (possibly with leading and trailing punctuation, possibly a compound with one
// "-") is divided to fit `room` columns with its hyphen; its length when it fits, 0 when it
// cannot be divided.
int DivWord(std::string_view word, int room);
// How many letters of a word of letters go before the hyphen, at most `room`; the length
// when the word fits, 0 when it cannot be divided.
int Divide(std::string_view word, int room);

// Letter-set tests over upper-case CP866 text (A-Z, А-Я; Ъ and Ь are letters but neither
// vowels nor consonants).
bool Check(std::string_view text);
bool HasVowels(std::string_view text, int& count);
bool HasConsonants(std::string_view text, int& count);

}  // namespace core

#endif  // CORE_WORD_WRAP_H_
