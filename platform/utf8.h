// UTF-8, the one decoder and encoder of the code base. Pure text work: it lives here, the
// lowest layer, because file names meet UTF-8 in the platform already; core's code-page
// conversions and the terminal's input use the same rule.
//
// The rule is the strict one of the Unicode standard: a character is one to four bytes in its
// shortest form, never a surrogate (U+D800 to U+DFFF) nor beyond U+10FFFF. Anything else is
// malformed, and a reader takes the first byte of it alone as an error, so that an overlong
// form can never pass for a slash, a dot or a control character.
#ifndef PLATFORM_UTF8_H_
#define PLATFORM_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// What begins the bytes given.
struct Utf8Char {
  char32_t code = 0;
  // Bytes of the character (1 to 4); 0 when no well-formed character begins there.
  size_t length = 0;
  // With length 0: the bytes end inside a character that is well formed as far as it goes
  // (more bytes may complete it), or there are none.
  bool incomplete = false;
};

Utf8Char DecodeUtf8(std::string_view bytes);

// Appends the character (at most U+10FFFF, no surrogate) in UTF-8.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace platform

#endif  // PLATFORM_UTF8_H_
