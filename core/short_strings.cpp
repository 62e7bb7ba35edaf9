// Heap short strings around the one shared empty string.
#include "core/short_strings.h"

#include <algorithm>
#include <cstring>

namespace core {

namespace {

// Keeps strings as a length byte followed by the text; an empty result is this one static byte,
// which DisposeShortStr knows by its address and does not pass to delete[].
const uint8_t kEmpty[1] = {0};

uint8_t* Allocate(size_t length) {
  auto* s = new uint8_t[length + 1];
  s[0] = static_cast<uint8_t>(length);
  return s;
}

}  // namespace

PString EmptyShortStr() {
  return kEmpty;
}

PString NewShortStr(std::string_view text) {
  size_t n = std::min(text.size(), kShortStrMax);
  if (n == 0) return kEmpty;
  uint8_t* s = Allocate(n);
  std::memcpy(s + 1, text.data(), n);
  return s;
}

void DisposeShortStr(PString& ref) {
  if (ref != nullptr && ref != kEmpty) delete[] ref;
  ref = kEmpty;
}

void AssignShortStr(PString& ref, std::string_view text) {
  PString old = ref;
  ref = NewShortStr(text);
  DisposeShortStr(old);
}

void AppendShortStr(PString& ref, std::string_view text) {
  std::string_view head = ShortStrView(ref);
  size_t n = std::min(head.size() + text.size(), kShortStrMax);
  if (n == head.size()) {
    if (ref == nullptr) ref = kEmpty;
    return;
  }
  // The new block is filled before the old one is freed, so `text` may lie inside the string being
  // extended. With 250 characters held and 10 given, n is 255 and 5 are copied.
  uint8_t* s = Allocate(n);
  std::memcpy(s + 1, head.data(), head.size());
  std::memcpy(s + 1 + head.size(), text.data(), n - head.size());
  PString old = ref;
  ref = s;
  DisposeShortStr(old);
}

}  // namespace core
