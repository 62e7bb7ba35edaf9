// Base64 of the MIME alphabet, as embedded contents of print markup carry their bytes.
// Included by print/print.h.
#ifndef PRINT_BASE64_H_
#define PRINT_BASE64_H_

#include <string>
#include <string_view>

namespace print {

// Lines of 76 characters, each full line followed by CR LF (so 57·n bytes end with CR LF),
// unless `lines` is false; "=" padding unless `padding` is false.
std::string Base64Encode(std::string_view bytes, bool lines = true, bool padding = true);
// Characters outside the alphabet (line breaks, blanks, padding) are skipped; a last group of
// one character carries no byte and is dropped.
std::string Base64Decode(std::string_view text);

}  // namespace print

#endif  // PRINT_BASE64_H_
