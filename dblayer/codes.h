// Hierarchical codes: a code of length n is n bytes, byte i the node number at level i below
// its parent (1..255), a zero byte ends the code and every byte after it is zero.
#ifndef DBLAYER_CODES_H_
#define DBLAYER_CODES_H_

#include <cstdint>

namespace dblayer {

// Relations answered by CompareCode (stored by callers; never renumber).
inline constexpr int kCodeDeepDescendant = 0;  // b lies more than one level below a
inline constexpr int kCodeChild = 1;           // b is a direct child of a
inline constexpr int kCodeSibling = 2;
inline constexpr int kCodeDeepAncestor = 3;  // a lies more than one level below b
inline constexpr int kCodeParent = 4;        // a is a direct child of b
inline constexpr int kCodeOtherBranch = 5;
inline constexpr int kCodeEqual = 6;

// n zero bytes (malloc); raises the logged EError when memory cannot be had, leaving null.
void NewCode(uint8_t*& code, uint16_t length);
void FreeCode(uint8_t*& code);
// Makes the code the root (first byte zero).
uint8_t* ROOT(uint8_t* code);
int CodeLevel(const uint8_t* code, uint16_t length);
// Turns the code into its parent; false, unchanged, for the root.
bool OwnerCode(uint8_t* code, uint16_t length);
int CompareCode(const uint8_t* a, const uint8_t* b, uint16_t length);

}  // namespace dblayer

#endif  // DBLAYER_CODES_H_
