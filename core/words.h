// Words of a text split by a set of delimiter characters, and joining texts by a separator.
// A word is a run of non-delimiters, so a run of delimiters separates like one.
#ifndef CORE_WORDS_H_
#define CORE_WORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace core {

// A set of characters: 256 bits, bit n standing for character n.
class CharSet {
 public:
  constexpr CharSet() = default;
  // The set of the given characters.
  constexpr explicit CharSet(std::string_view chars) {
    for (char c : chars) Add(c);
  }
  constexpr void Add(char c) {
    auto n = static_cast<uint8_t>(c);
    bits_[n >> 3] = static_cast<uint8_t>(bits_[n >> 3] | (1u << (n & 7)));
  }
  constexpr bool Contains(char c) const {
    auto n = static_cast<uint8_t>(c);
    return (bits_[n >> 3] >> (n & 7)) & 1;
  }
  constexpr const std::array<uint8_t, 32>& Bits() const { return bits_; }

 private:
  std::array<uint8_t, 32> bits_{};
};

size_t WordCount(std::string_view text, const CharSet& delimiters);
// The 1-based position of the n-th word (n from 1), 0 when there is none.
size_t WordPosition(size_t n, std::string_view text, const CharSet& delimiters);
// The n-th word (n from 1), empty when there is none.
std::string ExtractWord(size_t n, std::string_view text, const CharSet& delimiters);
// The number of the first word equal to `word` (exact bytes), 0 when none.
size_t WordNum(std::string_view word, std::string_view text, const CharSet& delimiters);

std::string Join(std::span<const std::string> texts, std::string_view separator);

}  // namespace core

#endif  // CORE_WORDS_H_
