// Text to number in the manner of the old runtime's Val: the conversion either takes the whole
// text or names the 1-based position of the first character that stops it. Both accept an
// optional sign; the integer form takes decimal digits and must fit 32 bits (the digit that
// overflows stops it); the real form takes digits with an optional point and fraction and an
// exponent ("E" or "e", optional sign, digits) that counts only when digits follow it.
#ifndef FORMS_NUMBER_VAL_H_
#define FORMS_NUMBER_VAL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace forms {

// 0 when `text` converts whole, else the stop position; `value` holds what the digits before
// the stop give (0 when none).
size_t ValLong(std::string_view text, int32_t& value);
size_t ValExtended(std::string_view text, long double& value);

}  // namespace forms

#endif  // FORMS_NUMBER_VAL_H_
