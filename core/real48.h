// The 6-byte real of stored records, the one converter of it: byte 0 the exponent with bias
// 129 (0 is the value zero, whatever the other bytes hold), bytes 1 to 5 the 39-bit fraction
// below an implied leading one, least significant byte first, and the sign in the top bit of
// byte 5. 1.0 is 81 00 00 00 00 00.
#ifndef CORE_REAL48_H_
#define CORE_REAL48_H_

#include <array>
#include <cstdint>

namespace core {

using tReal48 = std::array<uint8_t, 6>;

// Every 6-byte real is exact as a long double.
long double Real48ToExtended(const uint8_t* bytes);
// Writes the nearest 6-byte real; a value too small for the type becomes zero. A value beyond
// its range (about ±1.7e38) or an infinity becomes the largest of its sign, and a NaN zero:
// for those the answer is false, so that a caller that may store nothing but the value it was
// given refuses it instead.
bool ExtendedToReal48(long double value, uint8_t* bytes);

}  // namespace core

#endif  // CORE_REAL48_H_
