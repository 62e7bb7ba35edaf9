// Val-style conversions with their stop positions.
#include "forms/number_val.h"

#include <charconv>
#include <cmath>
#include <string>

namespace forms {

namespace {
// Turns text into numbers by hand-written scans. ValLong and ValExtended return 0 when the whole
// text was used, else a position counted from 1 where reading stopped, and the value then holds
// what was read before it.
bool Digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

size_t ValLong(std::string_view text, int32_t& value) {
  value = 0;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t first = i;
  int64_t v = 0;
  for (; i < text.size() && Digit(text[i]); ++i) {
    const int64_t next = v * 10 + (text[i] - '0');
    // The limit is tested before the digit is accepted: 2147483648 stops at its tenth digit,
    // giving 214748364 and position 10, while -2147483648 passes whole.
    if (next > (negative ? 2147483648LL : 2147483647LL)) break;
    v = next;
  }
  value = static_cast<int32_t>(negative ? -v : v);
  // Tested first, because an empty text would otherwise count as fully read; it gives 1.
  if (i == first) return i + 1;
  return i == text.size() ? 0 : i + 1;
}

size_t ValExtended(std::string_view text, long double& value) {
  value = 0;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  for (; i < text.size() && Digit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && Digit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return 1;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    // The exponent is taken only with a digit in it: 1E+ gives 1 and position 2, the E.
    if (j < text.size() && Digit(text[j])) {
      while (j < text.size() && Digit(text[j])) ++j;
      i = j;
    }
  }
  // from_chars reads the point whatever the process's locale says; it takes no sign.
  const size_t digits_from = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  long double v = 0;
  const auto r = std::from_chars(text.data() + digits_from, text.data() + i, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large, or too small: what strtold gives.
    const size_t e = text.substr(0, i).find_first_of("Ee");
    v = e != std::string_view::npos && e + 1 < i && text[e + 1] == '-' ? 0 : HUGE_VALL;
  }
  value = text[0] == '-' ? -v : v;
  return i == text.size() ? 0 : i + 1;
}

}  // namespace forms
