// Roman numerals: each decimal place is written with its own one, five and ten digits.
#include "core/roman_numerals.h"

namespace core {

namespace {

constexpr size_t kShortStringMax = 255;

// The one, five and ten digits of the units, tens, hundreds and thousands.
constexpr char kDigits[4][3] = {{'I', 'V', 'X'}, {'X', 'L', 'C'}, {'C', 'D', 'M'}, {'M', 0, 0}};

void AppendPlace(std::string& out, int digit, const char* d) {
  const char one = d[0], five = d[1], ten = d[2];
  switch (digit) {
    case 1:
    case 2:
    case 3:
      out.append(digit, one);
      break;
    case 4:
      out += one;
      out += five;
      break;
    case 9:
      out += one;
      out += ten;
      break;
    default:
      if (digit >= 5) {
        out += five;
        out.append(digit - 5, one);
      }
      break;
  }
}

}  // namespace

bool CountInRomans(int n, std::string& text) {
  text.clear();
  if (n < 1 || n > 3999) return false;
  const int places[4] = {n % 10, n / 10 % 10, n / 100 % 10, n / 1000};
  for (int place = 3; place >= 0; --place) AppendPlace(text, places[place], kDigits[place]);
  return true;
}

std::string StrCountInRomans(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) < 33) ++start;
  size_t end = start;
  int value = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
    // Past 3999 the value only has to stay out of range, not exact.
    if (value <= 3999) value = value * 10 + (text[end] - '0');
    ++end;
  }
  std::string numeral;
  if (end == start || !CountInRomans(value, numeral)) return std::string(text);
  std::string out(text.substr(0, start));
  out += numeral;
  out += text.substr(end);
  if (out.size() > kShortStringMax) out.resize(kShortStringMax);
  return out;
}

}  // namespace core
