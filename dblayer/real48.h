// The 6-byte real of stored records: byte 0 the exponent with bias 129 (0: the value is 0),
// bytes 1 to 5 the 39-bit fraction, least significant byte first, the sign in the top bit of
// byte 5; the leading 1 of the mantissa is implied.
#ifndef DBLAYER_REAL48_H_
#define DBLAYER_REAL48_H_

#include <cstdint>

namespace dblayer {

long double Real48ToExtended(const uint8_t* bytes);
// Rounds to the nearest 6-byte real; out of range gives the largest one, too small gives 0,
// a NaN gives 0.
void ExtendedToReal48(long double value, uint8_t* bytes);

}  // namespace dblayer

#endif  // DBLAYER_REAL48_H_
