// Dotted decimal codes and hexadecimal text.
#include "core/byte_codes.h"

#include <string>
#include <vector>

#include "core/words.h"

namespace core {

namespace {

// Converts bytes to and from dotted decimal and hexadecimal text. Reading a dotted code takes two
// passes over its groups: CodeOk checks them all, and only then does StrToCode convert and store
// them. Both passes use the same group parser, so a group that passed the check cannot yield -1
// when stored.
constexpr CharSet kDot(".");

// A group of decimal digits as a value, or -1 when it is not one or exceeds 255.
int GroupValue(std::string_view group) {
  if (group.empty()) return -1;
  int value = 0;
  for (char c : group) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps the value at 2559 or less, so a long run of digits cannot
    // overflow.
    if (value > 255) return -1;
  }
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string CodeToStr(const uint8_t* code, size_t count, size_t width) {
  std::string r;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) r += '.';
    std::string digits = std::to_string(code[i]);
    // The width is a minimum: with width 2, 7 becomes "07" and 123 stays whole.
    if (digits.size() < width) r.append(width - digits.size(), '0');
    r += digits;
  }
  return r;
}

bool CodeOk(std::string_view text, size_t count) {
  size_t groups = WordCount(text, kDot);
  if (groups < 1 || groups > count) return false;
  bool zero_seen = false;
  for (size_t n = 1; n <= groups; ++n) {
    int value = GroupValue(ExtractWord(n, text, kDot));
    if (value < 0 || (n == 1 && value > 254)) return false;
    // "1.0.0" passes, while "1.0.3" fails at its third group.
    if (zero_seen && value != 0) return false;
    if (value == 0) zero_seen = true;
  }
  return true;  // the missing groups count as 0, which always passes
}

bool StrToCode(std::string_view text, size_t count, uint8_t* code) {
  // Checking first leaves the caller's bytes untouched when the text is invalid.
  if (!CodeOk(text, count)) return false;
  size_t groups = WordCount(text, kDot);
  for (size_t n = 1; n <= groups; ++n)
    code[n - 1] = static_cast<uint8_t>(GroupValue(ExtractWord(n, text, kDot)));
  return true;
}

std::string BinaryToStr(const void* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto* b = static_cast<const uint8_t*>(bytes);
  std::string r;
  r.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    r += kHex[b[i] >> 4];
    r += kHex[b[i] & 15];
  }
  return r;
}

bool StrToBinary(std::string_view text, void* bytes, size_t capacity) {
  if (text.size() % 2 != 0 || text.size() / 2 > capacity) return false;
  auto* b = static_cast<uint8_t*>(bytes);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "1F" gives 1 * 16 + 15 = 31.
    b[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace core
