// The 6-byte real of stored records: byte 0 the exponent with bias 129 (0 is the value zero),
// bytes 1 to 5 the 39-bit mantissa below an implied leading one, least significant first, and
// the sign in the top bit of byte 5. 1.0 is 81 00 00 00 00 00.
#ifndef DIALOGS_REAL48_H_
#define DIALOGS_REAL48_H_

#include <array>
#include <cstdint>

namespace dialogs {

using tReal48 = std::array<uint8_t, 6>;

// The nearest 6-byte real; values too small for it become zero. Returns false (and leaves
// `out` alone) for a value beyond the type's range, an infinity or a NaN.
bool ToReal48(long double value, tReal48& out);
// Every 6-byte real is exact as a long double.
long double FromReal48(const tReal48& bytes);
long double FromReal48(const uint8_t* bytes);

}  // namespace dialogs

#endif  // DIALOGS_REAL48_H_
