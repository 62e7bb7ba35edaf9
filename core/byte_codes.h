// Classification codes as dotted decimal text ("1.12.3": one byte per level, the first level
// at most 254, no non-zero level after a zero one) and bytes as hexadecimal text.
#ifndef CORE_BYTE_CODES_H_
#define CORE_BYTE_CODES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The `count` bytes in decimal, each "0"-padded on the left to `width`, joined by ".".
std::string CodeToStr(const uint8_t* code, size_t count, size_t width);
// Whether `text` is a valid dotted code of at most `count` groups; a run of dots separates
// like one dot.
bool CodeOk(std::string_view text, size_t count);
// CodeOk; when valid, writes one byte per group of the text into `code` (at least `count`
// bytes), leaving the bytes past the text's groups alone.
bool StrToCode(std::string_view text, size_t count, uint8_t* code);

// Two upper-case hexadecimal digits per byte.
std::string BinaryToStr(const void* bytes, size_t count);
// Reads the text's hexadecimal pairs (either case) into `bytes`, in order. False for an odd
// length, for a text of more than `capacity` pairs (nothing written), or at the first pair
// that is not hexadecimal (the pairs before it are written).
bool StrToBinary(std::string_view text, void* bytes, size_t capacity);

}  // namespace core

#endif  // CORE_BYTE_CODES_H_
