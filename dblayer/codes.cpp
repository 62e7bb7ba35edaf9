// Hierarchical codes: levels, parents and the relation of two codes.
#include "dblayer/codes.h"

#include <cstdlib>

#include "core/exceptions.h"

namespace dblayer {

// Handles codes as byte paths that end at the first zero or at the full length. CodeLevel finds
// that end, and the parent and comparison functions build on it.
void NewCode(uint8_t*& code, uint16_t length) {
  // An empty length still gets one byte, which ROOT can write to.
  code = static_cast<uint8_t*>(std::calloc(length == 0 ? 1 : length, 1));
  if (code == nullptr)
    core::Raise(core::EError(
        core::Format("Не удалось выделить память под значение кода, длина кода - %d.", length),
        true));
}

void FreeCode(uint8_t*& code) {
  std::free(code);
  code = nullptr;
}

uint8_t* ROOT(uint8_t* code) {
  if (code != nullptr) code[0] = 0;
  return code;
}

int CodeLevel(const uint8_t* code, uint16_t length) {
  int level = 0;
  while (level < length && code[level] != 0) ++level;
  return level;
}

bool OwnerCode(uint8_t* code, uint16_t length) {
  int level = CodeLevel(code, length);
  if (level == 0) return false;
  code[level - 1] = 0;
  return true;
}

int CompareCode(const uint8_t* a, const uint8_t* b, uint16_t length) {
  const int la = CodeLevel(a, length);
  const int lb = CodeLevel(b, length);
  const int last = la > lb ? la : lb;
  for (int i = 1; i <= last; ++i) {
    const uint8_t x = a[i - 1];
    const uint8_t y = b[i - 1];
    if (x == y) continue;
    // At the first difference a has ended, so b lies below it. For a = 1, b = 1.2 differs at i = 2
    // with lb = 2, a child; b = 1.2.3 has lb = 3, a deeper descendant.
    if (x == 0) return lb == i ? kCodeChild : kCodeDeepDescendant;
    if (y == 0) return la == i ? kCodeParent : kCodeDeepAncestor;
    return (la == i && lb == i) ? kCodeSibling : kCodeOtherBranch;
  }
  return kCodeEqual;
}

}  // namespace dblayer
