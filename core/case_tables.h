// Case mapping and case-blind comparison over code page 866: the one collation of the system.
// Cyrillic letters fold like the Latin ones; every other byte maps to itself.
#ifndef CORE_CASE_TABLES_H_
#define CORE_CASE_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

namespace internal {
constexpr std::array<uint8_t, 256> MakeUpCaseTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int i = 'a'; i <= 'z'; ++i) t[i] = static_cast<uint8_t>(i - 32);
  for (int i = 160; i <= 175; ++i) t[i] = static_cast<uint8_t>(i - 32);  // а..п
  for (int i = 224; i <= 239; ++i) t[i] = static_cast<uint8_t>(i - 80);  // р..я
  t[241] = 240;                                                           // ё
  return t;
}
constexpr std::array<uint8_t, 256> MakeLoCaseTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int i = 'A'; i <= 'Z'; ++i) t[i] = static_cast<uint8_t>(i + 32);
  for (int i = 128; i <= 143; ++i) t[i] = static_cast<uint8_t>(i + 32);  // А..П
  for (int i = 144; i <= 159; ++i) t[i] = static_cast<uint8_t>(i + 80);  // Р..Я
  t[240] = 241;                                                           // Ё
  return t;
}
}  // namespace internal

inline constexpr std::array<uint8_t, 256> kUpCaseTable = internal::MakeUpCaseTable();
inline constexpr std::array<uint8_t, 256> kLoCaseTable = internal::MakeLoCaseTable();

inline char UpCase(char c) { return static_cast<char>(kUpCaseTable[static_cast<uint8_t>(c)]); }
inline char LoCase(char c) { return static_cast<char>(kLoCaseTable[static_cast<uint8_t>(c)]); }
inline uint8_t UpCase(uint8_t c) { return kUpCaseTable[c]; }
inline uint8_t LoCase(uint8_t c) { return kLoCaseTable[c]; }

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Byte-wise difference of the first bytes that differ after upper-casing, else the
// difference of the lengths; 0 means equal ignoring case.
int CompareText(std::string_view a, std::string_view b);
inline bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

// -1, 0 or 1: sign of the first differing byte pair, compared unsigned.
int CompareStruct(const void* a, const void* b, size_t length);

}  // namespace core

#endif  // CORE_CASE_TABLES_H_
