// Trimming, markers, searches, line ends, markup removal and padding over CP866 text.
#include "core/strings.h"

#include <algorithm>
#include <cstring>

#include "core/case_tables.h"

namespace core {

namespace {

// Works on raw bytes, one byte to a character, and returns new strings or offsets without changing
// the input. The four public searches are thin calls of two templates, one per direction, with the
// byte comparison as a template argument. Marker removal goes through Without, and case is folded
// by the case tables, not by the locale. Offsets are 0-based in the searches but 1-based in the
// line-end scans and in CompareTender, so results of the two groups cannot be mixed.
constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kAlphaMark = 3;

std::string Without(std::string_view text, char ch) {
  std::string r;
  r.reserve(text.size());
  for (char c : text)
    if (c != ch) r += c;
  return r;
}

bool TenderSkipped(char c) {
  return c == ' ' || c == '&' || c == '~';
}

bool LatinOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool SameByte(uint8_t a, uint8_t b) {
  return a == b;
}
bool SameCase(uint8_t a, uint8_t b) {
  return kUpCaseTable[a] == kUpCaseTable[b];
}

template <bool (*Eq)(uint8_t, uint8_t)>
bool MatchAt(const uint8_t* at, const uint8_t* pattern, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!Eq(at[i], pattern[i])) return false;
  return true;
}

template <bool (*Eq)(uint8_t, uint8_t)>
ptrdiff_t SearchForward(const void* buffer, size_t length, const void* pattern, size_t n) {
  if (n > length) return -1;
  if (n == 0) return 0;
  auto* b = static_cast<const uint8_t*>(buffer);
  auto* p = static_cast<const uint8_t*>(pattern);
  // Written as i + n <= length so that the last start tried is length - n and MatchAt stays inside
  // the buffer.
  for (size_t i = 0; i + n <= length; ++i)
    if (MatchAt<Eq>(b + i, p, n)) return static_cast<ptrdiff_t>(i);
  return -1;
}

template <bool (*Eq)(uint8_t, uint8_t)>
ptrdiff_t SearchBackward(const void* buffer, size_t length, const void* pattern, size_t n) {
  if (n > length) return -1;
  // An empty pattern answers 0 in this direction too, not the end of the buffer.
  if (n == 0) return 0;
  auto* b = static_cast<const uint8_t*>(buffer);
  auto* p = static_cast<const uint8_t*>(pattern);
  // The index is unsigned, so it is tested before it is decremented: with length 5 and n 2 it
  // starts at 4 and the body sees 3, 2, 1, 0.
  for (size_t i = length - n + 1; i-- > 0;)
    if (MatchAt<Eq>(b + i, p, n)) return static_cast<ptrdiff_t>(i);
  return -1;
}

// Highest 0-based LF index whose after-position (index + 2) can still be told from kNoCrLf.
constexpr size_t kLastAnswerableLf = kNoCrLf - 3;

}  // namespace

size_t TrimLen(const void* buffer, size_t length) {
  auto* b = static_cast<const char*>(buffer);
  // The blanks are trimmed only after the cut at the zero byte, so whatever follows that byte has
  // no effect: "ab", two blanks, a zero and "xx" give 2.
  const void* zero = length ? std::memchr(b, 0, length) : nullptr;
  size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - b) : length;
  while (n > 0 && b[n - 1] == ' ') --n;
  return n;
}

std::string TrimSp(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string TrimRightSp(std::string_view text) {
  size_t last = text.find_last_not_of(' ');
  if (last == std::string_view::npos) return {};
  return std::string(text.substr(0, last + 1));
}

std::string ConvertCStr(std::string_view text) {
  return Without(text, '~');
}

size_t CStrLen(std::string_view text) {
  return text.size() - static_cast<size_t>(std::count(text.begin(), text.end(), '~'));
}

std::string StrAlphaOnly(std::string_view text) {
  return Without(text, kAlphaMark);
}

std::string AddSpace(std::string_view text) {
  std::string r(text);
  if (!r.empty() && r.back() != ' ') r += ' ';
  return r;
}

// The two exits differ when skipped characters lie before the stop. Text "a ~b" against "ax"
// returns 3, the index of "b", because the blank and the marker are passed before the difference
// is seen. Against "a" it returns 1, the place of the last match.
int CompareTender(std::string_view text, std::string_view pattern) {
  if (text.empty() || pattern.empty()) return 0;
  size_t i = 0, j = 0;
  int last_matched = 0;
  for (;;) {
    while (i < text.size() && TenderSkipped(text[i])) ++i;
    while (j < pattern.size() && TenderSkipped(pattern[j])) ++j;
    if (i >= text.size() || j >= pattern.size()) return last_matched;
    if (UpCase(text[i]) != UpCase(pattern[j])) return static_cast<int>(i);
    last_matched = static_cast<int>(i) + 1;
    ++i;
    ++j;
  }
}

ptrdiff_t SearchStr(const void* buffer, size_t length, const void* pattern, size_t pattern_length) {
  return SearchForward<SameByte>(buffer, length, pattern, pattern_length);
}

ptrdiff_t SearchText(const void* buffer, size_t length, const void* pattern,
                     size_t pattern_length) {
  return SearchForward<SameCase>(buffer, length, pattern, pattern_length);
}

ptrdiff_t SearchRStr(const void* buffer, size_t length, const void* pattern,
                     size_t pattern_length) {
  return SearchBackward<SameByte>(buffer, length, pattern, pattern_length);
}

ptrdiff_t SearchRText(const void* buffer, size_t length, const void* pattern,
                      size_t pattern_length) {
  return SearchBackward<SameCase>(buffer, length, pattern, pattern_length);
}

// Nothing ties the last piece to the end of the value, so taking each piece at its leftmost place
// needs no backtracking: it leaves the most room for the rest. Mask "AB*CD" on "abxxcdz" with
// fold_case matches AB at 0 and CD at 4, and the "z" left over does no harm. A mask without "*" is
// a plain prefix test, and an empty mask matches everything. With fold_case a lower-case Latin
// letter in the mask can match nothing, so callers pass the mask in upper case.
bool MatchStarPieces(std::string_view mask, const uint8_t* v, const uint8_t* end, bool fold_case) {
  const auto same = [fold_case](const uint8_t* at, std::string_view piece) {
    for (size_t k = 0; k < piece.size(); ++k) {
      const uint8_t c = fold_case ? UpCase(at[k]) : at[k];
      if (c != static_cast<uint8_t>(piece[k])) return false;
    }
    return true;
  };
  size_t star = mask.find('*');
  std::string_view piece = mask.substr(0, star);
  if (static_cast<size_t>(end - v) < piece.size() || !same(v, piece)) return false;
  v += piece.size();
  while (star != std::string_view::npos) {
    const size_t from = star + 1;
    star = mask.find('*', from);
    piece = mask.substr(from, star == std::string_view::npos ? std::string_view::npos : star - from);
    if (piece.empty()) continue;
    for (;; ++v) {
      if (static_cast<size_t>(end - v) < piece.size()) return false;
      if (same(v, piece)) break;
    }
    v += piece.size();
  }
  return true;
}

std::string CrLf(std::string_view text) {
  std::string r;
  r.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == kCr) {
      r += "\r\n";
      // The LF of an existing pair is consumed here, otherwise it would give a second line end.
      // The reverse order, LF then CR, counts as two line ends.
      if (i + 1 < text.size() && text[i + 1] == kLf) ++i;
    } else if (c == kLf) {
      r += "\r\n";
    } else {
      r += c;
    }
  }
  return r;
}

uint16_t Scan_CR_LF(const void* buffer, size_t length) {
  auto* b = static_cast<const char*>(buffer);
  // The largest LF index looked at is 65532, which answers 65534 and so stays clear of the "no
  // pair" value 65535.
  size_t end = std::min(length, kLastAnswerableLf + 1);  // LF indexes below `end`
  for (size_t lf = 1; lf < end; ++lf)
    if (b[lf] == kLf && b[lf - 1] == kCr) return static_cast<uint16_t>(lf + 2);
  return kNoCrLf;
}

uint16_t IScan_CR_LF(const void* buffer, size_t length) {
  // Keeps length - 2 below from wrapping round. Starting there leaves out a pair that ends the
  // buffer: for "a", CR, LF, "b", CR, LF the scan begins at index 4, finds the LF at 2 and returns
  // 4.
  if (length < 2) return kNoCrLf;
  auto* b = static_cast<const char*>(buffer);
  for (size_t lf = std::min(length - 2, kLastAnswerableLf); lf >= 1; --lf)
    if (b[lf] == kLf && b[lf - 1] == kCr) return static_cast<uint16_t>(lf + 2);
  return kNoCrLf;
}

std::string ConvertMessageString(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kAlphaMark)
      r += text[i];
    else if (i > 0 && text[i - 1] == kCr)
      r += kLf;
  }
  return r;
}

std::string FilterString(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // "#B01abc#x" gives "x": the search for the closing "#" starts at index 4 and finds it at 7.
    // That "#" is consumed, so it cannot open another command. Without a closing one, the "#" is
    // copied as ordinary text and scanning goes on from the next character.
    if (text[i] == '#' && i + 4 < text.size() && LatinOrDigit(text[i + 1]) &&
        LatinOrDigit(text[i + 2]) && LatinOrDigit(text[i + 3])) {
      size_t close = text.find('#', i + 4);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    r += text[i++];
  }
  return r;
}

std::string PadChar(std::string_view text, char ch, size_t width) {
  if (text.size() >= width) return std::string(text);
  // An odd remainder goes to the right: a text of 3 in width 8 gets 2 fill characters before it
  // and 3 after.
  size_t before = (width - text.size()) / 2;
  std::string r(width, ch);
  r.replace(before, text.size(), text);
  return r;
}

std::string PadCharLeft(std::string_view text, char ch, size_t width) {
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), ch) + std::string(text);
}

std::string PadCharRight(std::string_view text, char ch, size_t width) {
  if (text.size() >= width) return std::string(text);
  std::string r(text);
  r.append(width - text.size(), ch);
  return r;
}

}  // namespace core
