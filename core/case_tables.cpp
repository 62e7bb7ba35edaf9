// Whole-text case operations over the CP866 tables.
#include "core/case_tables.h"

#include <array>
#include <cstring>

namespace core {

// Folds whole texts byte by byte through the 256-entry tables, so a result is as long as its
// input. Comparison folds both sides through the upper-case table and builds no copies.
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpCase(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LoCase(c);
  return r;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int x = kUpCaseTable[static_cast<uint8_t>(a[i])];
    int y = kUpCaseTable[static_cast<uint8_t>(b[i])];
    if (x != y) return x - y;
  }
  // One text is a prefix of the other here: "ab" against "ABC" gives 2 - 3 = -1.
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

int CompareStruct(const void* a, const void* b, size_t length) {
  if (length == 0) return 0;
  int r = std::memcmp(a, b, length);  // memcmp compares as unsigned char
  return (r > 0) - (r < 0);
}

}  // namespace core
