// Codecs of the machine's floating types as they lie on the stack and in variables: the 6-byte
// real (core's one converter), the 10-byte extended real written field by field (sign, 15-bit
// exponent biased by 16383, 64-bit significand with its leading bit explicit), and the IEEE
// single and double, little-endian.
#ifndef FORMS_REALS_H_
#define FORMS_REALS_H_

#include <cstdint>

namespace forms {

long double GetExtended(const uint8_t* p);
// Infinities and NaNs keep their stored forms; every finite long double is exact.
void PutExtended(uint8_t* p, long double v);

float GetSingle(const uint8_t* p);
void PutSingle(uint8_t* p, float v);
double GetDouble(const uint8_t* p);
void PutDouble(uint8_t* p, double v);

// Value of a number of type 1..9 at `p`; false for another type.
bool GetNumber(unsigned type, const uint8_t* p, long double& v);

}  // namespace forms

#endif  // FORMS_REALS_H_
