#include "core/soundex.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Soundex, LatinAndCyrillicNames) {
  struct Case {
    const char* word;
    const char* key;
  } cases[] = {
      {"", "0000"},           {"Robert", "R163"}, {"Rupert", "R163"},
      {"Ashcraft", "A261"},  // h has no code and does not separate s and c
      {"Pfister", "P123"},   // the first letter's own code does not count
      {"Lee", "L000"},        {"x", "X000"},      {"Иванов", "И151"},
      {"иванов", "И151"},     {"Петров", "П361"}, {"Щукин", "Щ250"},
      {"Чайковский", "Ч121"},  // й, к, в: equal codes apart count again
  };
  for (const auto& c : cases) EXPECT_EQ(Soundex(c.word), c.key) << c.word;
}

}  // namespace
}  // namespace core
