// Soundex keys over the CP866 upper-case letters.
#include "core/soundex.h"

#include <array>
#include <cstdint>

#include "core/case_tables.h"

namespace core {

namespace {

// Turns a word into a short sound key: a table built at compile time maps coded letters to digits,
// leaving 0 for the others, and Soundex collects digits from it.
constexpr std::array<char, 256> MakeCodes() {
  std::array<char, 256> t{};
  auto set = [&t](std::string_view letters, char code) {
    for (char c : letters) t[static_cast<uint8_t>(c)] = code;
  };
  set("BFPV", '1');
  set("CGJKQSXZ", '2');
  set("DT", '3');
  set("L", '4');
  set("MN", '5');
  set("R", '6');
  set("ВЙПФЧ", '1');
  set("БГЖКЦ", '2');
  set("ДЗСТ", '3');
  set("Л", '4');
  set("МН", '5');
  set("Р", '6');
  return t;
}

constexpr std::array<char, 256> kCodes = MakeCodes();

}  // namespace

std::string Soundex(std::string_view word) {
  if (word.empty()) return "0000";
  std::string key(1, UpCase(word[0]));
  char last = 0;  // the first letter's own code does not count
  for (size_t i = 1; i < word.size() && key.size() < 4; ++i) {
    char code = kCodes[kUpCaseTable[static_cast<uint8_t>(word[i])]];
    // Letters without a code leave `last` alone, so equal digits merge across them: "Banana" takes
    // 5 for its first n, skips the second, and is filled up to B500.
    if (code != 0 && code != last) {
      key += code;
      last = code;
    }
  }
  key.resize(4, '0');
  return key;
}

}  // namespace core
